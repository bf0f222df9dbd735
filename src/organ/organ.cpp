#include "organ/organ.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <thread>
#include <utility>

#include "buffers/buffers.h"
#include "common/cpu.h"
#include "control/control.h"
#include "dsp_stack/dsp_stack.h"
#include "filter/iir_filter.h"
#include "harpmatrix/harpmatrix.h"
#include "keybed/keybed.h"
#include "tonegenerator/tonegenerator.h"

namespace {

constexpr int NO_OUTPUT_MODE = INT_MIN;

// What one announcement (or several merged ones) hands to the processing thread. After
// adoption the same record holds what was replaced, and goes to the retired list.
struct organ_change {
    organ_change* next = nullptr;  // retired list link

    bool has_rate = false;
    bool rate_served = false;  // false: nothing was built for the rate; the engine goes silent
    int sampling_rate = 0;
    std::vector<keybed_rate_prep> keybeds;
    std::vector<tonegenerator_rate_prep> tonegenerators;

    int capacity = 0;  // 0: no storage growth in this record
    buffers_storage engine_storage;
    std::vector<buffers_storage> tonegenerator_storage;
    std::vector<std::vector<float>> filter_scratch;
};

struct queued_event {
    uint8_t data[3];
    int frame_index;
};

void release_change(organ_change* change) {
    for (auto& prep : change->tonegenerators) tonegenerator_rate_prep_release(&prep);
    delete change;
}

}  // namespace

struct organ_sync {
    // Announcing side to processing side: at most one record in flight.
    std::atomic<organ_change*> pending{nullptr};
    // Processing side to releasing side: intrusive lock-free stack of adopted records.
    std::atomic<organ_change*> retired{nullptr};
    // Records adopted so far (processing thread, release) against records published (the
    // announcing thread's own count): equal means no adoption is under way.
    std::atomic<uint32_t> adopted_serial{0};
    std::atomic<uint32_t> published_serial{0};
    // Announcements may come from any non-processing thread; they take turns here. The
    // processing thread never touches this flag.
    std::atomic_flag announcing = ATOMIC_FLAG_INIT;
    // Largest buffer capacity prepared or grown, frames.
    std::atomic<int> capacity{0};
    std::atomic<int> announced_block_size{0};  // 0: none since the last block start
    std::atomic<bool> panic{false};
    std::atomic<bool> resume{false};
    std::atomic<int> output_mode{NO_OUTPUT_MODE};
    // Events that could not be queued (more than the queue holds in one block), reported by
    // the next non-processing call.
    std::atomic<uint32_t> dropped_events{0};

    // Processing thread only.
    std::vector<queued_event> queue;
    std::vector<queued_event> queue_scratch;  // merge sort's second half, as large as the queue
    int queue_len = 0;
    bool release_all_at_end = false;  // a key-releasing event was dropped from a full queue
};

