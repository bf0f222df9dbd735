#pragma once
// The engine: a model-independent organ core that owns a buffer pool, a DSP stack and tables of
// keybeds, tone generators, harp matrices and filters; runs the per-block cycle and routes MIDI.
//
// Threads. organ_receive_midi_event and organ_process run on the host's processing thread.
// Everything else may be called from another thread while blocks are processed:
//  - organ_set_sampling_rate / organ_set_block_size build what the change needs (bank,
//    envelope tables, larger buffers) on the calling thread and publish it; the processing
//    thread adopts it at the start of its next block, and what it replaced is released later
//    off the processing thread.
//  - organ_panic, organ_resume and organ_set_output_mode are posted and applied at the next
//    block start.
// The processing path allocates nothing, locks nothing and makes no system call. A call longer
// than the storage prepared is served in pieces of the storage's length (as one longer than
// ORGAN_MAX_BLOCK is); only an engine never told a block size sizes its buffers at its first
// block.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/owner.h"
#include "common/rng.h"
#include "filter/iir_filter.h"
#include "harpmatrix/harpmatrix.h"
#include "keybed/keybed.h"
#include "tonegenerator/tonegenerator.h"

struct buffers;
struct control;
struct dsp_stack;
struct organ;
struct organ_sync;  // hand-over state between threads (organ.cpp)

typedef void (*organ_output_mode_callback)(organ* o, int mode);
typedef void (*organ_process_fn)(organ* o, float* out_r, float* out_l, int nframes);
typedef void (*organ_value_callback)(organ* o, int value);
typedef void (*organ_block_start_callback)(organ* o);
// Offered a block that nothing reaches (see organ::idle_callback); true: it wrote the outputs.
typedef bool (*organ_idle_fn)(organ* o, float* out_r, float* out_l, int nframes);
typedef bool (*organ_rate_query_callback)(const organ* o, int sampling_rate);

// Note and keybed-affecting controller events wait here until the block is sized.
constexpr int ORGAN_EVENT_QUEUE_SIZE = 8192;
// The longest block prepared, frames. Announcements above it prepare this much, and
// organ_process serves a longer call in pieces of at most this length.
constexpr int ORGAN_MAX_BLOCK = 65536;

struct organ {
    std::string name;
    int32_t sampling_rate = 0;     // adopted by the processing thread
    int32_t block_size = 0;        // length of the block being processed
    control* p_control = nullptr;  // not owned
    buffers* p_buffers = nullptr;
    // The tables: slots sized at creation, filled by the instrument, owned by the engine.
    int32_t nb_harpmatrixes = 0;
    std::vector<harpmatrix_ptr> p_harpmatrixes;
    int32_t nb_tonegenerators = 0;
    std::vector<tonegenerator_ptr> p_tonegenerators;
    int32_t nb_keybeds = 0;
    std::vector<keybed_ptr> p_keybeds;
    int32_t nb_filters = 0;
    std::vector<filter_ptr> p_filters;
    std::vector<float*> p_filters_in;    // reserved; kept in the record, unread
    std::vector<float*> p_filters_out;   // reserved; kept in the record, unread
    std::vector<int32_t> p_filters_add;  // reserved; kept in the record, unread
    organ_output_mode_callback set_output_mode_callback = nullptr;
    organ_process_fn process_callback = nullptr;
    organ_value_callback set_block_size_callback = nullptr;
    organ_value_callback set_sampling_rate_callback = nullptr;
    // Called by the processing thread at every block start, after pending changes are
    // adopted and before any key renders: the instrument applies work posted by other threads.
    organ_block_start_callback block_start_callback = nullptr;
    // Whether the instrument plays at a rate. A rate it does not serve builds nothing (no bank,
    // no envelope tables) and the engine is silent until a served rate comes. Unset: every
    // rate above 0 is served.
    organ_rate_query_callback serves_sampling_rate = nullptr;
    // Called by the processing thread when it applies a posted resume, after the keys have
    // ended and the engine's filters are cleared: the instrument clears what it holds itself.
    organ_block_start_callback resume_callback = nullptr;
    // Offered, before anything else of the block and before the floating-point mode is set,
    // each block that nothing reaches: nothing posted by another thread, no event queued, no
    // key on any keybed, one piece of the current block size. When the instrument knows such a
    // block silent it writes the outputs, computing no floating-point value, and returns true;
    // the engine then only moves its keybeds and tone generators on, as the block would have.
    organ_idle_fn idle_callback = nullptr;
    dsp_stack* p_dsp_stack = nullptr;
    void* user = nullptr;     // the instrument built on this engine
    ostrel_rng rng;           // this engine's generator (harp matrix, banks)
    uint32_t mxcsr_bits = 0;  // flush-to-zero / denormals-are-zero bits this processor allows
    std::unique_ptr<organ_sync> sync;
};

// nullptr when the processor lacks SSE or SSE2 (after dump_cpuid and a message on stderr).
organ* organ_create(const char* name, int nb_keybeds, int nb_tonegenerators, int nb_harpmatrixes,
                    int nb_filters);
// organ_create with the processor check given as `has_sse` (cpu_has_sse_sse2 in organ_create),
// so the refusal path can be exercised on any machine; nullptr skips the check.
organ* organ_create_checked(const char* name, int nb_keybeds, int nb_tonegenerators,
                            int nb_harpmatrixes, int nb_filters, bool (*has_sse)());
void organ_free(organ* o);
using organ_ptr = std::unique_ptr<organ, free_with<organ, organ_free>>;
// A rate of 0 or less, or one the instrument does not serve, silences the engine.
void organ_set_sampling_rate(organ* o, int sampling_rate);
// Sizes above ORGAN_MAX_BLOCK prepare ORGAN_MAX_BLOCK.
void organ_set_block_size(organ* o, int block_size);
void organ_add_filters_to_dsp_stack(organ* o);
void organ_set_default_values(organ* o);
// nframes of 0 or less does nothing; more than ORGAN_MAX_BLOCK is processed in pieces, each
// event reaching the piece that holds its frame.
void organ_process(organ* o, float* out_r, float* out_l, int nframes);
void organ_set_output_mode(organ* o, int mode);
void organ_panic(organ* o);
// The host switched the plug-in back on: at the next block start every key ends at once and
// every filter's and the instrument's state is cleared, so nothing from before sounds on.
void organ_resume(organ* o);
void organ_receive_midi_event(organ* o, const uint8_t* midi_data, int frame_index);
// Adopts every change posted by other threads now. organ_process does this at each block start;
// single-threaded callers (construction, tests) may call it when no block is being processed.
void organ_apply_pending(organ* o);
// Releases what the processing thread has handed back (called by the setters; safe any time
// from a non-processing thread).
void organ_collect_garbage(organ* o);
