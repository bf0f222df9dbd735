// ostrel-render end to end: its error paths, events placed on their exact frames whatever the
// block size, parameters by name, FLAC output, --info, and our own plug-in once it is built.
#include <FLAC/stream_decoder.h>
#include <fcntl.h>
#include <glib.h>  // before smf.h, which includes it inside extern "C"
#include <gtest/gtest.h>
#include <smf.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/audio_file.h"
#include "support.h"

namespace {

// Plain concatenation: probe("normal") is OSTREL_PROBE_DIR, then host_probe_normal, then the
// module suffix. No separator is inserted, so the directory macro has to end in one.
std::string probe(const char* variant) {
    return std::string(OSTREL_PROBE_DIR) + "host_probe_" + variant + OSTREL_MODULE_SUFFIX;
}

struct run_result {
    // Outside the 0 to 255 an exiting process can report, so a run that never exited by itself
    // cannot match an expected status.
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// `shell` runs first in the same shell (a limit, say).
run_result render(const std::string& args, const std::string& shell = "") {
    const std::string cmd = shell + std::string(OSTREL_RENDER_PATH) + " " + args +
                            " >render.out 2>render.err </dev/null";
    run_result r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp("render.out");
    r.err = slurp("render.err");
    return r;
}

struct midi_event {
    int pulse;  // 960 per beat at 120 beats per minute: 1920 per second
    std::vector<uint8_t> bytes;
};

// One track per list (format 1 when there are several).
void write_midi(const std::string& path, const std::vector<std::vector<midi_event>>& tracks) {
    // The ASSERT lines here end only this function: the calling test goes on, marked as failed,
    // and may then meet a missing file.
    smf_t* smf = smf_new();
    ASSERT_EQ(smf_set_ppqn(smf, 960), 0);
    for (const auto& events : tracks) {
        smf_track_t* track = smf_track_new();
        smf_add_track(smf, track);
        for (const midi_event& e : events) {
            std::vector<uint8_t> copy = e.bytes;
            smf_track_add_event_pulses(
                track, smf_event_new_from_pointer(copy.data(), int(copy.size())), e.pulse);
        }
    }
    ASSERT_EQ(smf_save(smf, path.c_str()), 0);
    smf_delete(smf);
}

// Reads to the end rather than trusting the header's length: a FLAC stream written through a
// pipe cannot go back to fill in its length.
std::vector<float> read_audio(const std::string& path, int* channels, int* rate) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> data;
    std::vector<float> chunk(4096u * static_cast<size_t>(info.channels));
    sf_count_t got;
    while ((got = sf_readf_float(f, chunk.data(), 4096)) > 0)
        data.insert(data.end(), chunk.begin(), chunk.begin() + got * info.channels);
    sf_close(f);
    *channels = info.channels;
    *rate = info.samplerate;
    return data;
}

// What libFLAC's own decoder makes of a stream: its samples, the length its header announces,
// and every complaint (lost sync, a bad header or checksum) on the way.
struct flac_decoding {
    std::vector<int32_t> samples;  // interleaved
    uint64_t announced_frames = 0;
    int errors = 0;
    bool ended = false;  // reached the end of the stream in good order
};

flac_decoding decode_flac(const std::string& path) {
    flac_decoding d;
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    auto on_frame = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                       const FLAC__int32* const channels[],
                       void* user) -> FLAC__StreamDecoderWriteStatus {
        flac_decoding* out = static_cast<flac_decoding*>(user);
        for (uint32_t i = 0; i < frame->header.blocksize; ++i)
            for (uint32_t c = 0; c < frame->header.channels; ++c)
                out->samples.push_back(channels[c][i]);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    auto on_metadata = [](const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* user) {
        if (m->type == FLAC__METADATA_TYPE_STREAMINFO)
            static_cast<flac_decoding*>(user)->announced_frames = m->data.stream_info.total_samples;
    };
    auto on_error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* user) {
        ++static_cast<flac_decoding*>(user)->errors;
    };
    if (FLAC__stream_decoder_init_file(decoder, path.c_str(), on_frame, on_metadata, on_error,
                                       &d) == FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        d.ended = FLAC__stream_decoder_process_until_end_of_stream(decoder) &&
                  FLAC__stream_decoder_get_state(decoder) == FLAC__STREAM_DECODER_END_OF_STREAM;
        FLAC__stream_decoder_finish(decoder);
    }
    FLAC__stream_decoder_delete(decoder);
    return d;
}

// Notes of the probe song, at 48000 Hz one pulse is 25 frames: frame = 25 x pulse.
const std::vector<midi_event> kProbeSong = {
    {0, {0x90, 60, 100}},          {3, {0x90, 62, 90}},  {4, {0x90, 64, 80}},
    {4, {0xF0, 0x7D, 0x10, 0xF7}}, {39, {0x91, 65, 70}}, {40, {0x80, 60, 0}},
    {40, {0x90, 67, 60}},          {41, {0xB0, 7, 100}}, {77, {0x90, 69, 50}},
};

class RenderTest : public ::testing::Test {
  protected:
    // A member of the fixture, so each test gets a fresh directory before its body runs: relative
    // names such as song.mid cannot meet files from another test.
    test_support::ScopedTempCwd cwd;
};

