#include "keybed/keybed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

struct Call {
    uint32_t key;
    char state;
    uint32_t frame_index;
    uint32_t phase;
    uint32_t len;
};

// Records every render call, checks the render-callback contract, and accumulates each key's
// gain on an absolute frame axis (keybed global_index + frame), so renders with different
// block splits can be compared frame by frame.
struct Recorder {
    std::vector<Call> calls;
    std::vector<std::vector<float>> gain;  // [key][absolute frame]
    std::vector<std::vector<int>> hits;
    int contract_violations = 0;

    Recorder(int nb_keys, int nb_frames)
        : gain(nb_keys, std::vector<float>(nb_frames, 0.0f)),
          hits(nb_keys, std::vector<int>(nb_frames, 0)) {}
};

void record(playing_key* key, uint32_t len) {
    keybed* kb = key->p_keybed;
    auto* rec = static_cast<Recorder*>(kb->user);
    rec->calls.push_back({key->index, key->key_state, key->frame_index, key->phase, len});
    if (key->frame_index + len > static_cast<uint32_t>(kb->block_size)) {
        ++rec->contract_violations;
        return;
    }
    const envelope* env = key->key_state == 'A'   ? key->p_env_attack
                          : key->key_state == 'R' ? key->p_env_release
                                                  : nullptr;
    if (env != nullptr && key->phase + len > env->p_env_buffer.size()) {
        ++rec->contract_violations;
        return;
    }
    for (uint32_t i = 0; i < len; ++i) {
        const size_t at = kb->global_index + key->frame_index + i;
        if (at >= rec->gain[key->index].size()) continue;
        rec->gain[key->index][at] += env != nullptr ? env->p_env_buffer[key->phase + i] : 1.0f;
        ++rec->hits[key->index][at];
    }
}

struct Event {
    int frame;  // absolute
    uint8_t status, data1, data2;
};

struct KeybedFixture : ::testing::Test {
    static constexpr int kFrames = 2048;
    keybed* kb = keybed_create(49, 24, "MANUAL");
    Recorder rec{49, kFrames};
    KeybedFixture() {
        kb->user = &rec;
        kb->keybed_callback = record;
        keybed_set_sampling_rate(kb, 44100);  // 3 ms: 132-entry tables
    }
    ~KeybedFixture() override { keybed_free(kb); }

    // Plays `events` through blocks of the given lengths, as the engine delivers them: block
    // length set, the block's events at their frames, then the step.
    void play(const std::vector<Event>& events, const std::vector<int>& blocks) {
        int start = 0;
        for (int n : blocks) {
            keybed_set_block_size(kb, n);
            for (const Event& e : events) {
                if (e.frame >= start && e.frame < start + n) {
                    const uint8_t data[3] = {e.status, e.data1, e.data2};
                    keybed_receive_midi_event(kb, data, e.frame - start);
                }
            }
            keybed_next(kb, n);
            start += n;
        }
    }
    void note(uint8_t status, int note_number, int velocity, int frame) {
        const uint8_t data[3] = {status, static_cast<uint8_t>(note_number),
                                 static_cast<uint8_t>(velocity)};
        keybed_receive_midi_event(kb, data, frame);
    }
    bool sounds(int key) const { return kb->p_key_list->active[static_cast<size_t>(key)] != 0; }
    playing_key* key(int i) { return kb->p_keys[static_cast<size_t>(i)].get(); }
};

// Expected gain of one key: a list of segments on the absolute axis.
struct Segment {
    int begin, end;  // [begin, end)
    char state;      // 'A', 'S', 'R'
    int entry = 0;   // table entry at `begin`
};

std::vector<float> expected_gain(const keybed* kb, const std::vector<Segment>& segments,
                                 int nb_frames) {
    std::vector<float> out(nb_frames, 0.0f);
    for (const Segment& s : segments) {
        for (int f = s.begin; f < s.end; ++f) {
            const int phase = s.entry + f - s.begin;
            out[f] = s.state == 'A'   ? kb->p_env_attack->p_env_buffer[phase]
                     : s.state == 'R' ? kb->p_env_release->p_env_buffer[phase]
                                      : 1.0f;
        }
    }
    return out;
}

