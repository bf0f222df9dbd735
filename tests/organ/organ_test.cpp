#include "organ/organ.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "buffers/buffers.h"
#include "common/cpu.h"
#include "dsp_stack/dsp_stack.h"
#include "envelope/envelope.h"
#include "filter/iir_filter.h"
#include "keybed/keybed.h"
#include "organ_fixture.h"
#include "support.h"
#include "tonegenerator/tonegenerator.h"

using organ_test::Engine;
using organ_test::Rendered;

namespace {

bool no_sse() {
    return false;
}

TEST(OrganCreate, RefusesAProcessorWithoutSseAfterReportingIt) {
    test_support::ScopedTempCwd cwd;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    organ* o = organ_create_checked("X", 1, 1, 1, 1, no_sse);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(o, nullptr);
    EXPECT_EQ(out, "");
    // The processor report (as in cpuid.txt, six lines), then the message.
    const std::string message = "Error SSE not detected !!!\nAborting ...\n";
    ASSERT_GE(err.size(), message.size());
    const std::string report = err.substr(0, err.size() - message.size());
    EXPECT_EQ(err.substr(report.size()), message);
    // The report file is written in text mode: Windows ends its lines with CR LF.
    const auto file = test_support::read_file("cpuid.txt");
    std::string text(file.begin(), file.end());
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    EXPECT_EQ(text, report);
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 6);
    EXPECT_EQ(report.rfind("0: 0x", 0), 0u);
}

TEST(OrganCreate, BuildsEmptyTablesAndSeedsItsOwnGenerator) {
    test_support::set_env("OSTREL_SEED", "12345");
    organ* a = organ_create("ENGINE", 2, 1, 3, 4);
    organ* b = organ_create("OTHER", 0, 0, 0, 0);
    test_support::unset_env("OSTREL_SEED");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name, "ENGINE");
    EXPECT_EQ(a->p_keybeds.size(), 2u);
    EXPECT_EQ(a->p_tonegenerators.size(), 1u);
    EXPECT_EQ(a->p_harpmatrixes.size(), 3u);
    EXPECT_EQ(a->p_filters.size(), 4u);
    EXPECT_EQ(a->p_filters_in.size(), 4u);
    EXPECT_EQ(a->p_dsp_stack->name, "ORGAN DEFAULT DSP STACK");
    EXPECT_EQ(a->p_buffers->name, "organ_buffers");
    EXPECT_EQ(a->p_buffers->block_size, 0);
    EXPECT_EQ(a->sampling_rate, 0);
    EXPECT_EQ(a->block_size, 0);
    EXPECT_EQ(a->mxcsr_bits & 0x8000u, 0x8000u);
    // Same seed, independent states: a draw from one does not move the other.
    EXPECT_EQ(a->rng.state, 12345u);
    const int first = rng_rand(&a->rng);
    EXPECT_EQ(b->rng.state, 12345u);
    EXPECT_EQ(rng_rand(&b->rng), first);
    // Empty slots are allowed at release (the tables are filled by the instrument).
    a->p_tonegenerators.clear();
    a->p_harpmatrixes.clear();
    a->p_filters.clear();
    organ_free(a);
    organ_free(b);
}

// Rate and block-size changes reach the DSP stack, the keybeds and the instrument's callback
// in that order; a block size reaches the instrument after its pool buffers are sized.
struct OrderLog {
    std::vector<std::string> calls;
    organ* o = nullptr;
    float* buffer = nullptr;
};

