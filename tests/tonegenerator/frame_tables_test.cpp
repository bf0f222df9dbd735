// The whole-multiple path: tables at eight times the host rate are read from frame tables,
// held oscillators in groups, the others through their weight buffers or directly.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/cpu.h"
#include "tonegenerator/tonegenerator.h"

namespace {

// Host rate 1000 Hz, tables at 8000 Hz: frame m reads sample (8 m) mod N exactly. Oscillator i
// holds N = 9 + 2 i samples of s[k] = k + 0.01 i (some N share a factor with 8, some not).
constexpr int FS = 1000;
constexpr uint32_t TABLE_RATE = 8000;

int length_of(int i) {
    return 9 + 2 * i;
}

oscillators_bank* integer_bank(void*, int) {
    oscillators_bank* bank = new oscillators_bank;
    bank->nb_oscs = OSTREL_NB_OSCS;
    bank->name = "integer";
    for (int i = 0; i < OSTREL_NB_OSCS; ++i) {
        oscillator_ptr o = std::make_unique<oscillator>();
        o->wav = std::make_unique<wave>();
        o->wav->sample_long = length_of(i);
        for (int k = 0; k < length_of(i); ++k) o->wav->samples.push_back(k + 0.01f * i);
        o->number = static_cast<uint32_t>(i);
        o->sample_rate = TABLE_RATE;
        bank->oscs.push_back(std::move(o));
    }
    return bank;
}

double sample_at(int i, uint64_t frame) {
    return static_cast<double>((8 * frame) % static_cast<uint64_t>(length_of(i))) + 0.01 * i;
}

TEST(ToneGeneratorFrameTables, HeldPartAndDirectVoicesReadTheirExactSamples) {
    tonegenerator_ptr tg(tonegenerator_create("ORGAN TG"));
    tg->get_bank = integer_bank;
    tonegenerator_set_sampling_rate(tg.get(), FS);
    const int block = 100;
    tonegenerator_set_block_size(tg.get(), block);
    // Six held oscillators (a group of four and two more), one held and also fading in, one
    // rendered straight into the buffer; blocks with a jump of the frame counter between them.
    const uint32_t held[6] = {12, 13, 20, 33, 47, 60};
    const float conductance[6] = {0.5f, 0.25f, 1.0f, 0.125f, 2.0f, 0.75f};
    std::vector<float> fade(block);
    for (int j = 0; j < block; ++j) fade[size_t(j)] = j / 100.0f;
    // The last two blocks start just below 2^32 frames (crossing it) and just past it: the
    // phase runs on.
    const uint64_t starts[] = {0, 100, 200, 7777, 7877, 4294967246u, 4294967346u};
    for (uint64_t start : starts) {
        SCOPED_TRACE(start);
        tg->global_phase_index = start;
        tone_generator_add_sustained_oscillators(tg.get(), held, conductance, 6);
        tone_generator_add_sustained_oscillator(tg.get(), 13, 0.125f);  // sums with the above
        tone_generator_add_sustained_oscillator(tg.get(), 30, 1.0f);
        tone_generator_add_non_sustained_oscillator(tg.get(), 30, 0, block, fade.data(), 1.0f);
        std::vector<float> out(block, 0.0f), direct(block, 0.0f);
        tone_generator_next(tg.get(), out.data(), 12, 60);
        tonegenerator_process(tg.get(), 5, direct.data(), 10, 50, nullptr, 2.0f);
        tonegenerator_reset_sustain(tg.get());
        for (int j = 0; j < block; ++j) {
            const uint64_t frame = start + static_cast<uint64_t>(j);
            double want = 0.5 * sample_at(12, frame) + 0.375 * sample_at(13, frame) +
                          sample_at(20, frame) + 0.125 * sample_at(33, frame) +
                          2.0 * sample_at(47, frame) + 0.75 * sample_at(60, frame) +
                          (1.0 + j / 100.0) * sample_at(30, frame);
            ASSERT_NEAR(out[size_t(j)], want, 1e-4 * want) << j;
            const double want_direct = (j >= 10 && j < 60) ? 2.0 * sample_at(5, frame) : 0.0;
            ASSERT_NEAR(direct[size_t(j)], want_direct, 1e-5) << j;
        }
    }
}

// Each faster way of mixing held oscillators gives the plain one's sums bit for bit: the plain
// one is the 128-bit kernel with every voice looked up in every block. Twelve held oscillators
// (a group of eight, one of four), in blocks that follow on (where the kept voices serve), after
// a jump of the frame counter and with one weight changed (where they must not), in two ranges
// and, in the last blocks, a third call overlapping them.
struct mixing_way {
    const char* name;
    bool needs_avx;
    bool needs_avx512;
    void (*set)(tonegenerator* tg);
    uint64_t (*served)(const tonegenerator* tg);
};

const mixing_way kWays[] = {
    {"AVX", true, false,
     [](tonegenerator* tg) {
         tg->mix_avx512 = false;
         tg->keep_held_plans = false;
     },
     [](const tonegenerator* tg) { return tg->avx_mixes; }},
    {"AVX512", true, true, [](tonegenerator* tg) { tg->keep_held_plans = false; },
     [](const tonegenerator* tg) { return tg->avx512_mixes; }},
    {"KeptVoices", false, false, [](tonegenerator* tg) { tg->mix_avx = false; },
     [](const tonegenerator* tg) { return tg->held_replays; }},
};

void PrintTo(const mixing_way& way, std::ostream* os) {
    *os << way.name;
}

class ToneGeneratorMixing : public ::testing::TestWithParam<mixing_way> {};

TEST_P(ToneGeneratorMixing, MatchesThePlainMixingBitForBit) {
    const mixing_way& way = GetParam();
    tonegenerator_ptr fast(tonegenerator_create("ORGAN TG"));
    EXPECT_EQ(fast->mix_avx, cpu_has_avx());
    EXPECT_FALSE(fast->mix_avx512);  // asked for, not taken by itself
    if (way.needs_avx && !fast->mix_avx)
        GTEST_SKIP() << "this processor or system does not run AVX";
    if (way.needs_avx512) {
        const bool runs = tonegenerator_runs_avx512();
        EXPECT_EQ(tonegenerator_allow_avx512(fast.get()), runs);
        if (!runs)
            GTEST_SKIP() << "this processor or system does not run AVX-512F, or this build "
                            "(32-bit or Windows) has no such kernel";
    }
    way.set(fast.get());
    tonegenerator_ptr plain(tonegenerator_create("ORGAN TG"));
    plain->mix_avx = false;
    plain->keep_held_plans = false;
    const uint32_t held[12] = {41, 42, 44, 45, 47, 49, 50, 52, 54, 56, 58, 60};  // N 91..129
    float conductance[12] = {0.5f,  0.25f, 1.0f,   0.125f, 2.0f, 0.75f,
                             0.33f, 0.66f, 0.015f, 1.5f,   0.2f, 0.9f};
    std::vector<float> out[2];
    int k = 0;
    for (tonegenerator* tg : {fast.get(), plain.get()}) {
        tg->get_bank = integer_bank;
        tonegenerator_set_sampling_rate(tg, FS);
        // The last blocks are longer than a table's overhang: their runs end at table ends.
        for (int b = 0; b < 12; ++b) {
            const int frames = b < 9 ? 123 : 700;
            if (b == 0 || b == 9) tonegenerator_set_block_size(tg, frames);
            if (b == 4) tg->global_phase_index += 1000;
            conductance[3] = b == 6 ? 0.375f : 0.125f;
            tone_generator_add_sustained_oscillators(tg, held, conductance, 12);
            // Two ranges, then one overlapping both (which mixes their voices again).
            std::vector<float> block(size_t(frames), 0.0f), again(size_t(frames), 0.0f);
            tone_generator_next(tg, block.data(), 0, 48);
            tone_generator_next(tg, block.data(), 49, 60);
            if (b == 7 || b == 8) tone_generator_next(tg, again.data(), 40, 60);
            tonegenerator_reset_sustain(tg);
            tonegenerator_advance(tg, frames);
            out[k].insert(out[k].end(), block.begin(), block.end());
            out[k].insert(out[k].end(), again.begin(), again.end());
        }
        ++k;
    }
    EXPECT_GT(way.served(fast.get()), 0u);
    EXPECT_EQ(way.served(plain.get()), 0u);
    EXPECT_EQ(out[0], out[1]);
}

INSTANTIATE_TEST_SUITE_P(Ways, ToneGeneratorMixing, ::testing::ValuesIn(kWays),
                         [](const ::testing::TestParamInfo<mixing_way>& param) {
                             return std::string(param.param.name);
                         });

// A list copied onto the empty lists leaves them as adding its voices one by one does; so does
// one that a copy cannot serve (a voice out of range or twice, lists not empty), which is
// added. A voice added afterwards finds its entry either way.
TEST(ToneGeneratorFrameTables, SetSustainedListsAsAddingDoes) {
    const struct {
        const char* name;
        std::vector<uint32_t> osc;
        std::vector<float> conductance;
        bool first_one_added;  // the lists hold oscillator 12 before
    } cases[] = {
        {"distinct", {40, 12, 7, 60}, {0.5f, -0.0f, 2.0f, 0.25f}, false},
        {"twice", {40, 12, 40, 60}, {0.5f, 1.0f, 2.0f, 0.25f}, false},
        {"out of range", {40, 12, 5000, 60}, {0.5f, 1.0f, 2.0f, 0.25f}, false},
        {"lists not empty", {40, 12, 7, 60}, {0.5f, 1.0f, 2.0f, 0.25f}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tonegenerator_ptr set(tonegenerator_create("SET")), added(tonegenerator_create("ADD"));
        for (tonegenerator* tg : {set.get(), added.get()}) {
            tg->get_bank = integer_bank;
            tonegenerator_set_sampling_rate(tg, FS);
            tonegenerator_set_block_size(tg, 64);
            if (c.first_one_added) tone_generator_add_sustained_oscillator(tg, 12, 0.125f);
        }
        const uint32_t n = static_cast<uint32_t>(c.osc.size());
        tone_generator_set_sustained_oscillators(set.get(), c.osc.data(), c.conductance.data(), n);
        tone_generator_add_sustained_oscillators(added.get(), c.osc.data(), c.conductance.data(),
                                                 n);
        std::vector<std::vector<int32_t>> lists;
        std::vector<std::vector<uint32_t>> bits;
        for (tonegenerator* tg : {set.get(), added.get()}) {
            tone_generator_add_sustained_oscillator(tg, 60, 1.0f);  // found, and summed
            const int32_t* oscs = nullptr;
            const float* cond = nullptr;
            const int32_t count = tonegenerator_sustained(tg, &oscs, &cond);
            ASSERT_GT(count, 0);
            lists.emplace_back(oscs, oscs + count);
            std::vector<uint32_t> b(static_cast<size_t>(count));
            std::memcpy(b.data(), cond, sizeof(float) * b.size());
            bits.push_back(b);
            tonegenerator_reset_sustain(tg);
            EXPECT_TRUE(tonegenerator_lists_empty(tg));
        }
        EXPECT_EQ(lists[0], lists[1]);
        EXPECT_EQ(bits[0], bits[1]);
    }
}

// A list registered again under its tag, taken back from where the last block left it, leaves
// the lists and the mixing as registering it afresh does: with a voice registered after it
// (the same, another weight, none), one summed into its entries, another tagged list between,
// a block that registers nothing, a rate change and a block that does not follow on.
TEST(ToneGeneratorFrameTables, TaggedListsTakenBackSoundAsRegisteredAfresh) {
    const uint32_t a_osc[5] = {40, 12, 33, 60, 21};
    const float a_cond[5] = {0.5f, 0.25f, 2.0f, 0.125f, 1.0f};
    const uint32_t b_osc[3] = {13, 40, 59};
    const float b_cond[3] = {1.5f, 0.75f, 0.5f};
    struct step {
        char list;    // 'A', 'B' or '-' (nothing registered)
        int32_t osc;  // registered after it, -1: none
        float weight;
        bool new_rate;  // the rate announced again before the block
        bool jump;      // the frame counter moves on by more than the block
    };
    const step steps[] = {
        {'A', 5, 1.0f, false, false},   {'A', 5, 1.0f, false, false},
        {'A', 5, 1.0f, false, false},   {'A', 5, 0.5f, false, false},
        {'A', -1, 0.0f, false, false},  {'A', 7, 1.0f, false, false},
        {'A', 40, 0.25f, false, false}, {'A', 5, 1.0f, false, false},
        {'A', 5, 1.0f, false, false},   {'B', 5, 1.0f, false, false},
        {'A', 5, 1.0f, false, false},   {'-', -1, 0.0f, false, false},
        {'A', 5, 1.0f, false, false},   {'A', 5, 1.0f, true, false},
        {'A', 5, 1.0f, false, false},   {'A', 5, 1.0f, false, true},
        {'A', 5, 1.0f, false, false},
    };
    tonegenerator_ptr kept(tonegenerator_create("KEPT")), plain(tonegenerator_create("PLAIN"));
    plain->keep_lists = false;
    std::vector<float> out[2];
    std::vector<std::vector<uint32_t>> lists[2];
    int k = 0;
    for (tonegenerator* tg : {kept.get(), plain.get()}) {
        tg->get_bank = integer_bank;
        tonegenerator_set_sampling_rate(tg, FS);
        tonegenerator_set_block_size(tg, 64);
        const uint64_t a_tag = tonegenerator_new_list_tag(tg);
        const uint64_t b_tag = tonegenerator_new_list_tag(tg);
        for (const step& s : steps) {
            if (s.new_rate) tonegenerator_set_sampling_rate(tg, FS);
            if (s.jump) tg->global_phase_index += 1000;
            if (s.list == 'A')
                tone_generator_set_tagged_sustained_oscillators(tg, a_osc, a_cond, 5, a_tag);
            if (s.list == 'B')
                tone_generator_set_tagged_sustained_oscillators(tg, b_osc, b_cond, 3, b_tag);
            if (s.osc >= 0) tone_generator_add_sustained_oscillator(tg, uint32_t(s.osc), s.weight);
            const int32_t* oscs = nullptr;
            const float* cond = nullptr;
            const int32_t count = tonegenerator_sustained(tg, &oscs, &cond);
            std::vector<uint32_t> list(oscs, oscs + count);
            for (int32_t j = 0; j < count; ++j) {
                uint32_t bits;
                std::memcpy(&bits, cond + j, sizeof bits);
                list.push_back(bits);
            }
            lists[k].push_back(list);
            std::vector<float> block(64, 0.0f);
            tone_generator_next(tg, block.data(), 12, 60);
            tone_generator_next(tg, block.data(), 0, 11);
            tonegenerator_reset_sustain(tg);
            tonegenerator_advance(tg, 64);
            out[k].insert(out[k].end(), block.begin(), block.end());
        }
        ++k;
    }
    EXPECT_GT(kept->kept_list_replays, 0u);
    EXPECT_EQ(plain->kept_list_replays, 0u);
    EXPECT_GT(kept->held_replays, 0u);
    EXPECT_EQ(lists[0], lists[1]);
    EXPECT_EQ(out[0], out[1]);
}

}  // namespace