TEST_F(RenderTest, FailuresExitNonZeroWithAClearMessage) {
    write_midi("song.mid", {kProbeSong});
    std::ofstream("garbage.mid") << "this is not a MIDI file";
    std::ofstream("garbage.so") << "nor is this a plug-in";
    {
        // The demo song cut inside its track: libsmf reads half of it and complains, or
        // fails an assertion of its own.
        std::vector<unsigned char> song =
            test_support::read_file(test_support::source_path("examples/demo.mid"));
        test_support::write_file("cut.mid", song.data(), 134);
        test_support::write_file("cut2.mid", song.data(), 300);
    }
    const std::string good = probe("normal");
    struct failure {
        std::string args;
        int status;
        const char* message;
    } cases[] = {
        {"missing.so song.mid out.wav", 1, "cannot load plug-in 'missing.so'"},
        {"garbage.so song.mid out.wav", 1, "cannot load plug-in 'garbage.so'"},
        {probe("no_entry") + " song.mid out.wav", 1, "exports neither VSTPluginMain nor main"},
        {probe("null_entry") + " song.mid out.wav", 1, "refused to start"},
        {good + " missing.mid out.wav", 1, "cannot open MIDI file 'missing.mid'"},
        {good + " garbage.mid out.wav", 1, "'garbage.mid' is not a readable Standard MIDI File"},
        {good + " cut.mid out.wav", 1, "'cut.mid' is not a readable Standard MIDI File ("},
        {good + " cut2.mid out.wav", 1, "'cut2.mid' is not a readable Standard MIDI File ("},
        {good + " song.mid out.mp3", 2, "name it .wav or .flac"},
        {good + " song.mid no/such/dir/out.wav", 1, "cannot write 'no/such/dir/out.wav'"},
        {"--param Nope=1 " + good + " song.mid out.wav", 2,
         "no parameter named 'Nope' (it has: Gain, Tone)"},
        {"--param Gain=loud " + good + " song.mid out.wav", 2, "--param wants NAME=VALUE"},
        {"--param Gain=6 " + good + " song.mid out.wav", 2,
         "--param Gain=6: the value must lie between 0 and 1"},
        {"--param Tone=-0.01 " + good + " song.mid out.wav", 2,
         "--param Tone=-0.01: the value must lie between 0 and 1"},
        {"--rate 0 " + good + " song.mid out.wav", 2, "--rate wants a positive"},
        {"--block -5 " + good + " song.mid out.wav", 2, "--block wants a positive"},
        {"--tail -1 " + good + " song.mid out.wav", 2, "--tail wants seconds"},
        {good + " song.mid", 2, "usage:"},
    };
    for (const failure& f : cases) {
        run_result r = render(f.args);
        EXPECT_EQ(r.status, f.status) << f.args << "\n" << r.err;
        EXPECT_NE(r.err.find(f.message), std::string::npos) << f.args << "\n" << r.err;
        EXPECT_NE(access("out.wav", F_OK), 0) << f.args << " left an output behind";
    }
}

// Block 1 starts a block on each frame and 4096 takes all 2406 frames at once. With 100, the
// events at frames 100 and 1000 open a block while the one at frame 75 lies inside.
TEST_F(RenderTest, EventsLandOnTheirExactFramesWhateverTheBlockSize) {
    write_midi("song.mid", {kProbeSong});
    std::vector<float> first;
    for (int block : {1, 64, 100, 4096}) {
        const std::string out = "out" + std::to_string(block) + ".wav";
        run_result r = render("--rate 48000 --tail 0.01 --block " + std::to_string(block) + " " +
                              probe("normal") + " song.mid " + out);
        ASSERT_EQ(r.status, 0) << r.err;
        int channels = 0, rate = 0;
        std::vector<float> audio = read_audio(out, &channels, &rate);
        ASSERT_EQ(channels, 2);
        ASSERT_EQ(rate, 48000);
        // The last event, pulse 77, sits on frame 77 x 25 = 1925, so 1926 frames hold it. The 0.01
        // s tail adds 480, giving 2406 frames or 4812 samples.
        ASSERT_EQ(audio.size(), 2u * (77 * 25 + 1 + 480)) << "last event, then the tail";
        for (const midi_event& e : kProbeSong) {
            // The mask drops the channel, so the note on 0x91 counts too; note-off, system
            // exclusive and controller events are skipped.
            if ((e.bytes[0] & 0xF0) != 0x90) continue;
            const size_t frame = 25u * e.pulse;
            // A note-on marks one frame with key / 128 on the left and velocity / 128 on the
            // right: key 62 at pulse 3 gives 0.484375 at sample 150. Such fractions are exact in a
            // float, so plain equality works.
            EXPECT_EQ(audio[2 * frame], e.bytes[1] / 128.0f)
                << "block " << block << " frame " << frame;
            EXPECT_EQ(audio[2 * frame + 1], e.bytes[2] / 128.0f);
        }
        int marks = 0;
        for (float v : audio) marks += v != 0.0f;
        // Two samples for each note-on. This catches what the loop above cannot: a mark that is
        // repeated or placed on a further frame.
        EXPECT_EQ(marks, 2 * 6) << "six note-ons, nothing else";
        if (first.empty()) first = audio;
        EXPECT_EQ(audio, first) << "block " << block;
    }
}

