// The output path on rendered blocks: channels per output mode, gains, timing, stops, the mono
// bass, block-split invariance and independent instances.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "instrument_fixture.h"

using ostrel_test::instrument;
using ostrel_test::peak_abs;
using ostrel_test::stereo;

namespace {

class Output : public ::testing::Test {
  protected:
    test_support::ScopedTempCwd cwd_;
};

bool all_zero(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX) {
    for (size_t i = from; i < x.size() && i < to; ++i)
        if (x[i] != 0.0f) return false;
    return true;
}

TEST_F(Output, ChannelsFollowSplitAndBassChords) {
    // Note 26 is a bass key (and a bass-chord key of the manual), note 60 a manual key.
    // The host's first output is out_r.
    struct row {
        float split;
        float bass_chords;
        int note;
        bool r_sounds, l_sounds;
    };
    const row rows[] = {
        {0.25f, 0.0f, 26, true, false},  // BassL: bass on output 1 (out_r), the host's left
        {0.25f, 0.0f, 60, false, true},  // manual on output 2
        {0.25f, 1.0f, 26, true, true},   // bass chords add the manual voices of key 2
        {0.5f, 0.0f, 26, false, true},   // BassR: bass on output 2
        {0.5f, 0.0f, 60, true, false},  {1.0f, 0.0f, 26, true, true},  // MixLR: both everywhere
        {1.0f, 0.0f, 60, true, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message()
                     << "split " << r.split << " chords " << r.bass_chords << " note " << r.note);
        instrument organ;
        organ.set("Split", r.split);
        organ.set("BassChords", r.bass_chords);
        organ.note_on(r.note);
        const stereo s = organ.render(8192);
        EXPECT_EQ(!all_zero(s.r), r.r_sounds);
        EXPECT_EQ(!all_zero(s.l), r.l_sounds);
        if (r.split == 1.0f) {
            EXPECT_EQ(s.r, s.l);
        }
    }
}

TEST_F(Output, UndefinedOutputModeIsSilence) {
    for (int mode : {3, -1, 1000}) {
        SCOPED_TRACE(mode);
        instrument organ(44100, 256);
        organ.note_on(26);
        organ.note_on(60);
        organ.skip(2048);
        organ_set_output_mode(organ.o(), mode);
        std::vector<float> r(256, 1.0f), l(256, 1.0f);
        organ_process(organ.o(), r.data(), l.data(), 256);
        EXPECT_TRUE(all_zero(r));
        EXPECT_TRUE(all_zero(l));
        organ_set_output_mode(organ.o(), 2);  // and back
        organ.skip(256);
        EXPECT_FALSE(all_zero(organ.render(256).l));
    }
}

TEST_F(Output, ZeroGainsSilenceTheirSignalExactly) {
    struct row {
        const char* knob;
        int note;
    };
    for (const row& r : {row{"Volume", 60}, row{"Bass", 26}}) {
        SCOPED_TRACE(r.knob);
        instrument organ;
        organ.set("BassChords", 0.0f);
        organ.set(r.knob, 0.0f);
        organ.note_on(r.note);
        const stereo s = organ.render(8192);
        EXPECT_TRUE(all_zero(s.l));
        EXPECT_TRUE(all_zero(s.r));
    }
}

TEST_F(Output, NoteStartsAtItsFrame) {
    instrument organ(44100, 512);
    organ.skip(1024);
    organ.note_on(60, 100);
    const stereo s = organ.render(512);
    EXPECT_TRUE(all_zero(s.l, 0, 100));
    EXPECT_FALSE(all_zero(s.l, 100));
}

TEST_F(Output, AllStopsOffSilencesTheManualNotTheBass) {
    instrument organ;
    organ.set("Split", 0.0f);  // manual left, bass right
    organ.set("BassChords", 0.0f);
    organ.note_on(26);
    organ.note_on(60);
    const stereo before = organ.render(8192);
    ASSERT_GT(peak_abs(before.l, 4096), 0.0);
    organ.stops(false, false, false, false);
    organ.skip(1024);  // the contour filter's decay
    const stereo after = organ.render(8192);
    EXPECT_TRUE(all_zero(after.l));
    EXPECT_NEAR(peak_abs(after.r), peak_abs(before.r, 4096), 0.05 * peak_abs(before.r, 4096));
}

TEST_F(Output, MonoBassSoundsTheLowestKey) {
    auto play = [](std::initializer_list<int> notes, int release_after, int release_note) {
        instrument organ;
        organ.set("BassChords", 0.0f);  // the bass keys sound on the bass only
        for (int n : notes) organ.note_on(n);
        stereo s = organ.render(release_after);
        if (release_note >= 0) organ.note_off(release_note);
        organ.render(22050, &s);
        return s.l;
    };
    // 26 with 31 is 26 alone, sample for sample; releasing 26 hands the bass to 31.
    const std::vector<float> low = play({26}, 22050, -1);
    const std::vector<float> both = play({26, 31}, 22050, -1);
    EXPECT_EQ(both, low);
    const std::vector<float> handed = play({26, 31}, 22050, 26);
    const std::vector<float> high = play({31}, 22050, -1);
    // Once the bass filter has forgotten key 2 the outputs agree.
    const size_t from = 22050 + 17640;
    double diff = 0.0;
    for (size_t i = from; i < high.size(); ++i)
        diff = std::max(diff, static_cast<double>(std::abs(handed[i] - high[i])));
    EXPECT_LT(diff, 1e-3 * peak_abs(high, from));
    EXPECT_GT(peak_abs(high, from), 0.0);
}

TEST_F(Output, SilentStretchesKeepTheVibratoInStep) {
    // Both play the same manual note after two idle seconds; the second also holds a bass
    // note at Bass 0, so its path never rests. Their outputs agree sample for sample.
    auto play = [](bool busy) {
        instrument organ;
        organ.set("BassChords", 0.0f);
        organ.set("Bass", 0.0f);
        if (busy) organ.note_on(26);
        organ.skip(2 * 44100 + 77);
        organ.set("Vibrato", 1.0f);
        organ.note_on(60, 13);
        return organ.render(44100).l;
    };
    const std::vector<float> rested = play(false);
    EXPECT_GT(peak_abs(rested), 0.0);
    EXPECT_EQ(rested, play(true));
}

TEST_F(Output, FiltersRememberedAtRestSoundWhatTheyHeldOnceTheirStopOrRateReturns) {
    // Silent blocks remember that the filters rest. A stop switched off keeps its filter's
    // state, and so does a rate left for another: once the stop is on again, or the rate back,
    // that energy rings out of silence as it did before the answer was remembered; and a note
    // played since rings out its whole tail.
    struct scenario {
        const char* name;
        bool flute;                              // Flute on with the other stops
        std::function<void(instrument&)> leave;  // while the note sounds
        std::function<void(instrument&)> back;   // once everything else has rested
    };
    const scenario scenarios[] = {
        {"Flute off and on", true, [](instrument& organ) { organ.set("Flute", 0.0f); },
         [](instrument& organ) { organ.set("Flute", 1.0f); }},
        {"48000 Hz, 44100 Hz and back", false, [](instrument& organ) { organ.set_rate(44100); },
         [](instrument& organ) { organ.set_rate(48000); }},
        // Once a filter has run, the path must find it at rest again before resting: its tail
        // outlasts the vibrato's ring.
        {"a note again", true, [](instrument&) {},
         [](instrument& organ) {
             organ.note_on(67);
             organ.skip(2400);
             organ.note_off(67);
         }},
    };
    for (const scenario& c : scenarios) {
        SCOPED_TRACE(c.name);
        auto play = [&](bool memo, uint64_t* hits) {
            instrument organ(48000, 256);
            organ.get()->unmemoized_rest = !memo;
            // Bright's shelf takes half a minute to rest, the Flute some seconds at 44100 Hz.
            organ.stops(c.flute, false, true, true);
            organ.note_on(67);
            organ.skip(4800);
            c.leave(organ);
            organ.note_off(67);
            organ.skip(48000);  // the other filters and the vibrato's ring empty
            const uint64_t before = ostrel_fast_paths(organ.get()).rest_memo_hits;
            organ.skip(2560);
            *hits = ostrel_fast_paths(organ.get()).rest_memo_hits - before;
            c.back(organ);
            return organ.render(9600).l;
        };
        uint64_t memo_hits = 0, plain_hits = 0;
        const std::vector<float> memo = play(true, &memo_hits);
        const std::vector<float> plain = play(false, &plain_hits);
        EXPECT_EQ(memo_hits, 10u);  // every block of the rested stretch
        EXPECT_EQ(plain_hits, 0u);
        EXPECT_GT(peak_abs(plain), 0.0);
        EXPECT_EQ(memo, plain);
    }
}

TEST_F(Output, IdleBlocksAfterASilentOneSoundAsIfEachHadRunTheOutputPath) {
    // A block that nothing reaches after a silent one repeats it (idle_blocks) instead of
    // running the output path. What changes during such a stretch must reach the path as if
    // every block had run it: a knob turned, a stop switched on, the host resuming, a block of
    // another length; then a note, with the vibrato on, at block lengths that end the stretch
    // anywhere in its sweep.
    struct change {
        const char* name;
        std::function<void(instrument&)> during;
    };
    const change changes[] = {
        {"nothing", [](instrument&) {}},
        {"Volume", [](instrument& organ) { organ.set("Volume", 0.3f); }},
        {"Bass", [](instrument& organ) { organ.set("Bass", 0.9f); }},
        {"Contour", [](instrument& organ) { organ.set("Contour", 0.8f); }},
        {"Flute on", [](instrument& organ) { organ.set("Flute", 1.0f); }},
        {"a resume", [](instrument& organ) { organ_resume(organ.o()); }},
        {"a block of 5", [](instrument& organ) { organ.render(5, nullptr, 5); }},
    };
    auto play = [](const change& c, bool skipping, int block, uint64_t* idle) {
        instrument organ(44100, block);
        organ.get()->unskipped_idle = !skipping;
        organ.stops(true, false, true, true);  // Bright's shelf would take half a minute to rest
        organ.set("Vibrato", 1.0f);
        // Whole blocks only: a shorter one changes the block size, which the path takes.
        auto whole = [&](int frames) { return block * (1 + frames / block); };
        organ.note_on(60);
        organ.note_on(26);
        stereo s;
        organ.render(whole(4410), &s);
        organ.set("Flute", 0.0f);  // its filter keeps what it holds
        organ.note_off(60);
        organ.note_off(26);
        organ.render(whole(2 * 44100), &s);  // the other filters and the vibrato's ring empty
        c.during(organ);
        organ.render(whole(3000), &s);
        organ.note_on(67, block / 2);
        organ.note_on(29, block / 3);
        organ.render(8820, &s);
        *idle = ostrel_fast_paths(organ.get()).idle_blocks;
        return s;
    };
    for (const change& c : changes) {
        for (int block : {7, 64, 77, 301, 1000}) {
            SCOPED_TRACE(testing::Message() << c.name << ", blocks of " << block);
            uint64_t skipped = 0, unskipped = 0;
            const stereo fast = play(c, true, block, &skipped);
            const stereo plain = play(c, false, block, &unskipped);
            EXPECT_GT(skipped, 0u);
            EXPECT_EQ(unskipped, 0u);
            EXPECT_GT(peak_abs(plain.l) + peak_abs(plain.r), 0.0);
            EXPECT_EQ(fast.l, plain.l);
            EXPECT_EQ(fast.r, plain.r);
        }
    }
}

TEST_F(Output, VibratoSwitchedOnAfterALongOffStretchSoundsAsIfItHadRunThroughout) {
    // Off, the vibrato's ring is only fed; switched on, it must sound what running it frame
    // by frame all along would sound. Odd block lengths put the tail that the feed runs frame
    // by frame at every place in the block; a note starts and ends while it is off, and the
    // switch comes at many points of the sweep.
    auto play = [](bool fed, int block, uint64_t* feeds) {
        instrument organ(44100, block);
        organ.get()->unfed_vibrato = !fed;
        organ.set("Vibrato", 0.0f);
        organ.note_on(60);
        organ.note_on(64);
        stereo s;
        organ.render(3 * 44100 + 5, &s);
        organ.note_on(67, 0);
        organ.render(4410, &s);
        organ.note_off(64, 0);
        organ.render(2000, &s);
        organ.set("Vibrato", 1.0f);
        organ.render(22050, &s);
        // Then switched on at many points of its sweep (a cycle lasts 7350 frames).
        for (int k = 0; k < 24; ++k) {
            organ.set("Vibrato", 0.0f);
            organ.render(1500 + 613 * k, &s);
            organ.set("Vibrato", 1.0f);
            organ.render(300, &s);
        }
        *feeds = ostrel_fast_paths(organ.get()).vibrato_feeds;
        return s;
    };
    for (int block : {1, 7, 19, 20, 21, 45, 77, 301, 1000}) {
        SCOPED_TRACE(block);
        uint64_t fed_feeds = 0, unfed_feeds = 0;
        const stereo fed = play(true, block, &fed_feeds);
        const stereo unfed = play(false, block, &unfed_feeds);
        EXPECT_GT(fed_feeds, 0u);
        EXPECT_EQ(unfed_feeds, 0u);
        EXPECT_GT(peak_abs(fed.l), 0.0);
        EXPECT_EQ(fed.l, unfed.l);
        EXPECT_EQ(fed.r, unfed.r);
    }
}

TEST_F(Output, FusedFilterPassEqualsTheFilterModule) {
    // Every combination of stops in turn, Contour moving, bass and manual together: the
    // instrument's one-pass filter stage and the filter module's block loops agree exactly.
    // Block lengths with every remainder of four, and long ones.
    auto play = [](bool reference, int block) {
        instrument organ(44100, block);
        organ.get()->reference_filters = reference;
        organ.set("Split", 0.0f);
        organ.note_on(26);
        organ.note_on(55);
        organ.note_on(67);
        stereo s;
        for (int mask = 15; mask >= 0; --mask) {
            organ.stops(mask & 1, mask & 2, mask & 4, mask & 8);
            organ.set("Contour", static_cast<float>(mask) / 15.0f);
            organ.render(1000, &s);
        }
        return s;
    };
    for (int block : {256, 1, 3, 6, 9, 127}) {
        SCOPED_TRACE(block);
        const stereo fused = play(false, block);
        const stereo reference = play(true, block);
        EXPECT_GT(peak_abs(fused.l), 0.0);
        EXPECT_EQ(fused.l, reference.l);
        EXPECT_EQ(fused.r, reference.r);
    }
}

TEST_F(Output, SteadyBlocksSoundAsRenderedKeyByKey) {
    // A held chord makes steady blocks, whose registrations are remembered and replayed. Each
    // step changes something the remembered sums depend on (keys, BassChords, the rate, a
    // stretch without a bank, the block length, a resume, a panic) or that they must not hide
    // (stops, vibrato), then holds long enough to be steady again; the output equals rendering
    // every key every block.
    auto play = [](bool uncached, bool* replayed) {
        instrument organ(44100, 128);
        organ.get()->uncached_steady = uncached;
        organ.set("Vibrato", 1.0f);
        stereo s;
        auto hold = [&](int frames, int block = 0) {
            organ.render(frames, &s, block);
            *replayed = *replayed || organ.get()->steady_manual.valid;
        };
        for (int note : {26, 31, 48, 55, 60, 64, 67}) organ.note_on(note);
        hold(2000);
        organ.note_off(55, 17);  // released and struck again within one block
        organ.note_on(55, 90);
        hold(2000);
        organ.note_off(64);
        hold(3000);  // the release ends inside a steady stretch
        // Whole blocks from here, so that nothing but the switch tells the remembered sums of
        // the bass-chord keys (26, 31) from the ones to play.
        hold(1024);
        organ.set("BassChords", 0.0f);
        hold(1024);
        organ.set("BassChords", 1.0f);
        hold(1024);
        organ.stops(true, false, true, false);
        organ.set("Vibrato", 0.0f);
        hold(1000);
        organ.set_rate(48000);
        hold(2000);
        // A key struck and held where no bank sounds (a rate not served), then a served rate
        // again, in whole blocks (a partial one would end the remembered sums anyway): the sums
        // taken in the silent stretch hold nothing and must not be replayed.
        organ.set_rate(32000);
        organ.note_on(43);
        hold(24 * 128);
        organ.set_rate(48000);
        hold(2000);
        hold(2000, 100);  // another block length
        hold(1000, 128);
        organ.note_on(72, 5);
        hold(1000);
        organ_resume(organ.o());
        for (int note : {24, 60, 67}) organ.note_on(note);
        hold(1000);
        organ_panic(organ.o());
        organ.note_on(40);
        hold(1000);
        return s;
    };
    bool replayed = false, never = false;
    const stereo cached = play(false, &replayed);
    const stereo keys = play(true, &never);
    EXPECT_TRUE(replayed);
    EXPECT_FALSE(never);
    EXPECT_GT(peak_abs(cached.l), 0.0);
    EXPECT_EQ(cached.l, keys.l);
    EXPECT_EQ(cached.r, keys.r);
}

// Contour turned again while its glide is under way, in blocks shorter than the glide: the new
// glide starts from the coefficients the old one had reached, so no block end finds them moved
// further than a block's worth of either glide's steps, and they land on the last design.
TEST_F(Output, ContourTurnedDuringItsGlideGlidesOnFromWhereItStands) {
    constexpr int kBlock = 32;  // the glide lasts 5 ms: 221 frames at 44100 Hz
    instrument organ(44100, kBlock);
    organ.note_on(60);
    organ.set("Contour", 0.0f);
    organ.skip(4096);
    const ostrel* inst = organ.get();
    const filter* contour = organ.o()->p_filters[4].get();
    // The coefficient a1 the contour sections run with now.
    auto a1 = [&] {
        return inst->contour_glide.left > 0 ? inst->contour_glide.a1 : contour->a_coeffs[1];
    };
    const float start = a1();
    organ.set("Contour", 1.0f);
    organ.skip(kBlock);
    ASSERT_GT(inst->contour_glide.left, 0u);
    const float first_step = std::fabs(inst->contour_glide.step_a1);
    std::vector<float> path = {start, a1()};
    for (int b = 0; b < 3; ++b) {
        organ.skip(kBlock);
        path.push_back(a1());
    }
    ASSERT_GT(inst->contour_glide.left, 2u * kBlock) << "still gliding when turned again";
    organ.set("Contour", 0.5f);
    organ.skip(kBlock);
    const float second_step = std::fabs(inst->contour_glide.step_a1);
    path.push_back(a1());
    for (int b = 0; b < 10; ++b) {
        organ.skip(kBlock);
        path.push_back(a1());
    }
    EXPECT_EQ(inst->contour_glide.left, 0u);
    EXPECT_EQ(path.back(), contour->a_coeffs[1]);
    const float largest = kBlock * std::max(first_step, second_step) * 1.001f;
    for (size_t i = 1; i < path.size(); ++i)
        EXPECT_LE(std::fabs(path[i] - path[i - 1]), largest) << "block " << i;
}

// A lower bass key struck in the middle of a block under a higher one that sounds: the bass
// passes to it at that very frame, exactly as when every frame is a block of its own.
TEST_F(Output, ALowerBassKeyTakesOverMidBlockAsInOneFrameBlocks) {
    auto play = [](int block) {
        instrument organ(44100, block);
        organ.set("Split", 0.0f);  // the bass alone on the host's first output
        organ.set("BassChords", 0.0f);
        const int higher_at = 40, lower_at = 1000 + 137, released_at = 2000 + 300;
        std::vector<float> out;
        for (int done = 0; done < 4096; done += block) {
            auto at = [&](int frame) { return frame >= done && frame < done + block; };
            if (at(higher_at)) organ.note_on(31, higher_at - done);
            if (at(lower_at)) organ.note_on(26, lower_at - done);
            if (at(released_at)) organ.note_off(26, released_at - done);
            stereo s;
            organ.render(block, &s);
            out.insert(out.end(), s.r.begin(), s.r.end());
        }
        return out;
    };
    const std::vector<float> framewise = play(1);
    EXPECT_GT(peak_abs(framewise), 0.0);
    for (int block : {256, 1024, 4096}) {
        SCOPED_TRACE(block);
        EXPECT_EQ(play(block), framewise);
    }
}

// Events at absolute frames, rendered in blocks of the given lengths (cycled).
std::vector<float> render_scheduled(const std::vector<int>& block_lengths, int frames) {
    struct event {
        int frame;
        uint8_t status, note;
    };
    const event events[] = {{100, 0x90, 60},  {700, 0x90, 26},  {1500, 0x90, 64},
                            {2900, 0x80, 60}, {3000, 0x80, 26}, {3333, 0x90, 31}};
    instrument organ(44100, 0);
    organ.set("Vibrato", 1.0f);
    std::vector<float> out;
    size_t next = 0;
    int done = 0;
    for (size_t b = 0; done < frames; ++b) {
        const int n = std::min(block_lengths[b % block_lengths.size()], frames - done);
        for (; next < 6 && events[next].frame < done + n; ++next)
            organ.midi(events[next].status, events[next].note, 100, events[next].frame - done);
        std::vector<float> r(static_cast<size_t>(n)), l(static_cast<size_t>(n));
        organ_process(organ.o(), r.data(), l.data(), n);
        out.insert(out.end(), l.begin(), l.end());
        done += n;
    }
    return out;
}

TEST_F(Output, BlockLengthsDoNotChangeTheSound) {
    const int frames = 6000;
    const std::vector<float> whole = render_scheduled({512}, frames);
    ASSERT_GT(peak_abs(whole), 0.0);
    for (const std::vector<int>& lengths :
         std::vector<std::vector<int>>{{128}, {100}, {1, 511, 64, 37, 1024}}) {
        SCOPED_TRACE(lengths.size());
        const std::vector<float> split = render_scheduled(lengths, frames);
        ASSERT_EQ(split.size(), whole.size());
        double diff = 0.0;
        for (size_t i = 0; i < whole.size(); ++i)
            diff = std::max(diff, static_cast<double>(std::abs(split[i] - whole[i])));
        EXPECT_LT(diff, 1e-5 * peak_abs(whole));
    }
}

TEST_F(Output, InstancesSideBySideSoundAsAlone) {
    // Two differently played and set instances, at different rates, rendered interleaved block
    // by block, against each rendered on its own.
    struct player {
        std::unique_ptr<instrument> organ;
        std::function<void(instrument&, int block)> play;
        stereo out;
    };
    auto make = [](int which) {
        player p;
        if (which == 0) {
            p.organ = std::make_unique<instrument>(44100, 256);
            p.organ->set("Vibrato", 1.0f);
            p.organ->set("Contour", 0.8f);
            p.organ->set("Split", 0.25f);
            p.organ->set("Volume", 0.7f);
            p.play = [](instrument& o, int block) {
                if (block == 0) o.note_on(48, 10);
                if (block == 3) o.note_on(55, 200);
                if (block == 9) o.note_off(48, 5);
            };
        } else {
            p.organ = std::make_unique<instrument>(48000, 256);
            p.organ->set("BassChords", 0.0f);
            p.organ->set("Mellow", 0.0f);
            p.organ->set("Bass", 0.9f);
            p.play = [](instrument& o, int block) {
                if (block == 1) {
                    o.note_on(26, 40);
                    o.note_on(60, 41);
                }
                if (block == 5) o.note_on(64, 255);
                if (block == 6) organ_set_output_mode(o.o(), 1);
                if (block == 12) organ_panic(o.o());
            };
        }
        return p;
    };
    const int blocks = 40;
    stereo alone[2];
    for (int i = 0; i < 2; ++i) {  // each while the other does not exist
        player p = make(i);
        for (int b = 0; b < blocks; ++b) {
            p.play(*p.organ, b);
            p.organ->render(256, &p.out);
        }
        alone[i] = p.out;
    }
    player together[2] = {make(0), make(1)};
    for (int b = 0; b < blocks; ++b)
        for (player& p : together) {
            p.play(*p.organ, b);
            p.organ->render(256, &p.out);
        }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(peak_abs(alone[i].l) + peak_abs(alone[i].r), 0.0);
        EXPECT_EQ(together[i].out.l, alone[i].l);
        EXPECT_EQ(together[i].out.r, alone[i].r);
    }
}

}  // namespace
