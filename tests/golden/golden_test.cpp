// Golden renders: the plug-in binary itself (ostrel.so here, ostrel.dll under wine in the
// Windows build) plays fixed phrases with a fixed seed, and each render is compared with the
// committed measurements in tests/golden/data by level per third-octave band, by the
// envelope's gain around every note-on and note-off (against a render of the same notes
// held throughout), and (where asked) by the frequency swing of one partial. Levels, not bytes:
// another compiler, C library or vector path rounds differently and must still pass; a changed
// gain, filter, envelope, switch or routing must not.
//
// OSTREL_UPDATE_GOLDEN=1 rewrites the files instead of comparing (run the program itself,
// build/native/tests/golden/test_golden, so the cases run one after the other).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "plugin_support.h"
#include "sound_measure.h"
#include "support.h"

namespace {

// Every phrase holds its notes for kPhraseLength; phrases follow each other every
// kPhraseSpacing from kFirstNoteOn, leaving time for the release and the filters' tails.
constexpr double kFirstNoteOn = 0.1;    // seconds
constexpr double kPhraseLength = 0.9;   // seconds from note-on to note-off
constexpr double kPhraseSpacing = 1.2;  // seconds from one note-on to the next
constexpr double kTail = 0.3;           // seconds rendered after the last note-off
constexpr double kEarlyRelease = 0.3;   // seconds
// The band levels are read from the held part, once the 30 ms attack and the filters have
// settled: 32768 frames (0.68 s at 48 kHz, 0.74 s at 44.1 kHz) from 0.15 s after the note-on.
constexpr double kAnalysisDelay = 0.15;  // seconds
constexpr size_t kAnalysisFrames = 32768;
// The envelope's gain around each note-on and note-off, over 2 ms windows centred this long
// after the event: through the manual's 30 ms exponential attack and release and past their
// ends.
const double kEventPointsMs[] = {1, 3, 6, 10, 15, 20, 25, 29, 40};
constexpr double kPointHalfWindowMs = 1.0;

// Tolerances (dB, gain, Hz). A band within 40 dB of its phrase's loudest one must stay within
// kNearDb (rounding moves it by well under 0.01 dB; the smallest change this suite is meant to
// catch, a 5 % shift of a stop's corner, moves several bands by 0.5 dB or more). Fainter ones,
// down to 70 dB below, get kFarDb; those fainter still need only stay as faint. An envelope
// gain (1 for the held sound) must stay within kGain: a 10 % longer or shorter attack moves
// its early points by 0.03 or more.
constexpr double kNearRangeDb = 40.0;
constexpr double kNearDb = 0.3;
constexpr double kFarRangeDb = 70.0;
constexpr double kFarDb = 2.0;
constexpr double kFaintMarginDb = 6.0;
constexpr double kGain = 0.02;
// The swing of the 440 Hz partial is about 7 Hz with the vibrato in and well under 0.1 Hz
// without it; it must stay within kSwingHz of the golden bounds.
constexpr double kSwingHz = 0.1;
constexpr double kSwingNote = 440.0;

struct setting {
    const char* name;
    float value;
};

struct phrase {
    std::vector<int> notes;
    bool swing = false;  // measure the swing of the partial near kSwingNote (MIDI 57 gives it)
    // Notes let go kEarlyRelease before the others: a second bass key that, held but muted,
    // must leave the sound as it is.
    std::vector<int> released_early = {};
};

struct scenario {
    const char* name;
    std::vector<setting> settings;  // applied in order over the defaults
    std::vector<phrase> phrases;
};

// A chord over three octaves: key 12 (MIDI 36, the first key above the bass-chord keys), and
// enough partials from 131 Hz up that every band the stops shape holds some.
const std::vector<int> kChord = {36, 48, 52, 55, 60, 64, 67};

const std::vector<setting> kOnly[4] = {
    {{"Bright", 0.0f}, {"Brass", 0.0f}, {"Mellow", 0.0f}},
    {{"Flute", 0.0f}, {"Brass", 0.0f}, {"Mellow", 0.0f}},
    {{"Flute", 0.0f}, {"Bright", 0.0f}, {"Mellow", 0.0f}},
    {{"Flute", 0.0f}, {"Bright", 0.0f}, {"Brass", 0.0f}},
};

// The defaults: every stop on, Vibrato off, BassChords on, Volume and Bass 0.5, Contour 0.1,
// both signals mixed on both outputs.
const std::vector<scenario>& scenarios() {
    static const std::vector<scenario> table = {
        {"flute", kOnly[0], {{kChord}}},
        {"bright", kOnly[1], {{kChord}}},
        {"brass", kOnly[2], {{kChord}}},
        {"mellow", kOnly[3], {{kChord}}},
        {"all_stops", {}, {{kChord}, {{57}, true}}},
        {"contour_0", {{"Contour", 0.0f}}, {{kChord}}},
        {"contour_0.5", {{"Contour", 0.5f}}, {{kChord}}},
        {"contour_1", {{"Contour", 1.0f}}, {{kChord}}},
        {"vibrato", {{"Vibrato", 1.0f}}, {{kChord}, {{57}, true}}},
        // The first and last bass-chord keys sound the bass alone; the key above them, the
        // manual alone; of two bass keys, the lower one sounds (MIDI 26, bass key 2), and
        // letting the upper one go changes nothing.
        {"bass_only", {{"BassChords", 0.0f}}, {{{24}}, {{35}}, {{36}}, {{26, 31}, false, {31}}}},
        {"bass_chords", {}, {{{24}}, {{35}}}},
        // Bass on the host's first output, manual on the second; then the other way round;
        // then both mixed on both.
        {"split_bass_first", {{"BassChords", 0.0f}, {"Split", 0.0f}}, {{{24, 48, 55, 60}}}},
        {"split_bass_second", {{"BassChords", 0.0f}, {"Split", 0.5f}}, {{{24, 48, 55, 60}}}},
        {"split_mixed", {{"BassChords", 0.0f}}, {{{24, 48, 55, 60}}}},
    };
    return table;
}

const scenario& find_scenario(const std::string& name) {
    for (const scenario& s : scenarios())
        if (name == s.name) return s;
    ADD_FAILURE() << "no scenario " << name;
    return scenarios()[0];
}

long frame_at(double seconds, int rate) {
    return std::lround(seconds * rate);
}

struct stereo {
    std::vector<float> out[2];  // the host's first and second outputs
};

// Plays the scenario through the plug-in binary, with `extra` settings after its own. With
// `held`, plays instead only that phrase's notes, pressed at the first frame and never let go:
// the steady sound the phrase's envelope scales.
stereo render(const scenario& s, int rate, int block, const std::vector<setting>& extra,
              const phrase* held = nullptr) {
    stereo audio;
    auto p = plugin_test::load_plugin();
    if (!p) return audio;
    p->set_sample_rate(static_cast<float>(rate));
    p->set_block_size(block);
    p->mains_changed(true);
    p->start_process();
    std::vector<setting> settings = s.settings;
    settings.insert(settings.end(), extra.begin(), extra.end());
    for (const setting& v : settings) {
        const VstInt32 index = p->find_parameter(v.name);
        EXPECT_GE(index, 0) << v.name;
        if (index >= 0) p->set_parameter(index, v.value);
    }

    struct timed {
        long frame;
        uint8_t status;
        int note;
    };
    std::vector<timed> events;
    if (held)
        for (int note : held->notes) events.push_back({0, 0x90, note});
    for (size_t k = 0; !held && k < s.phrases.size(); ++k) {
        const double on = kFirstNoteOn + kPhraseSpacing * static_cast<double>(k);
        const phrase& ph = s.phrases[k];
        for (int note : ph.notes) {
            const bool early = std::find(ph.released_early.begin(), ph.released_early.end(),
                                         note) != ph.released_early.end();
            events.push_back({frame_at(on, rate), 0x90, note});
            events.push_back(
                {frame_at(on + kPhraseLength - (early ? kEarlyRelease : 0.0), rate), 0x80, note});
        }
    }
    const double end = kFirstNoteOn + kPhraseSpacing * static_cast<double>(s.phrases.size() - 1) +
                       kPhraseLength + kTail;
    const long total = frame_at(end, rate);
    for (auto& ch : audio.out) ch.reserve(static_cast<size_t>(total));
    ostrel_host::vst_event_list list;
    for (long start = 0; start < total; start += block) {
        list.clear();
        for (const timed& e : events)
            if (e.frame >= start && e.frame < start + block)
                list.add_midi(static_cast<VstInt32>(e.frame - start), e.status,
                              static_cast<uint8_t>(e.note), e.status == 0x90 ? 100 : 0);
        if (!list.empty()) p->process_events(list);
        p->process(block);
        const long n = std::min<long>(block, total - start);
        for (int c = 0; c < 2; ++c)
            audio.out[c].insert(audio.out[c].end(), p->output(c), p->output(c) + n);
    }
    return audio;
}

// One measured line: its key ("band 0 1000", "onset 1 10") and one value per output, or the
// two bounds of a swing.
struct entry {
    std::string kind;
    int phrase;
    std::string where;
    std::vector<double> values;
    std::string key() const { return kind + " " + std::to_string(phrase) + " " + where; }
};

std::string number(double v) {
    std::ostringstream text;
    text.precision(10);
    text << v;
    return text.str();
}

// The envelope's gain over x[begin, end): the least-squares factor that scales the held
// reference onto the render there. Where the reference passes through a quiet stretch of its
// waveform (a low note's zero crossing), its power is taken as at least a tenth of its mean
// power `reference_power`, so the factor stays a stable measure instead of a ratio of two
// small numbers.
double gain(const std::vector<float>& x, const std::vector<float>& reference, long begin, long end,
            double reference_power) {
    double xr = 0.0, rr = 0.0;
    begin = std::max(begin, 0L);
    end = std::min({end, static_cast<long>(x.size()), static_cast<long>(reference.size())});
    for (long i = begin; i < end; ++i) {
        xr += static_cast<double>(x[i]) * reference[i];
        rr += static_cast<double>(reference[i]) * reference[i];
    }
    rr = std::max(rr, 0.1 * reference_power * static_cast<double>(end - begin));
    return rr > 1e-20 ? xr / rr : 0.0;
}

double mean_power(const std::vector<float>& x, size_t start, size_t n) {
    double sum = 0.0;
    for (size_t i = start; i < start + n && i < x.size(); ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return sum / static_cast<double>(n);
}

std::vector<entry> measure(const scenario& s, int rate, int block,
                           const std::vector<setting>& extra, const stereo& audio) {
    std::vector<entry> result;
    const auto& centres = golden::third_octave_centres();
    for (size_t k = 0; k < s.phrases.size(); ++k) {
        const int index = static_cast<int>(k);
        const double on = kFirstNoteOn + kPhraseSpacing * static_cast<double>(k);
        const size_t start = static_cast<size_t>(frame_at(on + kAnalysisDelay, rate));
        std::vector<double> bands[2];
        for (int c = 0; c < 2; ++c)
            bands[c] = golden::band_levels(audio.out[c], start, kAnalysisFrames, rate);
        for (size_t b = 0; b < centres.size(); ++b)
            result.push_back({"band", index, number(centres[b]), {bands[0][b], bands[1][b]}});
        const stereo held = render(s, rate, block, extra, &s.phrases[k]);
        const double held_power[2] = {mean_power(held.out[0], start, kAnalysisFrames),
                                      mean_power(held.out[1], start, kAnalysisFrames)};
        const char* kinds[2] = {"onset", "release"};
        const double times[2] = {on, on + kPhraseLength};
        for (int e = 0; e < 2; ++e) {
            for (double ms : kEventPointsMs) {
                const long centre = frame_at(times[e] + ms / 1000.0, rate);
                const long half = frame_at(kPointHalfWindowMs / 1000.0, rate);
                std::vector<double> levels;
                for (int c = 0; c < 2; ++c)
                    levels.push_back(gain(audio.out[c], held.out[c], centre - half, centre + half,
                                          held_power[c]));
                result.push_back({kinds[e], index, number(ms), levels});
            }
        }
        if (s.phrases[k].swing) {
            const auto swing =
                golden::partial_swing(audio.out[0], start, kAnalysisFrames, rate, kSwingNote);
            result.push_back({"swing", index, number(kSwingNote), {swing.first, swing.second}});
        }
    }
    return result;
}

std::string golden_path(const std::string& scenario_name, int rate) {
    std::string path = test_support::source_path("tests/golden/data/" + scenario_name + "_" +
                                                 std::to_string(rate) + ".txt");
#ifdef _WIN32
    // Under wine the source tree is reached through the drive that maps the Unix root.
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
#endif
    return path;
}

bool write_golden(const std::string& path, const scenario& s, int rate,
                  const std::vector<entry>& entries) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);  // LF on every system
    out << "# Golden render \"" << s.name << "\" at " << rate
        << " Hz through the plug-in binary, seed " << plugin_test::kSeed
        << ". Written by tests/golden with OSTREL_UPDATE_GOLDEN=1.\n"
        << "# band PHRASE CENTRE_HZ DB_OUT1 DB_OUT2: level per third-octave band of the held "
           "notes\n"
        << "# onset|release PHRASE MS GAIN_OUT1 GAIN_OUT2: envelope gain (1 = held) that long "
           "after the event\n"
        << "# swing PHRASE NEAR_HZ LOW_HZ HIGH_HZ: frequency range of the partial near NEAR_HZ\n";
    char text[64];
    for (const entry& e : entries) {
        out << e.key();
        for (double v : e.values) {
            std::snprintf(text, sizeof(text), " %.3f", v);
            out << text;
        }
        out << "\n";
    }
    return static_cast<bool>(out);
}