TEST_F(RenderTest, TempoChangesAndSeveralTracksMoveEventsToTheirTimes) {
    // 60 beats per minute from the start (50 frames per pulse at 48000 Hz), 120 from pulse 20.
    const std::vector<midi_event> tempo = {{0, {0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}},
                                           {20, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}}};
    const std::vector<midi_event> notes = {{10, {0x90, 60, 100}}, {30, {0x90, 64, 100}}};
    write_midi("tempo.mid", {tempo, notes});
    run_result r = render("--rate 48000 --tail 0 " + probe("normal") + " tempo.mid out.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    int channels = 0, rate = 0;
    std::vector<float> audio = read_audio("out.wav", &channels, &rate);
    // Pulse 30 lies beyond the tempo change: 20 pulses at 50 frames, then 10 at 25, is frame 1250.
    // A single tempo throughout would give 1500 or 750.
    const size_t second = 20 * 50 + 10 * 25;
    ASSERT_EQ(audio.size(), 2 * (second + 1));
    EXPECT_EQ(audio[2 * 500], 60 / 128.0f);
    EXPECT_EQ(audio[2 * second], 64 / 128.0f);
}

TEST_F(RenderTest, ParametersByNameAndFlacOutput) {
    write_midi("song.mid", {kProbeSong});
    run_result r =
        render("--rate 48000 --tail 0 --param Gain=0.25 " + probe("normal") + " song.mid out.flac");
    ASSERT_EQ(r.status, 0) << r.err;
    int channels = 0, rate = 0;
    std::vector<float> audio = read_audio("out.flac", &channels, &rate);
    ASSERT_EQ(channels, 2);
    ASSERT_EQ(audio.size(), 2u * (77 * 25 + 1));
    EXPECT_NEAR(audio[2 * 100], 64 / 256.0f, 1e-6);  // 24-bit samples
    EXPECT_NEAR(audio[2 * 1925 + 1], 50 / 256.0f, 1e-6);
}