void log_dsp_rate(void* object, int v) {
    static_cast<OrderLog*>(object)->calls.push_back("dsp rate " + std::to_string(v));
}
void log_dsp_block(void* object, int v) {
    static_cast<OrderLog*>(object)->calls.push_back("dsp block " + std::to_string(v));
}
void log_rate_callback(organ* o, int v) {
    auto* log = static_cast<OrderLog*>(o->user);
    log->calls.push_back("rate " + std::to_string(v) + " keybed " +
                         std::to_string(o->p_keybeds[0]->sample_rate) + " attack " +
                         std::to_string(o->p_keybeds[0]->p_env_attack->real_sample_long));
}
void log_block_callback(organ* o, int v) {
    auto* log = static_cast<OrderLog*>(o->user);
    log->calls.push_back("block " + std::to_string(v) + " keybed " +
                         std::to_string(o->p_keybeds[0]->block_size) + " pool " +
                         std::to_string(o->p_buffers->block_size) +
                         (log->buffer == o->p_buffers->buffers[0].data() ? " owner ok" : " stale"));
}

TEST(OrganCycle, ForwardsRateAndBlockSizeInOrder) {
    OrderLog log;
    organ* o = organ_create("E", 1, 0, 0, 0);
    o->p_keybeds[0].reset(keybed_create(12, 24, "K"));
    o->user = &log;
    buffers_add(o->p_buffers, "B", &log.buffer);
    dsp_stack_add(o->p_dsp_stack, log_dsp_rate, log_dsp_block, &log, "logger");
    o->set_sampling_rate_callback = log_rate_callback;
    o->set_block_size_callback = log_block_callback;
    log.calls.clear();
    organ_set_sampling_rate(o, 48000);
    organ_set_block_size(o, 256);
    EXPECT_TRUE(log.calls.empty());  // prepared and posted, adopted at the next block start
    organ_apply_pending(o);
    EXPECT_EQ(log.calls, (std::vector<std::string>{
                             "dsp rate 48000", "rate 48000 keybed 48000 attack 144",
                             "dsp block 256", "block 256 keybed 256 pool 256 owner ok"}));
    EXPECT_EQ(o->sampling_rate, 48000);
    EXPECT_EQ(o->block_size, 256);
    organ_free(o);
}

TEST(OrganCycle, ABlockOfANewLengthIsSizedBeforeKeysRenderAndKeepsWhatItHolds) {
    Engine e;
    EXPECT_EQ(e.o->block_size, 0);
    e.midi(0x90, 60, 100, 0);
    e.process(512);  // no announcement: sized to 512 inside the call
    EXPECT_EQ(e.o->block_size, 512);
    EXPECT_EQ(e.manual()->block_size, 512);
    EXPECT_EQ(e.o->p_buffers->block_size, 512);
    ASSERT_FALSE(e.calls.empty());
    EXPECT_EQ(e.contract_violations, 0);
    const float* storage = e.weights;
    e.weights[500] = 3.0f;
    // Shorter lengths within the largest seen neither move nor clear the pool.
    e.process(100);
    e.process(300);
    EXPECT_EQ(e.weights, storage);
    EXPECT_EQ(e.weights[500], 3.0f);
    // A longer call than the storage holds is served in pieces of its length: the processing
    // path never grows it.
    e.calls.clear();
    e.process(1024);
    EXPECT_EQ(e.weights, storage);
    EXPECT_EQ(e.o->p_buffers->capacity, 512);
    EXPECT_EQ(e.o->block_size, 512);
    uint32_t rendered = 0;
    for (const Rendered& r : e.calls) rendered += r.key == 36 ? r.len : 0;
    EXPECT_EQ(rendered, 1024u);
    EXPECT_EQ(e.contract_violations, 0);

    // A larger announced size is prepared off the processing path and adopted at the next
    // block start: the tone generator's weights and the cascade's scratch grow with the pool,
    // and blocks up to that size then move nothing.
    organ_set_block_size(e.o, 8192);
    e.process(64);
    const tonegenerator* tg = e.o->p_tonegenerators[0].get();
    const filter* cascade = e.o->p_filters[0].get();
    EXPECT_EQ(e.o->p_buffers->capacity, 8192);
    EXPECT_EQ(tg->p_buffers->capacity, 8192);
    EXPECT_EQ(cascade->p_tmp_buff.size(), 8192u);
    const float* pool = e.weights;
    const float* weights = tg->non_sustained_oscillators_conductance[0];
    const float* scratch = cascade->p_tmp_buff.data();
    for (int n : {8192, 17, 4096}) e.process(n);
    EXPECT_EQ(e.weights, pool);
    EXPECT_EQ(tg->non_sustained_oscillators_conductance[0], weights);
    EXPECT_EQ(cascade->p_tmp_buff.data(), scratch);
}