std::map<std::string, std::vector<double>> read_golden(const std::string& path) {
    std::map<std::string, std::vector<double>> table;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string kind, phrase, where;
        fields >> kind >> phrase >> where;
        std::vector<double> values;
        for (double v; fields >> v;) values.push_back(v);
        table[kind + " " + phrase + " " + where] = values;
    }
    return table;
}

// The loudest golden band of each phrase and output: the reference the tolerance tiers count
// down from.
std::map<std::string, double> loudest(const std::map<std::string, std::vector<double>>& golden) {
    std::map<std::string, double> top;
    for (const auto& [key, values] : golden) {
        std::istringstream fields(key);
        std::string kind, phrase;
        fields >> kind >> phrase;
        if (kind != "band") continue;
        const std::string group = "band " + phrase;
        for (size_t c = 0; c < values.size(); ++c) {
            const std::string k = group + " " + std::to_string(c);
            auto it = top.find(k);
            if (it == top.end() || values[c] > it->second) top[k] = values[c];
        }
    }
    return top;
}

// Compares the render with the golden file; every difference is one failure line.
void compare(const std::string& path, const std::vector<entry>& measured) {
    const auto golden = read_golden(path);
    ASSERT_FALSE(golden.empty()) << path << ": no golden data; run with OSTREL_UPDATE_GOLDEN=1";
    const auto top = loudest(golden);
    int failures = 0;
    for (const entry& e : measured) {
        const auto it = golden.find(e.key());
        if (it == golden.end() || it->second.size() != e.values.size()) {
            ADD_FAILURE() << path << ": no golden value for \"" << e.key() << "\"";
            ++failures;
            continue;
        }
        for (size_t c = 0; c < e.values.size(); ++c) {
            const double want = it->second[c], got = e.values[c];
            bool ok;
            std::string rule;
            if (e.kind == "swing") {
                ok = std::fabs(got - want) <= kSwingHz;
                rule = "within " + number(kSwingHz) + " Hz";
            } else if (e.kind != "band") {
                ok = std::fabs(got - want) <= kGain;
                rule = "within " + number(kGain);
            } else {
                const std::string group =
                    "band " + std::to_string(e.phrase) + " " + std::to_string(c);
                const double ref = top.at(group);
                if (want >= ref - kNearRangeDb) {
                    ok = std::fabs(got - want) <= kNearDb;
                    rule = "within " + number(kNearDb) + " dB";
                } else if (want >= ref - kFarRangeDb) {
                    ok = std::fabs(got - want) <= kFarDb;
                    rule = "within " + number(kFarDb) + " dB";
                } else {
                    ok = got <= ref - kFarRangeDb + kFaintMarginDb;
                    rule = "at most " + number(ref - kFarRangeDb + kFaintMarginDb) + " dB";
                }
            }
            if (!ok && failures++ < 40)
                ADD_FAILURE() << path << ": " << e.key() << " output " << c + 1 << ": " << got
                              << ", golden " << want << " (" << rule << ")";
        }
    }
    if (failures > 40) ADD_FAILURE() << path << ": " << failures << " differences in all";
}