// The same performance through any split into blocks, of constant or changing length, renders
// the same gains at the same frames, each frame exactly once: no gap when a block is longer
// than the one before, no overlap, nothing past a block's end.
TEST_F(KeybedFixture, AnyBlockSplitRendersTheSameFrames) {
    const std::vector<std::vector<int>> splits = {
        {512, 512, 512, 512},
        {2048},
        {64, 64, 64, 64, 1024, 512, 256},
        {1, 99, 600, 17, 1331},
        {100, 132, 468, 132, 1216},  // phases ending exactly at block ends
        {333, 333, 333, 333, 333, 333, 30},
    };
    // Key 36 (note 60): on at 100, off at 700. Key 0: on at 300, released at 350 during its
    // attack, pressed again at 380 during the release, off at 1500.
    const std::vector<Event> events = {
        {100, 0x90, 60, 100}, {300, 0x90, 24, 90}, {350, 0x80, 24, 10},
        {380, 0x90, 24, 80},  {700, 0x80, 60, 0},  {1500, 0x90, 24, 0},
    };
    const std::vector<float> want36 =
        expected_gain(kb, {{100, 232, 'A'}, {232, 700, 'S'}, {700, 832, 'R'}}, kFrames);
    // The 132-entry fall is the rise's mirror (entry n - i of one holds entry i of the other),
    // so each phase entered mid-way starts where the other left off: the release after 50
    // attack samples at entry 82 (and lasts 50), the attack after 112 release entries at 20.
    const std::vector<float> want0 = expected_gain(kb,
                                                   {{300, 350, 'A'},
                                                    {350, 380, 'R', 82},
                                                    {380, 492, 'A', 20},
                                                    {492, 1500, 'S'},
                                                    {1500, 1632, 'R'}},
                                                   kFrames);
    for (const auto& blocks : splits) {
        keybed_free(kb);
        kb = keybed_create(49, 24, "MANUAL");
        kb->user = &rec;
        kb->keybed_callback = record;
        keybed_set_sampling_rate(kb, 44100);
        rec = Recorder(49, kFrames);
        play(events, blocks);
        EXPECT_EQ(rec.contract_violations, 0);
        for (int f = 0; f < kFrames; ++f) {
            ASSERT_EQ(rec.hits[36][f], f >= 100 && f < 832 ? 1 : 0) << "frame " << f;
            ASSERT_EQ(rec.hits[0][f], f >= 300 && f < 1632 ? 1 : 0) << "frame " << f;
            ASSERT_FLOAT_EQ(rec.gain[36][f], want36[f]) << "frame " << f;
            ASSERT_FLOAT_EQ(rec.gain[0][f], want0[f]) << "frame " << f;
        }
        EXPECT_FALSE(sounds(0));
        EXPECT_FALSE(sounds(36));
    }
}

// A key pressed again while it sounds, or released during its attack (or again during its
// release), goes on from the gain it has: across every event frame its gain moves by no more
// than the tables' own largest step.
TEST_F(KeybedFixture, PhasesEnteredWhileSoundingGoOnFromTheKeysGain) {
    const std::vector<std::vector<Event>> cases = {
        {{10, 0x90, 60, 100}, {60, 0x80, 60, 0}},  // released in the attack
        {{10, 0x90, 60, 100}, {400, 0x80, 60, 0}, {450, 0x90, 60, 90}, {900, 0x80, 60, 0}},
        {{10, 0x90, 60, 100}, {40, 0x90, 60, 90}, {900, 0x80, 60, 0}},     // pressed in the attack
        {{10, 0x90, 60, 100}, {1400, 0x90, 60, 90}, {1500, 0x80, 60, 0}},  // and in the sustain
        {{10, 0x90, 60, 100}, {400, 0x80, 60, 0}, {430, 0x80, 60, 0}},     // released twice
    };
    constexpr int kLong = 4096;
    for (size_t c = 0; c < cases.size(); ++c) {
        keybed_free(kb);
        kb = keybed_create(49, 24, "MANUAL");
        kb->user = &rec;
        kb->keybed_callback = record;
        keybed_set_sampling_rate(kb, 44100);
        // 30 ms tables: steps of well under 1 % between entries.
        envelope_update_second_long(kb->p_env_attack, 30.0f, 30.0f);
        envelope_update_second_long(kb->p_env_release, 30.0f, 30.0f);
        float max_step = 0.0f;
        for (const envelope* env : {kb->p_env_attack, kb->p_env_release}) {
            const std::vector<float>& t = env->p_env_buffer;
            for (size_t i = 1; i < t.size(); ++i)
                max_step = std::max(max_step, std::fabs(t[i] - t[i - 1]));
        }
        rec = Recorder(49, kLong);
        play(cases[c], {256, 256, 256, 256, 1024, 2048});
        const std::vector<float>& g = rec.gain[36];
        for (const Event& e : cases[c]) {
            if (e.frame == 10) continue;  // the first press starts from silence
            ASSERT_GT(g[e.frame - 1], 0.0f) << "case " << c << " frame " << e.frame;
            EXPECT_LE(std::fabs(g[e.frame] - g[e.frame - 1]), max_step)
                << "case " << c << " frame " << e.frame;
        }
        EXPECT_FALSE(sounds(36)) << "case " << c;
    }
}