TEST(OrganCycle, FlushesToZeroInsideAndGivesTheHostItsControlWordBack) {
    Engine e;
    const uint32_t saved = cpu_get_mxcsr();
    // The host's word, with a rounding mode and a masked exception of its own choosing.
    for (uint32_t host : {saved & ~0x8040u, (saved & ~0x8040u) | 0x6000u, saved | 0x8040u}) {
        _mm_setcsr(host);
        e.process(64);
        EXPECT_EQ(e.mxcsr_inside & e.o->mxcsr_bits, e.o->mxcsr_bits) << std::hex << host;
        EXPECT_EQ(cpu_get_mxcsr(), host) << std::hex << host;
    }
    _mm_setcsr(saved);
    e.midi(0x90, 60, 100, 0);
    for (int n : {0, -1, -4096}) e.process(n);
    EXPECT_EQ(e.blocks, 3);
    EXPECT_EQ(e.manual()->global_index, 3 * 64u);
    EXPECT_EQ(e.o->block_size, 64);
    EXPECT_TRUE(e.calls.empty());
    e.process(64);  // the note waited for a real block
    EXPECT_FALSE(e.calls.empty());
    _mm_setcsr(saved);
}

TEST(OrganRouting, NotesReachTheKeybedsThatTakeTheirChannel) {
    Engine e;
    e.bass()->omni_mode = 0;
    e.bass()->midi_channel = 3;
    struct Case {
        uint8_t status;
        bool manual, bass;
    };
    const Case cases[] = {
        {0x90, true, false},
        {0x92, true, true},
        {0x9F, true, false},
        {0x93, true, false},
    };
    for (const Case& c : cases) {
        keybed_reset(e.manual());
        keybed_reset(e.bass());
        e.midi(c.status, 30, 100, 0);
        e.process(32);
        EXPECT_EQ(e.manual()->p_key_list->len, c.manual ? 1 : 0) << int(c.status);
        EXPECT_EQ(e.bass()->p_key_list->len, c.bass ? 1 : 0) << int(c.status);
    }
    keybed_reset(e.manual());
    keybed_reset(e.bass());
    e.midi(0xC0, 30, 0, 0);  // program change, pitch bend: nothing
    e.midi(0xE0, 30, 100, 0);
    e.process(32);
    EXPECT_EQ(e.manual()->p_key_list->len, 0);
}

TEST(OrganRouting, AllSoundOffAndAllNotesOff) {
    Engine e;
    e.bass()->omni_mode = 0;
    e.bass()->midi_channel = 3;
    e.midi(0x92, 30, 100, 0);  // manual key 6 and bass key 6
    e.midi(0x95, 31, 100, 0);  // manual key 7 only
    e.process(512);
    // 123 with value 0 releases the keys of every keybed that takes the channel, the omni
    // manual's included, through their release phase; channel 6 is not the bass's.
    e.calls.clear();
    e.midi(0xB5, 123, 0, 10);
    e.process(512);
    const auto released = [&](int keybed, uint32_t key) {
        uint32_t frames = 0;
        for (const Rendered& r : e.calls)
            if (r.keybed == keybed && r.key == key && r.state == 'R') frames += r.len;
        return frames;
    };
    EXPECT_EQ(released(0, 6), 132u);  // the whole 3 ms release, from frame 10
    EXPECT_EQ(released(0, 7), 132u);
    EXPECT_EQ(e.manual()->p_key_list->len, 0);
    EXPECT_EQ(e.bass()->p_key_list->len, 1);
    e.calls.clear();
    e.midi(0x92, 30, 100, 0);
    e.midi(0xB2, 123, 0, 10);
    e.process(512);
    EXPECT_EQ(released(1, 6), 132u);
    EXPECT_EQ(e.manual()->p_key_list->len, 0);
    EXPECT_EQ(e.bass()->p_key_list->len, 0);
    e.calls.clear();
    e.midi(0x90, 30, 100, 0);
    e.process(64);
    // 120 with value 5 is an ordinary controller; with value 0 it silences every taker at once.
    e.midi(0xB0, 120, 5, 0);
    e.process(64);
    EXPECT_EQ(e.manual()->p_key_list->len, 1);
    e.midi(0xB0, 120, 0, 0);
    e.process(64);
    EXPECT_EQ(e.manual()->p_key_list->len, 0);
}