namespace {

bool takes(const keybed* kb, int channel) {
    return kb->midi_channel == channel || kb->omni_mode == 1;
}

// Rate and block size forwarded to every object, on the processing thread.
void resize_block(organ* o, int block_size) {
    o->block_size = block_size;
    dsp_stack_set_block_size(o->p_dsp_stack, block_size);
    for (const keybed_ptr& kb : o->p_keybeds) keybed_set_block_size(kb.get(), block_size);
    for (const tonegenerator_ptr& tg : o->p_tonegenerators)
        tonegenerator_set_block_size(tg.get(), block_size);
    buffers_set_block_size(o->p_buffers, block_size);
    int grown = o->p_buffers->capacity;
    if (grown > o->sync->capacity.load(std::memory_order_relaxed)) {
        o->sync->capacity.store(grown, std::memory_order_relaxed);
    }
    if (o->set_block_size_callback != nullptr) o->set_block_size_callback(o, block_size);
}

void adopt_change(organ* o, organ_change* change) {
    if (change->has_rate) {
        o->sampling_rate = change->sampling_rate;
        dsp_stack_set_sampling_rate(o->p_dsp_stack, change->sampling_rate);
        // At a rate without tables the keys keep the tables they had (and sound nothing).
        for (size_t i = 0; i < o->p_keybeds.size() && change->rate_served; ++i) {
            keybed_adopt_sampling_rate(o->p_keybeds[i].get(), &change->keybeds[i]);
        }
        for (size_t i = 0; i < o->p_tonegenerators.size(); ++i) {
            tonegenerator_adopt_sampling_rate(o->p_tonegenerators[i].get(),
                                              &change->tonegenerators[i]);
        }
        if (o->set_sampling_rate_callback != nullptr) {
            o->set_sampling_rate_callback(o, change->sampling_rate);
        }
    }
    if (change->capacity > 0) {
        // Each adoption checks that the storage fits what it replaces; storage that does not
        // stays in the record and is released with it (a later longer block grows inline).
        buffers_adopt_storage(o->p_buffers, &change->engine_storage);
        for (size_t i = 0; i < o->p_tonegenerators.size(); ++i) {
            buffers* pool = o->p_tonegenerators[i]->p_buffers.get();
            if (pool != nullptr) buffers_adopt_storage(pool, &change->tonegenerator_storage[i]);
        }
        for (size_t i = 0; i < o->p_filters.size(); ++i) {
            filter* f = o->p_filters[i].get();
            if (f != nullptr && change->filter_scratch[i].size() > f->p_tmp_buff.size()) {
                filter_adopt_scratch(f, &change->filter_scratch[i]);
            }
        }
    }
}

void retire(organ_sync* sync, organ_change* change) {
    organ_change* head = sync->retired.load(std::memory_order_relaxed);
    do {
        change->next = head;
    } while (!sync->retired.compare_exchange_weak(head, change, std::memory_order_release,
                                                  std::memory_order_relaxed));
}

// Takes the unadopted record back for merging, or, when the processing thread has taken it,
// waits until that adoption is complete, so the objects can be read safely. The wait is
// bounded by one allocation-free adoption.
organ_change* take_pending(organ_sync* sync) {
    organ_change* change = sync->pending.exchange(nullptr, std::memory_order_acq_rel);
    if (change != nullptr) return change;
    const uint32_t published = sync->published_serial.load(std::memory_order_relaxed);
    while (sync->adopted_serial.load(std::memory_order_acquire) != published) {
        std::this_thread::yield();
    }
    change = new organ_change;
    sync->published_serial.store(published + 1, std::memory_order_relaxed);
    return change;
}

// Serialises announcing threads among themselves (never the processing thread).
class announcer_turn {
  public:
    explicit announcer_turn(organ_sync* sync) : sync_(sync) {
        while (sync_->announcing.test_and_set(std::memory_order_acquire)) {
            std::this_thread::yield();
        }
    }
    ~announcer_turn() { sync_->announcing.clear(std::memory_order_release); }
    announcer_turn(const announcer_turn&) = delete;
    announcer_turn& operator=(const announcer_turn&) = delete;