// A song sets up its sound with controllers at its start; --param holds over those, and the
// song's later controllers still act. The probe's controller 70 sets its Gain (x2 output).
TEST_F(RenderTest, ParametersHoldOverTheSongsStartingControllers) {
    write_midi(
        "song.mid",
        {{{0, {0xB0, 70, 127}}, {0, {0x90, 60, 100}}, {40, {0xB0, 70, 32}}, {77, {0x90, 69, 50}}}});
    struct Case {
        const char* param;
        float first;  // the gain factor at the note of frame 0
    } cases[] = {{"", 2.0f}, {"--param Gain=0.25 ", 0.5f}, {"--param Gain=0 ", 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        run_result r = render(std::string("--rate 48000 --tail 0 ") + c.param + probe("normal") +
                              " song.mid out.wav");
        ASSERT_EQ(r.status, 0) << r.err;
        int channels = 0, rate = 0;
        std::vector<float> audio = read_audio("out.wav", &channels, &rate);
        ASSERT_EQ(audio.size(), 2u * (77 * 25 + 1)) << "nothing played before the song is kept";
        EXPECT_FLOAT_EQ(audio[0], 60 / 128.0f * c.first);
        EXPECT_FLOAT_EQ(audio[2 * 1925], 69 / 128.0f * 2.0f * (32 / 127.0f))
            << "the controller at pulse 40 acts, --param or not";
    }
}

TEST_F(RenderTest, InfoListsDeclarationsParametersAndCapabilities) {
    run_result r = render("--info --param Tone=0.75 " + probe("normal"));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line :
         {"effect name: Probe\n", "vendor: Mallowgrove tests\n", "unique id: 'Prbe'",
          "category: 2 (synthesizer)\n", "inputs: 0\noutputs: 2\nprograms: 0\nparameters: 2\n",
          "flags: replacing synth\n", "  0 Gain = 0.500000 \"gain\"",
          "  1 Tone = 0.750000 \"tone\"", "  receiveVstMidiEvent: 1\n", "  receiveVstEvents: 0\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

TEST_F(RenderTest, LongRendersReportProgress) {
    write_midi("long.mid", {{{0, {0x90, 60, 100}}, {1920 * 12, {0x80, 60, 0}}}});
    run_result r = render("--tail 0 " + probe("normal") + " long.mid out.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("rendering  50%"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("rendering 100%"), std::string::npos) << r.err;
    r = render("--quiet --tail 0 " + probe("normal") + " long.mid out.wav");
    EXPECT_EQ(r.err, "");
}

TEST_F(RenderTest, DemoSongIsGeneratedAndShowsEveryFeature) {
    // The committed song is what the generator writes today.
    const std::string song = test_support::source_path("examples/demo.mid");
    ASSERT_EQ(std::system((std::string(OSTREL_MAKE_DEMO_PATH) + " fresh.mid").c_str()), 0);
    EXPECT_EQ(test_support::read_file("fresh.mid"), test_support::read_file(song))
        << "examples/demo.mid is stale: regenerate it with make_demo_mid";

    smf_t* smf = smf_load(song.c_str());
    ASSERT_TRUE(smf);
    std::vector<std::vector<int>> values(128);  // controller values in order, channel 1
    int bass_notes = 0, manual_notes = 0, other_channels = 0;
    double end = 0.0;
    smf_event_t* e;
    // Walks all tracks merged in time order, so each list in values is chronological and end
    // finishes as the time of the last event kept.
    while ((e = smf_get_next_event(smf)) != nullptr) {
        // Tempo and end-of-track events carry no channel; if counted, their 0xFF status would look
        // like channel 16.
        if (smf_event_is_metadata(e)) continue;
        const uint8_t* b = e->midi_buffer;
        end = e->time_seconds;
        other_channels += (b[0] & 0x0F) != 0;
        if ((b[0] & 0xF0) == 0xB0) values[b[1]].push_back(b[2]);
        // A note-on with velocity 0 is a release and is not counted. Keys 24 to 35 go to the bass
        // count, other keys to the manual.
        if ((b[0] & 0xF0) == 0x90 && b[2] > 0)
            ++(b[1] >= 24 && b[1] <= 35 ? bass_notes : manual_notes);
    }
    smf_delete(smf);
    EXPECT_NEAR(end, 20.0, 3.0);
    EXPECT_EQ(other_channels, 0);
    EXPECT_GT(bass_notes, 20);
    EXPECT_GT(manual_notes, 50);
    for (int stop = 80; stop <= 83; ++stop) {  // every stop is switched in and out
        EXPECT_NE(std::count(values[stop].begin(), values[stop].end(), 127), 0) << stop;
        EXPECT_NE(std::count(values[stop].begin(), values[stop].end(), 0), 0) << stop;
    }
    EXPECT_EQ(values[84], (std::vector<int>{0, 127})) << "vibrato out, then in";
    const auto& contour = values[86];
    ASSERT_GT(contour.size(), 10u) << "a sweep, not a step";
    EXPECT_EQ(*std::max_element(contour.begin(), contour.end()), 127);
    EXPECT_LE(*std::min_element(contour.begin(), contour.end()), 13);
}

TEST_F(RenderTest, OurPluginRendersTheDemoSong) {
    if (access(OSTREL_PLUGIN_SO, R_OK) != 0) GTEST_SKIP() << OSTREL_PLUGIN_SO " is not built";
    run_result info = render(std::string("--info ") + OSTREL_PLUGIN_SO);
    ASSERT_EQ(info.status, 0) << info.err;
    for (const char* line : {"vendor: Quendravik\n", "product: Mallowgrove\n", "outputs: 2\n",
                             "parameters: 10\n", "  receiveVstMidiEvent: 1\n"})
        EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n" << info.out;

    // Seed 218 draws the loudest components of 300 seeds tried (peak 0.53); seeded from the
    // clock, this test once met a draw that clipped at the song's earlier Volume.
    const std::string song = test_support::source_path("examples/demo.mid");
    run_result r = render(std::string("--quiet --rate 44100 --block 512 --tail 2 ") +
                              OSTREL_PLUGIN_SO + " " + song + " demo.wav",
                          "OSTREL_SEED=218 ");
    ASSERT_EQ(r.status, 0) << r.err;
    int channels = 0, rate = 0;
    std::vector<float> audio = read_audio("demo.wav", &channels, &rate);
    ASSERT_EQ(channels, 2);
    ASSERT_GT(audio.size(), 2u * 44100 * 20);
    for (int c = 0; c < 2; ++c) {
        double energy = 0.0;
        bool finite = true;
        for (size_t i = c; i < audio.size(); i += 2) {
            energy += double(audio[i]) * audio[i];
            finite = finite && std::isfinite(audio[i]);
        }
        EXPECT_TRUE(finite);
        double peak = 0.0;
        for (size_t i = c; i < audio.size(); i += 2)
            peak = std::max(peak, double(std::fabs(audio[i])));
        EXPECT_LT(peak, 1.0) << "the demo's levels keep channel " << c << " under full scale";
        // ... and play it loud enough to hear without turning anything up (-12 dBFS).
        EXPECT_GT(peak, 0.25) << "channel " << c << " is too quiet for a demo";
        EXPECT_GT(std::sqrt(energy / (audio.size() / 2)), 1e-3) << "channel " << c << " sounds";
    }
}

// Ours is silent at a rate it does not play at: the render is refused before anything is
// written. Another instrument is given the rate asked for.
TEST_F(RenderTest, OurPluginRefusesARateItDoesNotPlay) {
    if (access(OSTREL_PLUGIN_SO, R_OK) != 0) GTEST_SKIP() << OSTREL_PLUGIN_SO " is not built";
    write_midi("song.mid", {kProbeSong});
    for (const char* rate : {"32000", "44101", "8000"}) {
        run_result r =
            render(std::string("--rate ") + rate + " " + OSTREL_PLUGIN_SO + " song.mid out.wav");
        EXPECT_EQ(r.status, 2) << rate;
        EXPECT_EQ(r.err, std::string("ostrel-render: --rate ") + rate +
                             ": Mallowgrove is silent at that rate; it plays at 22050, 44100, "
                             "48000, 88200, 96000, 176400 or 192000 Hz\n");
        EXPECT_NE(access("out.wav", F_OK), 0) << rate;
    }
    run_result r = render("--rate 32000 --tail 0 " + probe("normal") + " song.mid out.wav");
    EXPECT_EQ(r.status, 0) << r.err;
    int channels = 0, rate = 0;
    EXPECT_EQ(read_audio("out.wav", &channels, &rate).size(), 2u * (77 * 25 * 2 / 3 + 1));
    EXPECT_EQ(rate, 32000);
}

// The demo song sets every control at its start; --param still decides the sound. Contour is
// a low-pass: fully up, far less of the signal's top end (its sample-to-sample change) is left.
TEST_F(RenderTest, OurPluginParametersChangeTheDemoSong) {
    if (access(OSTREL_PLUGIN_SO, R_OK) != 0) GTEST_SKIP() << OSTREL_PLUGIN_SO " is not built";
    // The demo's opening controllers, then a chord for a second.
    std::vector<midi_event> song = {
        {0, {0xB0, 80, 127}}, {0, {0xB0, 7, 34}}, {0, {0xB0, 87, 11}}, {0, {0xB0, 86, 13}}};
    for (int key : {48, 52, 55, 60}) {
        song.push_back({0, {0x90, uint8_t(key), 100}});
        song.push_back({1920, {0x80, uint8_t(key), 0}});
    }
    write_midi("song.mid", {song});
    auto roughness = [](const std::string& args) {
        run_result r =
            render("--quiet --tail 0 " + args + std::string(OSTREL_PLUGIN_SO) + " song.mid out.wav",
                   "OSTREL_SEED=3 ");
        EXPECT_EQ(r.status, 0) << r.err;
        int channels = 0, rate = 0;
        std::vector<float> audio = read_audio("out.wav", &channels, &rate);
        double change = 0.0, level = 0.0;
        for (size_t i = 2; i < audio.size(); ++i) {
            change += std::pow(double(audio[i]) - audio[i - 2], 2);
            level += double(audio[i]) * audio[i];
        }
        return level > 0.0 ? change / level : 0.0;
    };
    const double open = roughness("--param Contour=0 ");
    const double song_value = roughness("");
    const double closed = roughness("--param Contour=1 ");
    EXPECT_GT(open, 0.0);
    EXPECT_GT(open, 1.2 * song_value);
    EXPECT_GT(song_value, 1.5 * closed);
}

// The files in the current folder, sorted.
std::vector<std::string> folder_listing(const std::string& folder = ".") {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A render that fails (here: a file size limit standing in for a full disk) leaves the
// previous output exactly as it was, and no temporary file behind.
TEST_F(RenderTest, FailedRenderKeepsThePreviousOutput) {
    write_midi("song.mid", {kProbeSong});
    for (const char* name : {"out.wav", "out.flac"}) {
        SCOPED_TRACE(name);
        run_result r = render("--rate 48000 " + probe("normal") + " song.mid " + name);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<unsigned char> before = test_support::read_file(name);
        ASSERT_GT(before.size(), 1024u);
        const std::vector<std::string> files = folder_listing();
        // Files may grow to one block (512 bytes or 1 KiB, whatever the shell's block).
        r = render("--rate 48000 --tail 3 " + probe("normal") + " song.mid " + name,
                   "ulimit -f 1; ");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(std::string("writing '") + name + "' failed: "), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("wrote"), std::string::npos) << r.err;
        EXPECT_EQ(test_support::read_file(name), before);
        EXPECT_EQ(folder_listing(), files);
    }
}

// The same on a really full disk, where a small file system can be mounted (root).
TEST_F(RenderTest, FullDiskKeepsThePreviousOutput) {
    struct scoped_mount {
        bool mounted = false;
        ~scoped_mount() {
            if (mounted) std::system("umount small 2>/dev/null");
        }
    } disk;
    std::filesystem::create_directory("small");
    disk.mounted =
        geteuid() == 0 && std::system("mount -t tmpfs -o size=64k tmpfs small 2>/dev/null") == 0;
    if (!disk.mounted) GTEST_SKIP() << "no small file system to fill (needs root)";
    write_midi("song.mid", {kProbeSong});
    // 15 kB fit, 400 kB do not.
    const std::string name = "small/out.wav";
    run_result r = render("--rate 48000 --tail 0 " + probe("normal") + " song.mid " + name);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<unsigned char> before = test_support::read_file(name);
    r = render("--rate 48000 --tail 1 " + probe("normal") + " song.mid " + name);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_EQ(test_support::read_file(name), before);
    EXPECT_EQ(folder_listing("small"), std::vector<std::string>{"out.wav"}) << "nothing else";
}

TEST_F(RenderTest, AnOutputThatIsTheInputIsRefused) {
    write_midi("song.mid", {kProbeSong});
    const std::vector<unsigned char> song = test_support::read_file("song.mid");
    ASSERT_EQ(symlink("song.mid", "link.wav"), 0);
    ASSERT_EQ(link("song.mid", "hard.wav"), 0);
    // The same name, another name, a link and a hard link: one file each time.
    for (const char* output : {"song.mid", "./song.mid", "link.wav", "hard.wav"}) {
        run_result r = render("--format wav " + probe("normal") + " song.mid " + output);
        EXPECT_EQ(r.status, 2) << output;
        EXPECT_NE(r.err.find(std::string("the output '") + output + "' is the input MIDI file"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(test_support::read_file("song.mid"), song) << output;
    }
    EXPECT_EQ(folder_listing(), (std::vector<std::string>{"hard.wav", "link.wav", "render.err",
                                                          "render.out", "song.mid"}));
}

// Files a render must not replace, each refused in one line with nothing written: the plug-in
// (by any name), a file nobody may write (root included), and a link that another user planted
// in a sticky folder open to all (made with lchown, so where the tests run as root).
TEST_F(RenderTest, OutputsThatMustNotBeReplacedAreRefused) {
    write_midi("song.mid", {kProbeSong});
    std::filesystem::copy_file(probe("normal"), "plugin.so");
    ASSERT_EQ(symlink("plugin.so", "plugin-link.wav"), 0);
    const std::string text = "keep me";
    ASSERT_TRUE(test_support::write_file("readonly.wav", text.data(), text.size()));
    ASSERT_EQ(chmod("readonly.wav", 0444), 0);
    ASSERT_EQ(symlink("readonly.wav", "readonly-link.wav"), 0);
    ASSERT_TRUE(test_support::write_file("important.txt", text.data(), text.size()));
    for (const char* log : {"render.out", "render.err"}) test_support::write_file(log, "", 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(mkdir("shared", 01777), 0);
        ASSERT_EQ(chmod("shared", 01777), 0);
        ASSERT_EQ(symlink("../important.txt", "shared/out.wav"), 0);
        ASSERT_EQ(lchown("shared/out.wav", 4242, 4242), 0);
        ASSERT_EQ(symlink("out.wav", "shared/mine.flac"), 0);  // ours, to the planted one
    }
    struct refusal {
        std::string args;
        int status;
        std::string message;
        const char* kept;
    };
    std::vector<refusal> cases = {
        {"--format wav ./plugin.so song.mid plugin.so", 2, "the output 'plugin.so' is the plug-in",
         "plugin.so"},
        {"./plugin.so song.mid plugin-link.wav", 2, "the output 'plugin-link.wav' is the plug-in",
         "plugin.so"},
        {"./plugin.so song.mid readonly.wav", 1, "cannot write 'readonly.wav': it is read-only",
         "readonly.wav"},
        {"./plugin.so song.mid readonly-link.wav", 1,
         "cannot write 'readonly-link.wav': 'readonly.wav' is read-only", "readonly.wav"},
    };
    if (root) {
        cases.push_back({"./plugin.so song.mid shared/out.wav", 1,
                         "cannot write 'shared/out.wav': the link 'shared/out.wav' belongs to "
                         "another user (uid 4242) in the shared folder 'shared', and is not "
                         "followed",
                         "important.txt"});
        cases.push_back({"./plugin.so song.mid shared/mine.flac", 1,
                         "the link 'shared/out.wav' belongs to another user", "important.txt"});
    }
    const std::vector<unsigned char> plugin = test_support::read_file("plugin.so");
    for (const refusal& c : cases) {
        const std::vector<std::string> files = folder_listing();
        const std::vector<unsigned char> before = test_support::read_file(c.kept);
        run_result r = render(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(test_support::read_file(c.kept), before) << c.args;
        EXPECT_EQ(folder_listing(), files) << c.args;
        if (root) {
            EXPECT_EQ(folder_listing("shared"), (std::vector<std::string>{"mine.flac", "out.wav"}));
        }
    }
    EXPECT_EQ(test_support::read_file("plugin.so"), plugin);
    if (!root) std::printf("not root: the planted links were not tried\n");
}

// Stopped from outside while it writes (Ctrl-C, kill, a closed terminal or pipe), a render
// removes its unfinished temporary file, keeps the previous output and ends by that signal.
TEST_F(RenderTest, ASignalMidRenderRemovesTheTemporaryFile) {
    write_midi("song.mid", {kProbeSong});
    ASSERT_EQ(render("--quiet " + probe("normal") + " song.mid out.wav").status, 0);
    const std::vector<unsigned char> before = test_support::read_file("out.wav");
    const std::vector<std::string> files = folder_listing();
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(strsignal(signal_number));
        // An hour of tail: far longer than it takes to see the render under way.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (!freopen("render.err", "w", stderr)) _exit(126);
            const std::string plugin = probe("normal");
            execl(OSTREL_RENDER_PATH, OSTREL_RENDER_PATH, "--quiet", "--tail", "3600",
                  plugin.c_str(), "song.mid", "out.wav", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Under way once its temporary file holds more than the header.
        bool writing = false;
        for (int i = 0; i < 20000 && !writing; ++i) {
            for (const auto& entry : std::filesystem::directory_iterator("."))
                writing = writing ||
                          (entry.path().extension() == ".tmp" && entry.file_size() > (1u << 20));
            if (!writing) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        EXPECT_TRUE(writing) << "the render never got under way";
        kill(pid, signal_number);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
        EXPECT_EQ(folder_listing(), files) << "the temporary file is left";
        EXPECT_EQ(test_support::read_file("out.wav"), before);
        for (const auto& entry : std::filesystem::directory_iterator("."))
            if (entry.path().extension() == ".tmp") std::filesystem::remove(entry.path());
    }
}

// A MIDI file larger than any song is refused before anything reads it.
TEST_F(RenderTest, MidiFilesOverTheSizeLimitAreRefused) {
    const int fd = open("huge.mid", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "MThd", 4), 4);
    ASSERT_EQ(ftruncate(fd, (16 << 20) + 1), 0);  // sparse: no disk taken
    close(fd);
    run_result r = render(probe("normal") + " huge.mid out.wav");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("the MIDI file 'huge.mid' has 16777217 bytes, more than the 16 MiB a "
                         "song may have"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(access("out.wav", F_OK), 0);
    EXPECT_NE(render("--help").out.find("at most 16 MiB"), std::string::npos);
}

// --version answers the CMake project's version on standard output, and nothing else runs.
TEST_F(RenderTest, VersionIsTheProjects) {
    const run_result r = render("--version");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("ostrel-render ") + OSTREL_PROJECT_VERSION + "\n");
    EXPECT_EQ(r.err, "");
}

// Writing over a link replaces the file behind it (the link stays), with that file's
// permissions; a new file gets 0666 less the umask.
TEST_F(RenderTest, OutputThroughALinkKeepsTheLinkAndThePermissions) {
    write_midi("song.mid", {kProbeSong});
    std::filesystem::create_directory("renders");
    ASSERT_EQ(render("--tail 0 " + probe("normal") + " song.mid renders/take.wav").status, 0);
    ASSERT_EQ(chmod("renders/take.wav", 0604), 0);
    ASSERT_EQ(symlink("renders/take.wav", "latest.wav"), 0);
    run_result r = render("--rate 48000 --tail 0 " + probe("normal") + " song.mid latest.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink("latest.wav"));
    int channels = 0, rate = 0;
    EXPECT_EQ(read_audio("renders/take.wav", &channels, &rate).size(), 2u * (77 * 25 + 1));
    EXPECT_EQ(rate, 48000);
    struct stat st;
    ASSERT_EQ(stat("renders/take.wav", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(folder_listing("renders"), std::vector<std::string>{"take.wav"});

    r = render("--tail 0 " + probe("normal") + " song.mid fresh.wav", "umask 026; ");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(stat("fresh.wav", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A named pipe and standard output are written in place, in one pass, header first.
TEST_F(RenderTest, PipesAndStandardOutputAreWrittenDirectly) {
    write_midi("song.mid", {kProbeSong});
    ASSERT_EQ(mkfifo("pipe.wav", 0644), 0);
    std::vector<unsigned char> received;
    std::thread reader([&] { received = test_support::read_file("pipe.wav"); });
    run_result r = render("--rate 48000 --tail 0 " + probe("normal") + " song.mid pipe.wav");
    // A render that never opened the pipe leaves the reader waiting for a writer: be one.
    const int release = open("pipe.wav", O_WRONLY | O_NONBLOCK);
    if (release >= 0) close(release);
    reader.join();
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(lstat("pipe.wav", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe is still a pipe";
    test_support::write_file("received.wav", received.data(), received.size());
    int channels = 0, rate = 0;
    std::vector<float> audio = read_audio("received.wav", &channels, &rate);
    ASSERT_EQ(audio.size(), 2u * (77 * 25 + 1));
    EXPECT_EQ(audio[2 * 100], 64 / 128.0f);
    EXPECT_EQ(received.size(), 58u + 4 * audio.size()) << "header and samples, nothing else";

    // Standard output into a pipe, FLAC and WAV; whatever the plug-in prints goes elsewhere.
    // Ours prints a line per text it reads, so it shows that best when it is built.
    const std::string plugin =
        access(OSTREL_PLUGIN_SO, R_OK) == 0 ? OSTREL_PLUGIN_SO : probe("normal");
    for (const char* format : {"wav", "flac"}) {
        SCOPED_TRACE(format);
        const std::string cmd = std::string(OSTREL_RENDER_PATH) +
                                " --quiet --rate 48000 --tail 0.5 --format " + format + " " +
                                plugin + " song.mid /dev/stdout 2>render.err " + "| cat >piped.out";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp("render.err");
        audio = read_audio("piped.out", &channels, &rate);
        EXPECT_EQ(channels, 2);
        EXPECT_EQ(audio.size(), 2u * (77 * 25 + 1 + 24000));
        if (std::string(format) == "wav") {
            EXPECT_EQ(test_support::read_file("piped.out").size(), 58u + 4 * audio.size());
        }
    }
}

// A pipe cannot be sought back in: the FLAC stream written to one carries its length from the
// start and nothing after its last frame, and decodes without a complaint to the same samples
// as the file written to disk.
TEST_F(RenderTest, FlacThroughAPipeDecodesCleanly) {
    write_midi("song.mid", {kProbeSong});
    const bool ours = access(OSTREL_PLUGIN_SO, R_OK) == 0;
    const std::string args = std::string("--quiet --rate 48000 --tail 0.5 ") +
                             (ours ? OSTREL_PLUGIN_SO : probe("normal")) + " song.mid ";
    ASSERT_EQ(render(args + "file.flac", "OSTREL_SEED=5 ").status, 0);
    const std::string cmd = "OSTREL_SEED=5 " + std::string(OSTREL_RENDER_PATH) + " --format flac " +
                            args + "/dev/stdout 2>render.err | cat >piped.flac";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp("render.err");
    const size_t frames = 77 * 25 + 1 + 24000;
    const flac_decoding file = decode_flac("file.flac");
    const flac_decoding piped = decode_flac("piped.flac");
    ASSERT_EQ(file.samples.size(), 2 * frames);
    EXPECT_TRUE(piped.ended);
    EXPECT_EQ(piped.errors, 0) << "a decoder lost its way in the piped stream";
    EXPECT_EQ(piped.announced_frames, frames);
    EXPECT_EQ(piped.samples, file.samples);
}

// A song whose times run to days is refused before anything is written.
TEST_F(RenderTest, SongsLongerThanTheLimitAreRefused) {
    // One track of 72 bytes: the slowest tempo, one pulse per beat, and notes after the largest
    // delta times a file can hold (2^28 - 1 beats of 16.8 s each).
    const std::vector<unsigned char> track = {
        0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF,                          // tempo
        0x00, 0x90, 60,   100,                                             // note on
        0xFF, 0xFF, 0xFF, 0x7F, 0x80, 60,   0,                             // note off
        0xFF, 0xFF, 0xFF, 0x7F, 0x90, 62,   100,  0xFF, 0xFF, 0xFF, 0x7F,  //
        0x80, 62,   0,    0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00};       // end of track
    std::vector<unsigned char> file = {
        'M', 'T', 'h', 'd', 0,   0,   0,   6, 0, 0, 0,
        1,   0,   1,   'M', 'T', 'r', 'k', 0, 0, 0, uint8_t(track.size())};
    file.insert(file.end(), track.begin(), track.end());
    test_support::write_file("days.mid", file.data(), file.size());
    write_midi("song.mid", {kProbeSong});  // 0.08 s and a tail
    struct Case {
        std::string args;
        int status;
        const char* message;
    } cases[] = {
        {probe("normal") + " days.mid out.wav", 1,
         "s with its tail, longer than the limit of 21600 s (--max-length SECONDS allows more)"},
        {"--max-length 1e9 " + probe("normal") + " days.mid out.flac", 1,
         "longer than the limit of 1000000000 s"},
        {"--max-length 1 --tail 1 " + probe("normal") + " song.mid out.wav", 1,
         "the song lasts 1 s with its tail, longer than the limit of 1 s"},
        {"--max-length 0 " + probe("normal") + " song.mid out.wav", 2, "--max-length wants"},
        {"--max-length 1.5 --tail 1 " + probe("normal") + " song.mid out.wav", 0, "wrote out.wav"},
    };
    for (const Case& c : cases) {
        run_result r = render(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
        if (c.status != 0) {
            EXPECT_EQ(folder_listing(), (std::vector<std::string>{"days.mid", "render.err",
                                                                  "render.out", "song.mid"}));
        }
    }
}

// Integer samples stop at full scale: the clipped ones are counted and reported, rc stays 0.
TEST_F(RenderTest, ClippedSamplesAreCountedInTheFinalLine) {
    write_midi("song.mid", {kProbeSong});
    // Gain 1 (twice unity): keys 65, 67, 69 (left) and velocities 100, 90, 80, 70 (right) pass
    // full scale; key 64 reaches exactly 1.0, which is no clipping.
    run_result r = render("--rate 48000 --param Gain=1 " + probe("normal") + " song.mid out.flac");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(", 7 samples clipped (lower Volume or Bass with --param, or write float "
                         "WAV)\n"),
              std::string::npos)
        << r.err;
    r = render("--rate 48000 --param Gain=1 " + probe("normal") + " song.mid out.wav");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("clipped"), std::string::npos) << r.err;
    int channels = 0, rate = 0;
    EXPECT_EQ(read_audio("out.wav", &channels, &rate)[2 * 100 + 1], 160 / 128.0f)
        << "float keeps it";
    r = render("--rate 48000 " + probe("normal") + " song.mid out.flac");
    EXPECT_EQ(r.err.find("clipped"), std::string::npos) << r.err;
}

// Plain WAV while the RIFF size fits 32 bits, RF64 past it; both read back as what was
// written.
TEST(RenderWav, Rf64TakesOverExactlyWhereThe32BitSizesEnd) {
    // Stereo: 50 header bytes count in the RIFF size, 8 per frame.
    EXPECT_FALSE(ostrel_host::wav_needs_rf64((0xFFFFFFFFll - 50) / 8, 2));
    EXPECT_TRUE(ostrel_host::wav_needs_rf64((0xFFFFFFFFll - 50) / 8 + 1, 2));
    // Six channels take the extensible header: 72 bytes, 24 per frame.
    EXPECT_FALSE(ostrel_host::wav_needs_rf64((0xFFFFFFFFll - 72) / 24, 6));
    EXPECT_TRUE(ostrel_host::wav_needs_rf64((0xFFFFFFFFll - 72) / 24 + 1, 6));
    EXPECT_TRUE(ostrel_host::wav_needs_rf64(int64_t(6) * 3600 * 192000, 2));  // 6 h, 192 kHz

    test_support::ScopedTempCwd cwd;
    for (int channels : {1, 2, 6}) {
        for (bool rf64 : {false, true}) {
            SCOPED_TRACE(std::to_string(channels) + (rf64 ? " RF64" : " WAV"));
            const int64_t frames = 1000;
            std::vector<uint8_t> bytes = ostrel_host::wav_header(44100, channels, frames, rf64);
            std::vector<float> samples(size_t(frames * channels));
            for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(i) / samples.size();
            const uint8_t* raw = reinterpret_cast<const uint8_t*>(samples.data());
            bytes.insert(bytes.end(), raw, raw + 4 * samples.size());
            test_support::write_file("h.wav", bytes.data(), bytes.size());
            SF_INFO info{};
            SNDFILE* f = sf_open("h.wav", SFM_READ, &info);
            ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
            EXPECT_EQ(info.frames, frames);
            EXPECT_EQ(info.channels, channels);
            EXPECT_EQ(info.samplerate, 44100);
            const int major = rf64           ? SF_FORMAT_RF64
                              : channels > 2 ? SF_FORMAT_WAVEX
                                             : SF_FORMAT_WAV;
            EXPECT_EQ(info.format, major | SF_FORMAT_FLOAT);
            std::vector<float> back(samples.size());
            EXPECT_EQ(sf_readf_float(f, back.data(), frames), frames);
            sf_close(f);
            EXPECT_EQ(back, samples);
        }
    }
}

}  // namespace