// Events are delivered once the block is sized, with frames brought into it (negative to 0,
// past the end to the last frame) and in frame order, whatever order the host listed them in.
TEST(OrganRouting, EventFramesAreBroughtIntoTheBlockInOrder) {
    struct Case {
        int frame;
        uint32_t delivered;
    };
    const Case cases[] = {{50, 50}, {-5, 0}, {20, 20}, {70, 70}, {5000, 99}, {99, 99}};
    Engine e;
    int note = 40;
    for (const Case& c : cases) e.midi(0x90, static_cast<uint8_t>(note++), 100, c.frame);
    e.process(100);
    EXPECT_EQ(e.contract_violations, 0);
    note = 40;
    for (const Case& c : cases) {
        const uint32_t key = static_cast<uint32_t>(note++ - 24);
        bool found = false;
        for (const Rendered& r : e.calls) {
            if (r.keybed == 0 && r.key == key) {
                EXPECT_EQ(r.frame_index, c.delivered) << c.frame;
                found = true;
                break;
            }
        }
        EXPECT_TRUE(found) << c.frame;
    }
}

// A note off listed before its note on but later in the block still ends the note; events on
// one frame keep the host's order (the sort is stable).
TEST(OrganRouting, EventsListedOutOfOrderSoundAtTheirFrames) {
    struct Case {
        int off_frame, on_frame;
        bool off_first;  // listed order
        char state;      // manual key 36 after the block; '-': silent
    };
    const Case cases[] = {
        {100, 5, true, 'R'},   // off listed first, but later: released
        {10, 60, false, 'A'},  // on listed last, but later: sounds
        {30, 30, true, 'A'},   // same frame: off, then on
        {30, 30, false, '-'},  // same frame: on, then off, a note of no length
    };
    for (const Case& c : cases) {
        Engine e;
        if (c.off_first) e.midi(0x80, 60, 0, c.off_frame);
        e.midi(0x90, 60, 100, c.on_frame);
        if (!c.off_first) e.midi(0x80, 60, 0, c.off_frame);
        e.process(128);  // every phase started here is still under way at the end
        EXPECT_EQ(e.contract_violations, 0);
        const keybed* manual = e.manual();
        const bool sounding = manual->p_key_list->active[36] != 0;
        EXPECT_EQ(sounding, c.state != '-') << c.off_frame << " " << c.on_frame;
        if (sounding) {
            EXPECT_EQ(manual->p_keys[36]->key_state, c.state) << c.off_frame << " " << c.on_frame;
        }
    }
}