  private:
    organ_sync* sync_;
};

void publish(organ_sync* sync, organ_change* change) {
    sync->pending.store(change, std::memory_order_release);
}

// The pool a tone generator will have once `change` is adopted.
const buffers* tonegenerator_pool_after(const organ* o, const organ_change* change, size_t i) {
    if (change->has_rate && change->tonegenerators[i].p_buffers != nullptr) {
        return change->tonegenerators[i].p_buffers.get();
    }
    return o->p_tonegenerators[i]->p_buffers.get();
}

void prepare_storage(const organ* o, organ_change* change) {
    const int capacity = change->capacity;
    buffers_prepare_storage(o->p_buffers, capacity, &change->engine_storage);
    change->tonegenerator_storage.resize(o->p_tonegenerators.size());
    for (size_t i = 0; i < o->p_tonegenerators.size(); ++i) {
        const buffers* pool = tonegenerator_pool_after(o, change, i);
        if (pool != nullptr) {
            buffers_prepare_storage(pool, capacity, &change->tonegenerator_storage[i]);
        }
    }
    // Cascaded filters' scratch between sections; the filter keeps whichever is larger.
    change->filter_scratch.resize(o->p_filters.size());
    for (size_t i = 0; i < o->p_filters.size(); ++i) {
        filter_prepare_scratch(o->p_filters[i].get(), capacity, &change->filter_scratch[i]);
    }
}

void route_to_parameters(organ* o, int channel, int controller, int value) {
    control* reg = o->p_control;
    if (reg == nullptr || reg->p_control_update == nullptr) return;
    control_update* update = reg->p_control_update.get();
    update->nb_parameter_updated = 0;
    const size_t room = std::min(update->parameter_index.size(), update->parameter_value.size());
    const uint32_t nb =
        std::min<uint32_t>(reg->nb_parameters, static_cast<uint32_t>(reg->parameters.size()));
    for (uint32_t i = 0; i < nb; ++i) {
        const parameter* p = reg->parameters[i].get();
        if (p == nullptr) continue;
        if (p->midi_cc.load(std::memory_order_relaxed) == static_cast<uint32_t>(controller) &&
            p->midi_channel.load(std::memory_order_relaxed) == static_cast<uint32_t>(channel)) {
            const size_t at = static_cast<size_t>(update->nb_parameter_updated);
            if (at >= room) break;
            update->parameter_index[at] = static_cast<int32_t>(i);
            update->parameter_value[at] = static_cast<float>(value) / 127.0f;
            ++update->nb_parameter_updated;
        }
    }
    const int learned = update->last_ui_control_changed_index.load(std::memory_order_relaxed);
    if (update->midi_learning.load(std::memory_order_relaxed) > 0 && learned >= 0) {
        if (static_cast<uint32_t>(learned) < nb && reg->parameters[learned] != nullptr) {
            parameter* p = reg->parameters[static_cast<size_t>(learned)].get();
            p->midi_cc.store(static_cast<uint32_t>(controller), std::memory_order_relaxed);
            p->midi_channel.store(static_cast<uint32_t>(channel), std::memory_order_relaxed);
        }
        update->midi_learning.store(0, std::memory_order_relaxed);
    }
}

// One queued event reaching the keybeds at a frame inside the block.
void deliver(organ* o, const uint8_t* data, int frame_index) {
    const int kind = data[0] & 0xF0;
    const int channel = (data[0] & 0x0F) + 1;
    if (kind == 0x80 || kind == 0x90) {
        for (const keybed_ptr& kb : o->p_keybeds) {
            if (takes(kb.get(), channel)) keybed_receive_midi_event(kb.get(), data, frame_index);
        }
    } else if (data[1] == 120) {
        for (const keybed_ptr& kb : o->p_keybeds) {
            if (takes(kb.get(), channel)) keybed_reset(kb.get());
        }
    } else {
        // All notes off: every held key of every keybed that takes the channel starts its
        // release (a host stopping its transport often sends nothing else).
        for (const keybed_ptr& kb : o->p_keybeds) {
            if (takes(kb.get(), channel)) keybed_all_key_off(kb.get(), frame_index);
        }
    }
}

// Stable bottom-up merge sort of the queue by frame, through the preallocated scratch; hosts
// mostly deliver in order, so an ordered queue costs one pass.
void sort_queue(organ_sync* sync) {
    const size_t n = static_cast<size_t>(sync->queue_len);
    queued_event* a = sync->queue.data();
    bool ordered = true;
    for (size_t i = 1; i < n && ordered; ++i) ordered = a[i - 1].frame_index <= a[i].frame_index;
    if (ordered) return;
    queued_event* from = a;
    queued_event* to = sync->queue_scratch.data();
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            size_t i = lo, j = mid, k = lo;
            // Equal frames take the left run first: they keep the host's order.
            while (i < mid && j < hi)
                to[k++] = from[j].frame_index < from[i].frame_index ? from[j++] : from[i++];
            while (i < mid) to[k++] = from[i++];
            while (j < hi) to[k++] = from[j++];
        }
        std::swap(from, to);
    }
    if (from != a) std::copy(from, from + n, a);
}