TEST_F(KeybedFixture, LongAttackAcrossABlockLeavesThePhaseWhereTheBlockEnds) {
    envelope_update_second_long(kb->p_env_attack, 30.0f, 30.0f);
    ASSERT_EQ(kb->p_env_attack->real_sample_long, 1323u);
    keybed_set_block_size(kb, 512);
    note(0x90, 60, 100, 100);
    EXPECT_EQ(key(36)->key_state, 'A');
    EXPECT_EQ(key(36)->remain, 1323u);
    keybed_next(kb, 512);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].frame_index, 100u);
    EXPECT_EQ(rec.calls[0].phase, 0u);
    EXPECT_EQ(rec.calls[0].len, 412u);
    EXPECT_EQ(key(36)->key_state, 'A');
    EXPECT_EQ(key(36)->phase, 412u);
    EXPECT_EQ(key(36)->remain, 911u);
    EXPECT_EQ(key(36)->frame_index, 0u);
    EXPECT_EQ(kb->global_index, 512u);
}

TEST_F(KeybedFixture, AttackEndingAtTheBlockEndThenSustainOncePerBlock) {
    keybed_set_block_size(kb, 132);
    note(0x90, 30, 1, 0);
    keybed_next(kb, 132);
    EXPECT_EQ(key(6)->key_state, 'A');
    EXPECT_EQ(key(6)->remain, 0u);
    rec.calls.clear();
    keybed_next(kb, 132);
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[0].len, 0u);
    EXPECT_EQ(rec.calls[1].state, 'S');
    EXPECT_EQ(rec.calls[1].frame_index, 0u);
    EXPECT_EQ(rec.calls[1].len, 132u);
    rec.calls.clear();
    keybed_next(kb, 132);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].state, 'S');
    EXPECT_EQ(rec.calls[0].len, 132u);
}

TEST_F(KeybedFixture, NoteInputByRangeChannelAndVelocity) {
    keybed_set_block_size(kb, 64);
    struct Case {
        uint8_t status, note;
        uint8_t velocity;
        int key;  // -1: ignored
    };
    const Case cases[] = {
        {0x90, 23, 100, -1}, {0x90, 24, 100, 0},  {0x90, 72, 100, 48},
        {0x90, 73, 100, -1}, {0x9F, 40, 100, 16}, {0xA0, 41, 100, -1},  // pressure is not a note
    };
    for (const Case& c : cases) {
        keybed_reset(kb);
        note(c.status, c.note, c.velocity, 0);
        EXPECT_EQ(kb->p_key_list->len, c.key < 0 ? 0 : 1) << int(c.note);
        if (c.key >= 0) {
            EXPECT_TRUE(sounds(c.key));
        }
    }
    keybed_reset(kb);
    kb->midi_channel = 3;
    note(0x90, 40, 100, 0);
    note(0x93, 41, 100, 0);
    EXPECT_FALSE(sounds(16));
    EXPECT_FALSE(sounds(17));
    note(0x92, 42, 100, 0);
    EXPECT_TRUE(sounds(18));
    kb->midi_channel = -1;

    // Velocity 0: a release with velocity 64 for a sounding key, nothing for a silent one.
    note(0x90, 42, 0, 10);
    EXPECT_EQ(key(18)->key_state, 'R');
    EXPECT_EQ(key(18)->midi_velocity, 64);
    note(0x90, 43, 0, 10);
    note(0x80, 44, 30, 10);
    EXPECT_FALSE(sounds(19));
    EXPECT_FALSE(sounds(20));
}

