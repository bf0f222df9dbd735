/*
 * Tests a stack that passes sampling rate and block size on to registered objects through plain
 * callbacks. An object is an untyped pointer that is handed back to its callbacks, which cast it
 * to the type it was registered with. The tests log or count those calls to check their order, the
 * probe made at registration and the limit on entries.
 */
#include "dsp_stack/dsp_stack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Recorder {
    std::vector<std::string> calls;
};

// Objects share one recorder, so the log shows the order of calls across objects, not just within
// one.
struct Object {
    Recorder* rec;
    std::string name;
};

void on_rate(void* object, int value) {
    auto* o = static_cast<Object*>(object);
    o->rec->calls.push_back(o->name + " rate " + std::to_string(value));
}
void on_block(void* object, int value) {
    auto* o = static_cast<Object*>(object);
    o->rec->calls.push_back(o->name + " block " + std::to_string(value));
}

TEST(DspStack, ForwardsInRegistrationOrderSkippingMissingCallbacks) {
    Recorder rec;
    Object a{&rec, "a"}, b{&rec, "b"}, c{&rec, "c"};
    dsp_stack* stack = dsp_stack_create("ORGAN DEFAULT DSP STACK");
    EXPECT_EQ(dsp_stack_add(stack, on_rate, on_block, &a, "a"), 0);
    EXPECT_EQ(dsp_stack_add(stack, on_rate, nullptr, &b, "b"), 0);
    // Without a rate callback there is nothing to probe, so c is missing from the log below.
    EXPECT_EQ(dsp_stack_add(stack, nullptr, on_block, &c, "c"), 0);
    // Registration probes the rate callback with 10 Hz, once per object.
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"a rate 10", "b rate 10"}));
    rec.calls.clear();
    dsp_stack_set_sampling_rate(stack, 44100);
    dsp_stack_set_block_size(stack, 256);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"a rate 44100", "b rate 44100", "a block 256",
                                                   "c block 256"}));
    EXPECT_EQ(stack->nb_dsp_objs, 3u);
    EXPECT_STREQ(stack->objs_names[1], "b");
    dsp_stack_free(stack);
}

// The probe runs before the object is listed, so a callback that forwards through the stack
// (as a nested change would) does not reach the object being added.
struct SelfForwarding {
    dsp_stack* stack;
    int nested_reached = 0;
};
// The probe value 10 sends 20 through the stack, and only 20 is counted. A count therefore means
// the object was reached as a listed entry. As 20 forwards nothing, the recursion ends there.
void probe_forwards(void* object, int value) {
    auto* self = static_cast<SelfForwarding*>(object);
    if (value == 10) dsp_stack_set_sampling_rate(self->stack, 20);
    if (value == 20) ++self->nested_reached;
}

TEST(DspStack, ProbeHappensBeforeListingAndFullStackRefuses) {
    dsp_stack* stack = dsp_stack_create("s");
    SelfForwarding self{stack};
    EXPECT_EQ(dsp_stack_add(stack, probe_forwards, nullptr, &self, "self"), 0);
    EXPECT_EQ(self.nested_reached, 0);
    dsp_stack_set_sampling_rate(stack, 20);  // listed now
    EXPECT_EQ(self.nested_reached, 1);
    int dummy = 0;
    // Starts at 1 because self holds the first slot. Entries with no callbacks, and the same
    // object repeated, are accepted.
    for (int i = 1; i < DSP_STACK_MAX; ++i) {
        ASSERT_EQ(dsp_stack_add(stack, nullptr, nullptr, &dummy, "x"), 0);
    }
    // A full stack answers -1 and its count stays at the limit.
    EXPECT_EQ(dsp_stack_add(stack, nullptr, nullptr, &dummy, "one too many"), -1);
    EXPECT_EQ(stack->nb_dsp_objs, static_cast<uint32_t>(DSP_STACK_MAX));
    dsp_stack_free(stack);
}

}  // namespace