// The queued events' frames brought into a call of `total` frames (negative to 0, past the
// end to the last frame), then the queue in frame order: an event the host listed late still
// sounds at its own frame.
void order_queue(organ* o, int total) {
    organ_sync* sync = o->sync.get();
    for (int i = 0; i < sync->queue_len; ++i) {
        queued_event& e = sync->queue[static_cast<size_t>(i)];
        e.frame_index = std::clamp(e.frame_index, 0, total - 1);
    }
    sort_queue(sync);
}

// Delivers the ordered events whose frames fall in the piece [base, base + nframes) of a call
// of `total` frames; the rest wait for the next piece. `next` carries the queue position
// across the pieces of one call.
void deliver_queue(organ* o, int base, int nframes, int total, int* next) {
    organ_sync* sync = o->sync.get();
    const int end = base + nframes;
    int i = *next;
    for (; i < sync->queue_len; ++i) {
        const queued_event& e = sync->queue[static_cast<size_t>(i)];
        if (e.frame_index >= end) break;
        deliver(o, e.data, e.frame_index - base);
    }
    *next = i;
    if (end < total) return;
    sync->queue_len = 0;
    if (sync->release_all_at_end) {
        // A note off or all-off did not fit: release everything rather than leave keys
        // hanging.
        for (const keybed_ptr& kb : o->p_keybeds) keybed_all_key_off(kb.get(), nframes - 1);
        sync->release_all_at_end = false;
    }
}

bool acts_on_keys(const uint8_t* data) {
    const int kind = data[0] & 0xF0;
    if (kind == 0x80 || kind == 0x90) return true;
    return kind == 0xB0 && (data[1] == 120 || data[1] == 123) && data[2] == 0;
}

// Filters registered with the DSP stack through the stack's (object, value) form.
void filter_rate_adapter(void* object, int value) {
    filter_set_sampling_rate(static_cast<filter*>(object), value);
}
void filter_block_adapter(void* object, int value) {
    filter_set_block_size(static_cast<filter*>(object), value);
}

}  // namespace

organ* organ_create_checked(const char* name, int nb_keybeds, int nb_tonegenerators,
                            int nb_harpmatrixes, int nb_filters, bool (*has_sse)()) {
    if (has_sse != nullptr && !has_sse()) {
        dump_cpuid();
        std::fputs("Error SSE not detected !!!\nAborting ...\n", stderr);
        return nullptr;
    }
    organ* o = new organ;
    rng_seed(&o->rng, rng_creation_seed());
    o->mxcsr_bits = cpu_ftz_daz_bits();
    o->p_dsp_stack = dsp_stack_create("ORGAN DEFAULT DSP STACK");
    o->set_output_mode_callback = nullptr;
    o->process_callback = nullptr;
    o->set_block_size_callback = nullptr;
    o->set_sampling_rate_callback = nullptr;
    o->p_buffers = buffers_create("organ_buffers", 0);
    o->nb_keybeds = std::max(nb_keybeds, 0);
    o->nb_tonegenerators = std::max(nb_tonegenerators, 0);
    o->nb_harpmatrixes = std::max(nb_harpmatrixes, 0);
    o->nb_filters = std::max(nb_filters, 0);
    o->p_keybeds.resize(static_cast<size_t>(o->nb_keybeds));
    o->p_tonegenerators.resize(static_cast<size_t>(o->nb_tonegenerators));
    o->p_harpmatrixes.resize(static_cast<size_t>(o->nb_harpmatrixes));
    o->p_filters.resize(static_cast<size_t>(o->nb_filters));
    o->p_filters_in.assign(static_cast<size_t>(o->nb_filters), nullptr);
    o->p_filters_out.assign(static_cast<size_t>(o->nb_filters), nullptr);
    o->p_filters_add.assign(static_cast<size_t>(o->nb_filters), 0);
    o->name = name != nullptr ? name : "";
    o->sampling_rate = 0;
    o->block_size = 0;
    o->sync = std::make_unique<organ_sync>();
    o->sync->queue.resize(ORGAN_EVENT_QUEUE_SIZE);
    o->sync->queue_scratch.resize(ORGAN_EVENT_QUEUE_SIZE);
    return o;
}