TEST_F(KeybedFixture, AllKeysOffReleasesWithOwnVelocityAndResetSilencesAtOnce) {
    keybed_set_block_size(kb, 256);
    note(0x90, 30, 11, 0);
    note(0x90, 31, 22, 5);
    keybed_next(kb, 256);
    keybed_all_key_off(kb, 100);
    for (int k : {6, 7}) {
        EXPECT_EQ(key(k)->key_state, 'R');
        EXPECT_EQ(key(k)->frame_index, 100u);
        EXPECT_EQ(key(k)->phase, 0u);
    }
    EXPECT_EQ(key(6)->midi_velocity, 11);
    EXPECT_EQ(key(7)->midi_velocity, 22);

    keybed_reset(kb);
    rec.calls.clear();
    keybed_next(kb, 256);
    EXPECT_TRUE(rec.calls.empty());
    note(0x80, 30, 0, 0);
    EXPECT_EQ(kb->p_key_list->len, 0);
}

TEST_F(KeybedFixture, MonoBassUnmutesOnlyTheLowestSoundingKey) {
    keybed* bass = keybed_create(12, 24, "BASS");
    keybed_set_sampling_rate(bass, 44100);
    keybed_set_block_size(bass, 64);
    keybed_update_mono_bass(bass);  // nothing sounds: nothing changes
    for (const auto& k : bass->p_keys) EXPECT_EQ(k->is_muted, 0u);
    const uint8_t on7[3] = {0x90, 31, 100}, on3[3] = {0x90, 27, 100}, off3[3] = {0x80, 27, 0};
    keybed_receive_midi_event(bass, on7, 0);
    keybed_receive_midi_event(bass, on3, 0);
    keybed_update_mono_bass(bass);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(bass->p_keys[i]->is_muted, i == 3 ? 0u : 1u) << i;
    keybed_receive_midi_event(bass, off3, 10);
    keybed_update_mono_bass(bass);  // still sounding in its release
    EXPECT_EQ(bass->p_keys[3]->is_muted, 0u);
    for (int b = 0; b < 3; ++b) keybed_next(bass, 64);
    keybed_update_mono_bass(bass);
    EXPECT_EQ(bass->p_keys[7]->is_muted, 0u);
    EXPECT_EQ(bass->p_keys[3]->is_muted, 1u);
    keybed_free(bass);
}

// A table rebuilt shorter while a key is inside it: the key finishes within the new table
// instead of reading past its end.
TEST_F(KeybedFixture, ShorterTableDuringAttackIsNeverReadPastItsEnd) {
    envelope_update_second_long(kb->p_env_attack, 30.0f, 30.0f);
    keybed_set_block_size(kb, 512);
    note(0x90, 60, 100, 100);
    note(0x90, 61, 100, 100);
    keybed_next(kb, 512);  // both at phase 412 of 1323
    // Key 36: lengths changed directly. Key 37 shares the table, so both see it.
    envelope_update_second_long(kb->p_env_attack, 3.0f, 3.0f);
    keybed_next(kb, 512);
    EXPECT_EQ(rec.contract_violations, 0);
    EXPECT_EQ(key(36)->key_state, 'S');

    // The same through a rate change prepared elsewhere and adopted at a block start.
    keybed_reset(kb);
    envelope_update_second_long(kb->p_env_attack, 30.0f, 30.0f);
    note(0x90, 60, 100, 0);
    keybed_next(kb, 512);
    keybed_rate_prep prep;
    keybed_prepare_sampling_rate(kb, 11025, &prep);  // 330 entries < phase 512
    EXPECT_EQ(kb->p_env_attack->real_sample_long, 1323u);
    keybed_adopt_sampling_rate(kb, &prep);
    EXPECT_EQ(kb->sample_rate, 11025);
    EXPECT_EQ(kb->p_env_attack->real_sample_long, 330u);
    EXPECT_EQ(prep.attack.real_sample_long, 1323u);  // the old table, for release elsewhere
    EXPECT_LE(key(36)->phase + key(36)->remain, 330u);
    keybed_next(kb, 512);
    EXPECT_EQ(rec.contract_violations, 0);
    EXPECT_EQ(key(36)->key_state, 'S');
}