struct golden_case {
    std::string scenario;
    int rate;
    int block;
};

void PrintTo(const golden_case& c, std::ostream* os) {
    *os << c.scenario << " at " << c.rate << " Hz, block " << c.block;
}

std::vector<golden_case> golden_cases() {
    std::vector<golden_case> cases;
    for (const scenario& s : scenarios()) {
        // Two host rates, with different block lengths so block boundaries fall elsewhere.
        cases.push_back({s.name, 44100, 512});
        cases.push_back({s.name, 48000, 301});
    }
    return cases;
}

void check(const golden_case& c, const std::vector<setting>& extra, bool may_update) {
    const scenario& s = find_scenario(c.scenario);
    const stereo audio = render(s, c.rate, c.block, extra);
    ASSERT_FALSE(audio.out[0].empty());
    const std::vector<entry> measured = measure(s, c.rate, c.block, extra, audio);
    const std::string path = golden_path(s.name, c.rate);
    if (may_update && test_support::update_golden()) {
        ASSERT_TRUE(write_golden(path, s, c.rate, measured)) << "cannot write " << path;
        std::printf("rewrote %s\n", path.c_str());
        return;
    }
    compare(path, measured);
}

class GoldenRender : public ::testing::TestWithParam<golden_case> {
  protected:
    test_support::ScopedTempCwd cwd_;  // the built-in texts, never an override file
};