organ* organ_create(const char* name, int nb_keybeds, int nb_tonegenerators, int nb_harpmatrixes,
                    int nb_filters) {
    return organ_create_checked(name, nb_keybeds, nb_tonegenerators, nb_harpmatrixes, nb_filters,
                                cpu_has_sse_sse2);
}

void organ_free(organ* o) {
    if (o == nullptr) return;
    organ_collect_garbage(o);
    organ_change* pending = o->sync->pending.exchange(nullptr, std::memory_order_acquire);
    if (pending != nullptr) release_change(pending);
    o->name.clear();
    buffers_free(o->p_buffers);
    dsp_stack_free(o->p_dsp_stack);
    delete o;  // the tables' handles release the keybeds, tone generators, matrices and filters
}

void organ_set_sampling_rate(organ* o, int sampling_rate) {
    organ_collect_garbage(o);
    const bool served = sampling_rate > 0 && (o->serves_sampling_rate == nullptr ||
                                              o->serves_sampling_rate(o, sampling_rate));
    if (!served && sampling_rate > 0) {
        std::fprintf(stderr, "organ \"%s\": no sound at %d Hz, a rate it does not play at\n",
                     o->name.c_str(), sampling_rate);
    }
    organ_sync* sync = o->sync.get();
    announcer_turn turn(sync);
    organ_change* change = take_pending(sync);
    // A newer rate replaces an unadopted one; its bank was never used.
    for (auto& prep : change->tonegenerators) tonegenerator_rate_prep_release(&prep);
    change->has_rate = true;
    change->rate_served = served;
    change->sampling_rate = sampling_rate;
    change->keybeds.assign(o->p_keybeds.size(), keybed_rate_prep{});
    for (size_t i = 0; i < o->p_keybeds.size() && served; ++i) {
        keybed_prepare_sampling_rate(o->p_keybeds[i].get(), sampling_rate, &change->keybeds[i]);
    }
    change->tonegenerators.clear();
    change->tonegenerators.resize(o->p_tonegenerators.size());
    // Blocks may run meanwhile and resize the tone generators: their first weight buffers take
    // the largest capacity prepared or grown so far instead.
    const int capacity = sync->capacity.load(std::memory_order_relaxed);
    for (size_t i = 0; i < o->p_tonegenerators.size(); ++i) {
        change->tonegenerators[i].first_capacity = capacity;
        // Rate 0 asks for no bank: the tone generator goes silent.
        tonegenerator_prepare_sampling_rate(o->p_tonegenerators[i].get(),
                                            served ? sampling_rate : 0, &change->tonegenerators[i]);
    }
    // Storage merged in earlier may have been prepared for a tone generator pool that this
    // rate replaces.
    if (change->capacity > 0) prepare_storage(o, change);
    publish(sync, change);
}

void organ_set_block_size(organ* o, int block_size) {
    if (block_size <= 0) {
        std::fprintf(stderr, "organ \"%s\": block size %d ignored\n", o->name.c_str(), block_size);
        return;
    }
    block_size = std::min(block_size, ORGAN_MAX_BLOCK);
    organ_collect_garbage(o);
    organ_sync* sync = o->sync.get();
    announcer_turn turn(sync);
    if (block_size > sync->capacity.load(std::memory_order_relaxed)) {
        organ_change* change = take_pending(sync);
        change->capacity = std::max(change->capacity, block_size);
        prepare_storage(o, change);
        sync->capacity.store(change->capacity, std::memory_order_relaxed);
        publish(sync, change);
    }
    // After the record: a block start that sees this size also sees the storage.
    sync->announced_block_size.store(block_size, std::memory_order_release);
}

