// The fast paths prove that they ran. Each computes exactly what its plain path computes, so a
// fast path that silently stopped serving would leave every sound test green and only cost
// time; here one seeded random script of notes, knob moves and switches, rendered in random
// block splits with holds of steady blocks among them, is played with each fast path allowed
// and forbidden: the outputs must agree bit for bit, and the allowed path must have served.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/cpu.h"
#include "instrument_fixture.h"
#include "tonegenerator/tonegenerator.h"

using ostrel_test::instrument;
using ostrel_test::stereo;

namespace {

// The processor features a path is served under.
enum class needs { nothing, avx, avx512 };

struct fast_path {
    const char* name;
    needs requires_cpu;  // served only where the processor and the system run it
    void (*forbid)(ostrel* inst);
    uint64_t (*served)(const ostrel_fast_path_counts& counts);
    // Both plays: a wider path that would serve in this one's place is turned off, or the
    // shortest call this one serves lowered to any.
    void (*narrow)(ostrel* inst) = nullptr;
    // A switch the path serves only while it is on: both plays start with it on, and the
    // script's moves of it switch it on.
    const char* kept_on = nullptr;
};

const fast_path kPaths[] = {
    {"fused filter pass", needs::nothing, [](ostrel* inst) { inst->reference_filters = true; },
     [](const ostrel_fast_path_counts& c) { return c.fused_filter_blocks; }},
    {"steady replay", needs::nothing, [](ostrel* inst) { inst->uncached_steady = true; },
     [](const ostrel_fast_path_counts& c) { return c.steady_replays; }},
    {"vibrato feed", needs::nothing, [](ostrel* inst) { inst->unfed_vibrato = true; },
     [](const ostrel_fast_path_counts& c) { return c.vibrato_feeds; }},
    {"vibrato runs", needs::nothing, [](ostrel* inst) { inst->p_vibrato->frame_by_frame = true; },
     [](const ostrel_fast_path_counts& c) { return c.vibrato_runs; },
     [](ostrel* inst) {
         inst->p_vibrato->run_min_frames = 1;
         inst->unfused_vibrato = true;
     }},
    {"vibrato inside the filter pass", needs::nothing,
     [](ostrel* inst) { inst->unfused_vibrato = true; },
     [](const ostrel_fast_path_counts& c) { return c.fused_vibrato_blocks; }, nullptr, "Vibrato"},
    {"vibrato fed inside the filter pass", needs::avx,
     [](ostrel* inst) { inst->unfused_vibrato = true; },
     [](const ostrel_fast_path_counts& c) { return c.fused_feed_blocks; }},
    {"steady bass replay", needs::nothing, [](ostrel* inst) { inst->uncached_steady = true; },
     [](const ostrel_fast_path_counts& c) { return c.steady_bass_replays; }},
    {"kept held voices", needs::nothing, [](ostrel* inst) { inst->p_tg->keep_held_plans = false; },
     [](const ostrel_fast_path_counts& c) { return c.held_replays; }},
    {"kept sustained list", needs::nothing, [](ostrel* inst) { inst->p_tg->keep_lists = false; },
     [](const ostrel_fast_path_counts& c) { return c.kept_lists; }},
    {"AVX mixing", needs::avx, [](ostrel* inst) { inst->p_tg->mix_avx = false; },
     [](const ostrel_fast_path_counts& c) { return c.avx_mixes; },
     [](ostrel* inst) { inst->p_tg->mix_avx512 = false; }},
    {"AVX-512 mixing", needs::avx512, [](ostrel* inst) { inst->p_tg->mix_avx512 = false; },
     [](const ostrel_fast_path_counts& c) { return c.avx512_mixes; },
     [](ostrel* inst) { tonegenerator_allow_avx512(inst->p_tg); }},
    {"AVX filter pass", needs::avx, [](ostrel* inst) { inst->filter_avx = false; },
     [](const ostrel_fast_path_counts& c) { return c.avx_filter_blocks; }},
    {"AVX bank", needs::avx, [](ostrel* inst) { inst->bank_avx_allowed = false; },
     [](const ostrel_fast_path_counts& c) { return c.avx_banks; }},
};

void PrintTo(const fast_path& path, std::ostream* os) {
    *os << path.name;
}

const char* const kKnobs[] = {"Volume", "Bass", "Contour"};
const char* const kSwitches[] = {"Flute",   "Bright",     "Brass", "Mellow",
                                 "Vibrato", "BassChords", "Split"};

// Plays the script of `seed`: steps of a few events at frames inside the step's first block,
// then a stretch rendered either in blocks of one length (where held keys make steady blocks)
// or in blocks of random lengths. Returns both outputs and what the fast paths served.
stereo play(uint32_t seed, const fast_path* path, bool forbidden, ostrel_fast_path_counts* counts) {
    instrument organ(0, 256);  // the rate once the path is chosen: the bank is built with it
    if (path->narrow != nullptr) path->narrow(organ.get());
    if (forbidden) path->forbid(organ.get());
    organ.set_rate(44100);
    if (path->kept_on != nullptr) organ.set(path->kept_on, 1.0f);
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    std::vector<int> held;
    stereo out;
    for (int step = 0; step < 60; ++step) {
        const bool steady = pick(3) != 0;
        const int block = steady ? 64 << pick(4) : 1 + pick(700);
        const int events = pick(4);
        for (int e = 0; e < events; ++e) {
            const int frame = pick(block);
            switch (pick(5)) {
                case 0:
                case 1: {
                    const int note = 24 + pick(49);
                    organ.note_on(note, frame);
                    held.push_back(note);
                    break;
                }
                case 2:
                    if (!held.empty()) {
                        const size_t k = static_cast<size_t>(pick(static_cast<int>(held.size())));
                        organ.note_off(held[k], frame);
                        held.erase(held.begin() + static_cast<std::ptrdiff_t>(k));
                    }
                    break;
                case 3:
                    organ.set(kKnobs[pick(3)], static_cast<float>(pick(101)) / 100.0f);
                    break;
                default: {
                    const char* name = kSwitches[pick(7)];
                    const bool kept =
                        path->kept_on != nullptr && std::string(name) == path->kept_on;
                    organ.set(name, pick(2) || kept ? 1.0f : 0.0f);
                    break;
                }
            }
        }
        const int frames = steady ? block * (4 + pick(20)) : 200 + pick(3000);
        for (int done = 0; done < frames;) {
            const int n = steady ? block : std::min(frames - done, 1 + pick(700));
            organ.render(n, &out, n);
            done += n;
        }
    }
    *counts = ostrel_fast_paths(organ.get());
    return out;
}

class FastPath : public ::testing::TestWithParam<fast_path> {
  protected:
    test_support::ScopedTempCwd cwd_;
};

TEST_P(FastPath, ServesAndSoundsAsThePlainPath) {
    const fast_path& path = GetParam();
    if (path.requires_cpu == needs::avx && !cpu_has_avx())
        GTEST_SKIP() << path.name << ": this processor or system does not run AVX";
    if (path.requires_cpu == needs::avx512 && !tonegenerator_runs_avx512())
        GTEST_SKIP()
            << path.name
            << ": this processor or system does not run AVX-512F, or this build (32-bit or "
               "Windows) has no such kernel";
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << path.name << ", seed " << seed);
        ostrel_fast_path_counts allowed_counts, forbidden_counts;
        const stereo allowed = play(seed, &path, false, &allowed_counts);
        const stereo forbidden = play(seed, &path, true, &forbidden_counts);
        EXPECT_GT(path.served(allowed_counts), 0u);
        EXPECT_EQ(path.served(forbidden_counts), 0u);
        EXPECT_GT(ostrel_test::peak_abs(allowed.l) + ostrel_test::peak_abs(allowed.r), 0.0);
        EXPECT_EQ(allowed.l, forbidden.l);
        EXPECT_EQ(allowed.r, forbidden.r);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, FastPath, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<fast_path>& param) {
                             std::string name;
                             for (const char* c = param.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

}  // namespace