// With frames inside the block and a constant length, delivery at the block start gives
// exactly what delivering each event to the keybeds as it arrives gives.
TEST(OrganRouting, QueuedDeliveryEqualsImmediateDeliveryForInRangeEvents) {
    Engine queued;
    Engine direct;
    std::srand(7);
    for (int block = 0; block < 200; ++block) {
        const int n = 256;
        for (const keybed_ptr& kb : direct.o->p_keybeds) keybed_set_block_size(kb.get(), n);
        int frame = 0;
        const int nb_events = std::rand() % 6;
        for (int i = 0; i < nb_events; ++i) {
            frame += std::rand() % (n - frame);
            const uint8_t status = (std::rand() % 3 == 0) ? 0x80 : 0x90;
            const uint8_t note = static_cast<uint8_t>(20 + std::rand() % 60);
            const uint8_t velocity = static_cast<uint8_t>(std::rand() % 128);
            queued.midi(status, note, velocity, frame);
            const uint8_t data[3] = {status, note, velocity};
            for (const keybed_ptr& kb : direct.o->p_keybeds)
                keybed_receive_midi_event(kb.get(), data, frame);
        }
        queued.process(n);
        if (block == 0)
            direct.process(n);  // first block sizes the engine
        else {
            for (const keybed_ptr& kb : direct.o->p_keybeds) keybed_next(kb.get(), n);
        }
    }
    ASSERT_EQ(queued.calls.size(), direct.calls.size());
    for (size_t i = 0; i < queued.calls.size(); ++i) {
        const Rendered &a = queued.calls[i], &b = direct.calls[i];
        ASSERT_TRUE(a.keybed == b.keybed && a.key == b.key && a.state == b.state &&
                    a.frame_index == b.frame_index && a.phase == b.phase && a.len == b.len)
            << "call " << i;
    }
}

// A long block after short ones with an event late in it: the stretches before the event are
// rendered into buffers already sized for the block.
TEST(OrganRouting, LateEventInALongerBlockStaysInsideTheBuffers) {
    Engine e;
    e.midi(0x90, 60, 100, 0);
    e.process(64);
    e.process(64);
    e.calls.clear();
    e.midi(0x80, 60, 0, 3000);
    e.midi(0x90, 61, 100, 3500);
    organ_set_block_size(e.o, 4096);  // prepared, then one block of that length
    e.process(4096);
    EXPECT_EQ(e.contract_violations, 0);
    // Key 36 ends its attack and sustains up to the note off at 3000 without a gap.
    uint32_t covered = 0;
    for (const Rendered& r : e.calls) {
        if (r.key == 36 && r.state != 'R') {
            EXPECT_EQ(r.frame_index, covered);
            covered += r.len;
        }
    }
    EXPECT_EQ(covered, 3000u);
}

TEST(OrganRouting, FullQueueDropsNoteOnsButNeverLeavesKeysHanging) {
    Engine e;
    e.midi(0x90, 60, 100, 0);
    e.process(64);
    e.record_calls = false;
    for (int i = 0; i < ORGAN_EVENT_QUEUE_SIZE; ++i) e.midi(0x90, 30, 100, 1);
    e.midi(0x80, 60, 0, 2);  // does not fit
    e.process(64);
    EXPECT_EQ(e.manual()->p_keys[36]->key_state, 'R');
    testing::internal::CaptureStderr();
    organ_collect_garbage(e.o);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "organ \"TEST ORGAN\": 1 MIDI events dropped: more than 8192 in one block\n");
    EXPECT_EQ(e.contract_violations, 0);
}

// Panic and output mode are posted and take effect at the next block start.
void record_mode(organ* o, int mode) {
    static_cast<std::vector<int>*>(o->user)[0].push_back(mode);
}