void organ_add_filters_to_dsp_stack(organ* o) {
    for (const filter_ptr& f : o->p_filters) {
        if (f == nullptr) continue;
        dsp_stack_add(o->p_dsp_stack, filter_rate_adapter, filter_block_adapter, f.get(),
                      f->name.c_str());
    }
}

void organ_set_default_values(organ* o) {
    control* reg = o->p_control;
    if (reg == nullptr) return;
    for (uint32_t i = 0; i < reg->nb_parameters && i < reg->parameters.size(); ++i) {
        if (reg->parameters[i] == nullptr) continue;
        // A default from an override text is held to the range every value keeps.
        const float value = reg->parameters[i]->default_value;
        control_set_parameter(reg, static_cast<int>(i),
                              std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f);
    }
}

void organ_apply_pending(organ* o) {
    organ_sync* sync = o->sync.get();
    // Each word is read before it is taken: nearly every block finds them all empty, and a
    // plain load costs a fraction of an exchange (a locked instruction, a full barrier). A value
    // posted between the load and the next block is taken then, as it would be after an
    // exchange that came a moment earlier.
    const int announced = sync->announced_block_size.load(std::memory_order_relaxed) != 0
                              ? sync->announced_block_size.exchange(0, std::memory_order_acquire)
                              : 0;
    organ_change* change = sync->pending.load(std::memory_order_relaxed) != nullptr
                               ? sync->pending.exchange(nullptr, std::memory_order_acq_rel)
                               : nullptr;
    if (change != nullptr) {
        adopt_change(o, change);
        retire(sync, change);
        sync->adopted_serial.fetch_add(1, std::memory_order_release);
    }
    if (announced > 0 && announced != o->block_size) resize_block(o, announced);
    if (sync->panic.load(std::memory_order_relaxed) &&
        sync->panic.exchange(false, std::memory_order_acquire)) {
        for (const keybed_ptr& kb : o->p_keybeds) keybed_reset(kb.get());
    }
    if (sync->resume.load(std::memory_order_relaxed) &&
        sync->resume.exchange(false, std::memory_order_acquire)) {
        for (const keybed_ptr& kb : o->p_keybeds) keybed_reset(kb.get());
        for (const filter_ptr& f : o->p_filters) filter_clear_state(f.get());
        if (o->resume_callback != nullptr) o->resume_callback(o);
    }
    const int mode = sync->output_mode.load(std::memory_order_relaxed) != NO_OUTPUT_MODE
                         ? sync->output_mode.exchange(NO_OUTPUT_MODE, std::memory_order_acquire)
                         : NO_OUTPUT_MODE;
    if (mode != NO_OUTPUT_MODE && o->set_output_mode_callback != nullptr) {
        o->set_output_mode_callback(o, mode);
    }
}

void organ_collect_garbage(organ* o) {
    organ_sync* sync = o->sync.get();
    organ_change* change = sync->retired.exchange(nullptr, std::memory_order_acquire);
    while (change != nullptr) {
        organ_change* next = change->next;
        release_change(change);
        change = next;
    }
    const uint32_t dropped = sync->dropped_events.exchange(0, std::memory_order_relaxed);
    if (dropped > 0) {
        std::fprintf(stderr, "organ \"%s\": %u MIDI events dropped: more than %d in one block\n",
                     o->name.c_str(), dropped, ORGAN_EVENT_QUEUE_SIZE);
    }
}

namespace {

// The host's floating-point control word, put back when the processing call returns: flushing
// denormals to zero is our own business and must not change the host's arithmetic.
class mxcsr_scope {
  public:
    explicit mxcsr_scope(uint32_t bits) : saved_(cpu_get_mxcsr()) { cpu_set_mxcsr_bits(bits); }
    ~mxcsr_scope() { cpu_set_mxcsr(saved_); }
    mxcsr_scope(const mxcsr_scope&) = delete;
    mxcsr_scope& operator=(const mxcsr_scope&) = delete;