// What the steady callback saw of one block: offered before the walk, told after it.
struct SteadyLog {
    int offered = 0;
    int walked = 0;
    bool take = true;  // what the callback answers
};
SteadyLog* steady_log = nullptr;

bool log_steady(keybed*, int, bool walked) {
    (walked ? steady_log->walked : steady_log->offered) += 1;
    return !walked && steady_log->take;
}

TEST_F(KeybedFixture, SteadyBlocksAreOfferedOnlyWhileNothingTouchesAKey) {
    // Two held keys past their attacks make steady blocks; each case then does one thing
    // between blocks and says whether the next block is still steady.
    struct Case {
        const char* name;
        std::function<void(KeybedFixture&)> act;
        bool steady;
    };
    const Case cases[] = {
        {"nothing", [](KeybedFixture&) {}, true},
        {"another key struck", [](KeybedFixture& f) { f.note(0x90, 67, 100, 10); }, false},
        {"a held key struck again", [](KeybedFixture& f) { f.note(0x90, 60, 90, 0); }, false},
        {"a held key released", [](KeybedFixture& f) { f.note(0x80, 64, 0, 30); }, false},
        {"a silent key released", [](KeybedFixture& f) { f.note(0x80, 70, 0, 30); }, true},
        {"a release run to its end",
         [](KeybedFixture& f) {
             f.note(0x80, 64, 0, 30);
             for (int b = 0; b < 4; ++b) keybed_next(f.kb, 64);
         },
         true},
        {"all keys off", [](KeybedFixture& f) { keybed_all_key_off(f.kb, 0); }, false},
        {"new rate", [](KeybedFixture& f) { keybed_set_sampling_rate(f.kb, 48000); }, false},
        {"same block size", [](KeybedFixture& f) { keybed_set_block_size(f.kb, 64); }, true},
        {"other block size", [](KeybedFixture& f) { keybed_set_block_size(f.kb, 32); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keybed_reset(kb);
        SteadyLog log;
        steady_log = &log;
        kb->steady_callback = log_steady;
        keybed_set_block_size(kb, 64);
        note(0x90, 60, 100, 0);
        note(0x90, 64, 100, 0);
        for (int b = 0; b < 4; ++b) keybed_next(kb, 64);  // 132-frame attacks done
        log = SteadyLog{};
        rec.calls.clear();
        keybed_next(kb, 64);
        EXPECT_EQ(log.offered, 1);
        EXPECT_TRUE(rec.calls.empty());  // taken: no walk
        c.act(*this);
        const int n = kb->block_size;
        log = SteadyLog{};
        rec.calls.clear();
        keybed_next(kb, n);
        EXPECT_EQ(log.offered, c.steady ? 1 : 0);
        if (!c.steady) {
            EXPECT_FALSE(rec.calls.empty());
        }
        // Declined: the keys are walked as ever, and the callback told afterwards.
        if (c.steady) {
            log = SteadyLog{};
            log.take = false;
            keybed_next(kb, n);
            EXPECT_EQ(log.offered, 1);
            EXPECT_EQ(log.walked, 1);
            EXPECT_EQ(rec.calls.size(), static_cast<size_t>(kb->p_key_list->len));
        }
    }
    steady_log = nullptr;
    kb->steady_callback = nullptr;
}

TEST_F(KeybedFixture, ZeroFramesAndStrayFramesAreHarmless) {
    keybed_set_block_size(kb, 64);
    note(0x90, 60, 100, -40);   // before the block: frame 0
    note(0x90, 61, 100, 5000);  // past it: the last frame
    EXPECT_EQ(key(36)->frame_index, 0u);
    EXPECT_EQ(key(37)->frame_index, 63u);
    keybed_next(kb, 0);
    keybed_next(kb, -3);
    EXPECT_EQ(kb->global_index, 0u);
    EXPECT_TRUE(rec.calls.empty());
    keybed_update_key(key(37), 10);  // behind the key: nothing rendered, nothing wraps
    EXPECT_TRUE(rec.calls.empty());
    keybed_next(kb, 64);
    EXPECT_EQ(rec.contract_violations, 0);
}

}  // namespace