TEST(OrganPosted, PanicAndOutputModeApplyAtTheNextBlockStart) {
    Engine e;
    e.midi(0x90, 60, 100, 0);
    e.process(64);
    organ_panic(e.o);
    EXPECT_EQ(e.manual()->p_key_list->len, 1);
    e.calls.clear();
    e.process(64);
    EXPECT_EQ(e.manual()->p_key_list->len, 0);
    EXPECT_TRUE(e.calls.empty());

    std::vector<int> modes;
    void* saved_user = e.o->user;
    e.o->user = &modes;
    e.o->set_output_mode_callback = record_mode;
    e.o->process_callback = nullptr;  // silence; the outputs are still written
    organ_set_output_mode(e.o, 2);
    organ_set_output_mode(e.o, 1);  // the last post wins
    EXPECT_TRUE(modes.empty());
    e.out_r.assign(65, 9.0f);
    organ_process(e.o, e.out_r.data(), e.out_l.data(), 64);
    EXPECT_EQ(modes, std::vector<int>{1});
    EXPECT_EQ(e.out_r[63], 0.0f);
    EXPECT_EQ(e.out_r[64], 9.0f);
    e.o->user = saved_user;
}

}  // namespace

namespace {

// A call longer than the largest block runs as pieces of at most that length; each event
// reaches the keys in the piece that holds its frame, at its frame within that piece.
TEST(OrganCycle, ACallLongerThanTheLargestBlockIsServedInPieces) {
    Engine e;
    const struct {
        int frame;
        uint32_t key;
        uint32_t piece_frame;
    } notes[] = {{10, 16, 10},
                 {ORGAN_MAX_BLOCK + 4464, 17, 4464},
                 {2 * ORGAN_MAX_BLOCK + 8928, 18, 8928},
                 {1 << 30, 19, 150000 - 2 * ORGAN_MAX_BLOCK - 1}};  // past the end: last frame
    for (const auto& n : notes) e.midi(0x90, static_cast<uint8_t>(24 + n.key), 100, n.frame);
    e.process(150000);
    EXPECT_EQ(e.contract_violations, 0);
    EXPECT_LE(e.o->block_size, ORGAN_MAX_BLOCK);
    for (const auto& n : notes) {
        bool found = false;
        for (const Rendered& r : e.calls)
            if (r.keybed == 0 && r.key == n.key && !found) {
                EXPECT_EQ(r.frame_index, n.piece_frame) << n.frame;
                found = true;
            }
        EXPECT_TRUE(found) << n.frame;
    }
    // A block-size announcement beyond the largest block prepares the largest block.
    organ_set_block_size(e.o, 1 << 30);
    e.process(ORGAN_MAX_BLOCK);
    EXPECT_GE(e.o->p_buffers->capacity, ORGAN_MAX_BLOCK);
    EXPECT_LT(e.o->p_buffers->capacity, 2 * ORGAN_MAX_BLOCK);
}

// The oscillators' phase is a function of the tone generator's frame counter: it must run on
// past 2^32 frames (27 hours at 44.1 kHz) rather than wrap.
TEST(OrganCycle, TheFrameCounterRunsOnPastTwoToTheThirtyTwo) {
    organ* o = organ_create("E", 0, 1, 0, 0);
    o->p_tonegenerators[0].reset(tonegenerator_create("T"));
    const uint64_t start = (uint64_t(1) << 32) - 10;
    o->p_tonegenerators[0]->global_phase_index = start;
    std::vector<float> r(64), l(64);
    organ_process(o, r.data(), l.data(), 64);
    organ_process(o, r.data(), l.data(), 7);
    EXPECT_EQ(o->p_tonegenerators[0]->global_phase_index, start + 71);
    organ_free(o);
}

// A rate the instrument does not serve builds no tables: the keybeds keep theirs, the tone
// generator drops its bank, and one line says so.
TEST(OrganCycle, AnUnservedRateBuildsNothing) {
    Engine e;
    organ_set_sampling_rate(e.o, 48000);
    e.process(64);
    const size_t attack = e.manual()->p_env_attack->p_env_buffer.size();
    e.o->serves_sampling_rate = [](const organ*, int rate) { return rate == 48000; };
    testing::internal::CaptureStderr();
    organ_set_sampling_rate(e.o, 2147483520);
    e.process(64);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(e.manual()->p_env_attack->p_env_buffer.size(), attack);
    EXPECT_EQ(e.manual()->sample_rate, 48000);
}

}  // namespace