  private:
    uint32_t saved_;
};

// A block the idle callback may be offered: organ_process would adopt nothing, deliver nothing
// and render no key, in one piece of the current block size.
bool untouched_block(const organ* o, int nframes) {
    const organ_sync* sync = o->sync.get();
    const int capacity = o->p_buffers->capacity;
    if (nframes != o->block_size || capacity <= 0 || nframes > capacity) return false;
    if (sync->queue_len != 0 || sync->release_all_at_end ||
        sync->announced_block_size.load(std::memory_order_relaxed) != 0 ||
        sync->pending.load(std::memory_order_relaxed) != nullptr ||
        sync->panic.load(std::memory_order_relaxed) ||
        sync->resume.load(std::memory_order_relaxed) ||
        sync->output_mode.load(std::memory_order_relaxed) != NO_OUTPUT_MODE)
        return false;
    for (const keybed_ptr& kb : o->p_keybeds)
        if (kb->p_key_list->len != 0) return false;
    return true;
}

}  // namespace

void organ_process(organ* o, float* out_r, float* out_l, int nframes) {
    if (nframes <= 0) return;
    if (o->idle_callback != nullptr && untouched_block(o, nframes) &&
        o->idle_callback(o, out_r, out_l, nframes)) {
        for (const keybed_ptr& kb : o->p_keybeds) keybed_next(kb.get(), nframes);
        for (const tonegenerator_ptr& tg : o->p_tonegenerators)
            tonegenerator_advance(tg.get(), nframes);
        return;
    }
    const mxcsr_scope mxcsr(o->mxcsr_bits);
    organ_apply_pending(o);
    if (o->block_start_callback != nullptr) o->block_start_callback(o);
    order_queue(o, nframes);
    // The longest piece the storage holds: a call longer than every block prepared for is
    // served in pieces of that length, since growing the storage here would allocate. Only an
    // engine never told a block size has none, and sizes it at its first block.
    const int capacity = o->p_buffers->capacity;
    const int longest = capacity > 0 ? std::min(capacity, ORGAN_MAX_BLOCK) : ORGAN_MAX_BLOCK;
    int next_event = 0;
    for (int base = 0; base < nframes;) {
        const int n = std::min(nframes - base, longest);
        if (n != o->block_size) resize_block(o, n);
        deliver_queue(o, base, n, nframes, &next_event);
        for (const keybed_ptr& kb : o->p_keybeds) keybed_next(kb.get(), n);
        float* r = out_r + base;
        float* l = out_l + base;
        if (o->process_callback != nullptr) {
            o->process_callback(o, r, l, n);
        } else {
            std::fill(r, r + n, 0.0f);
            std::fill(l, l + n, 0.0f);
        }
        for (const tonegenerator_ptr& tg : o->p_tonegenerators) tonegenerator_advance(tg.get(), n);
        base += n;
    }
}

void organ_set_output_mode(organ* o, int mode) {
    if (mode == NO_OUTPUT_MODE) return;
    o->sync->output_mode.store(mode, std::memory_order_release);
}

void organ_panic(organ* o) {
    o->sync->panic.store(true, std::memory_order_release);
}

void organ_resume(organ* o) {
    o->sync->resume.store(true, std::memory_order_release);
}

void organ_receive_midi_event(organ* o, const uint8_t* midi_data, int frame_index) {
    const int kind = midi_data[0] & 0xF0;
    if (acts_on_keys(midi_data)) {
        organ_sync* sync = o->sync.get();
        if (sync->queue_len < ORGAN_EVENT_QUEUE_SIZE) {
            queued_event& e = sync->queue[static_cast<size_t>(sync->queue_len++)];
            e.data[0] = midi_data[0];
            e.data[1] = midi_data[1];
            e.data[2] = midi_data[2];
            e.frame_index = frame_index;
        } else {
            const bool note_on = kind == 0x90 && midi_data[2] > 0;
            if (!note_on) sync->release_all_at_end = true;
            sync->dropped_events.fetch_add(1, std::memory_order_relaxed);
        }
        return;
    }
    if (kind == 0xB0) {
        route_to_parameters(o, (midi_data[0] & 0x0F) + 1, midi_data[1], midi_data[2]);
    }
}