TEST_P(GoldenRender, MatchesTheCommittedLevels) {
    check(GetParam(), {}, true);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, GoldenRender, ::testing::ValuesIn(golden_cases()),
                         [](const ::testing::TestParamInfo<golden_case>& param_info) {
                             const golden_case& c = param_info.param;
                             std::string name = c.scenario + "_" + std::to_string(c.rate);
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// Switches count as on from exactly 0.5: a value of 0.5 sounds like 1, and the float just below
// 0.5 like 0. Split's thresholds are 1/3 and 2/3 in double precision, and the floats nearest
// them lie above them. Each case replays a golden scenario with one control moved and must
// still match it.
struct switch_case {
    const char* label;  // also the test's name
    const char* scenario;
    setting moved;
};

const float kJustBelowHalf = std::nextafter(0.5f, 0.0f);
const float kThird = 1.0f / 3.0f;
const float kTwoThirds = 2.0f / 3.0f;

const switch_case kSwitchCases[] = {
    {"StopAtHalfIsOn", "brass", {"Brass", 0.5f}},
    {"StopJustBelowHalfIsOff", "brass", {"Flute", kJustBelowHalf}},
    {"VibratoAtHalfIsOn", "vibrato", {"Vibrato", 0.5f}},
    {"VibratoJustBelowHalfIsOff", "all_stops", {"Vibrato", kJustBelowHalf}},
    {"BassChordsAtHalfAreOn", "bass_chords", {"BassChords", 0.5f}},
    {"BassChordsJustBelowHalfAreOff", "bass_only", {"BassChords", kJustBelowHalf}},
    {"SplitJustBelowAThirdPutsTheBassFirst",
     "split_bass_first",
     {"Split", std::nextafter(kThird, 0.0f)}},
    {"SplitAtAThirdPutsTheBassSecond", "split_bass_second", {"Split", kThird}},
    {"SplitJustBelowTwoThirdsPutsTheBassSecond",
     "split_bass_second",
     {"Split", std::nextafter(kTwoThirds, 0.0f)}},
    {"SplitAtTwoThirdsMixes", "split_mixed", {"Split", kTwoThirds}},
};

class GoldenSwitch : public ::testing::TestWithParam<switch_case> {
  protected:
    test_support::ScopedTempCwd cwd_;
};

TEST_P(GoldenSwitch, SoundsAsItsScenario) {
    if (test_support::update_golden()) GTEST_SKIP() << "golden files being rewritten";
    const switch_case& c = GetParam();
    check({c.scenario, 44100, 512}, {c.moved}, false);
}

void PrintTo(const switch_case& c, std::ostream* os) {
    *os << c.label;
}

INSTANTIATE_TEST_SUITE_P(Switches, GoldenSwitch, ::testing::ValuesIn(kSwitchCases),
                         [](const ::testing::TestParamInfo<switch_case>& param_info) {
                             return std::string(param_info.param.label);
                         });

}  // namespace
