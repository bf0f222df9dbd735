#pragma once
// Mixes the connected oscillators of the bank, weighted by summed conductances (siemens).
//
// Oscillators are free-running: an oscillator's table position at any frame is a function of
// global_phase_index alone (double-precision phase), so one connected mid-block or after a
// pause continues exactly where it would have been.
#include <cstdint>
#include <string>
#include <vector>

#include "buffers/buffers.h"
#include "common/owner.h"
#include "oscillators/oscillators.h"

// Bank supplier: a new bank for a host rate, or nullptr when the rate cannot be served.
typedef oscillators_bank* (*tonegenerator_bank_supplier)(void* user, int sampling_rate);

struct tonegenerator_frame_cursor {
    const float* table = nullptr;
    uint32_t period = 0;  // entries before the table repeats
    // Entries that may be read from the table's start: the period and, after it, the first
    // entries again, so that a block starting anywhere in the period reads on without a cut.
    uint32_t extent = 0;
    uint32_t pos = 0;
    uint64_t frame = UINT64_MAX;
};

// Held voices mixed in one pass over the block, at most this many at a time.
constexpr int HELD_VOICES_PER_GROUP = 8;

// The held voices of one oscillator range as the last block mixed them: every sustained
// oscillator of the range read from its frame table at its constant weight, in list order.
// While the next block's sustained list is the same (oscillators and summed conductances, bit
// for bit) and follows on from it, the voices are mixed from here as they stand instead of
// being looked up again, each from where the last block left it. Processing thread.
struct tonegenerator_held_plan {
    bool valid = false;
    uint32_t osc_start = 0;
    uint32_t osc_end = 0;
    uint64_t last_use = 0;
    const oscillators_bank* bank = nullptr;
    const tonegenerator_frame_cursor* cursors = nullptr;  // frame_cursors' storage then
    uint64_t next_frame = 0;  // the frame a block must start at to follow on
    // The whole sustained list it was taken from (every range), and the tag its first
    // list_tag_nb entries were registered under (0: none; see tonegenerator::list_tag).
    int32_t nb_list = 0;
    uint64_t list_tag = 0;
    int32_t list_tag_nb = 0;
    int32_t list[OSTREL_NB_OSCS] = {};
    float list_conductance[OSTREL_NB_OSCS] = {};
    // The range's voices in list order: oscillator, table, position at next_frame, weight.
    int32_t nb_voices = 0;
    int32_t osc[OSTREL_NB_OSCS] = {};
    tonegenerator_frame_cursor* cursor[OSTREL_NB_OSCS] = {};
    uint32_t m[OSTREL_NB_OSCS] = {};
    float c[OSTREL_NB_OSCS] = {};
    // Each voice's table and period, as its cursor has them: a replayed block reads them side
    // by side instead of through the cursors.
    const float* table[OSTREL_NB_OSCS] = {};
    uint32_t period[OSTREL_NB_OSCS] = {};
};

struct tonegenerator {
    std::string name;
    int32_t sample_rate = 0;
    int32_t block_size = 0;
    oscillators_bank_ptr oscs_bank;  // nullptr: renders silence
    // Frames since the last rate change. 64 bits: at 192 kHz it would take three million
    // years to wrap, where 32 bits wrapped after 6 hours and every oscillator's phase jumped.
    uint64_t global_phase_index = 0;
    tonegenerator_bank_supplier get_bank = nullptr;
    void* get_bank_user = nullptr;
    int32_t nb_sustained_oscs = 0;
    std::vector<int32_t> sustained_oscillators;            // nb_oscs entries
    std::vector<float> sustained_oscillators_conductance;  // siemens
    int32_t nb_non_sustained_oscs = 0;
    std::vector<int32_t> non_sustained_oscillators;
    buffers_ptr p_buffers;  // "tonegenerator_buffers": per-oscillator weights
    std::vector<float*>
        non_sustained_oscillators_conductance;  // per oscillator, block_size weights
    // Per oscillator of `frame_tables_bank`, the table sample each output frame reads when the
    // table rate is a whole multiple r of the host rate: frame_tables[o][m] = s[(r m) mod N],
    // frame G reading entry G mod length (the entries past `length` repeat the first ones, see
    // tonegenerator_frame_cursor). Contiguous reads instead of a stride of r. Empty for an
    // oscillator whose rate is no such multiple (it takes the interpolating path).
    std::vector<std::vector<float>> frame_tables;
    const oscillators_bank* frame_tables_bank = nullptr;
    // Per oscillator, where its frame table stands: the table (nullptr when it has none), its
    // length, and the entry that frame `frame` reads (so a block that follows the last one
    // needs no division). Processing thread only.
    std::vector<tonegenerator_frame_cursor> frame_cursors;
    // Per oscillator: its entry in the sustained list or -1, and whether it is on the
    // non-sustained list, so registering a voice costs no search of the lists.
    std::vector<int32_t> sustained_entry;
    std::vector<uint8_t> non_sustained_listed;
    // Some oscillator went on the non-sustained list with a weight buffer to read since the
    // lists were last cleared.
    bool weights_listed = false;
    // The processor runs AVX (and the operating system saves its registers): held oscillators
    // are then mixed eight frames per instruction instead of four, with the same products and
    // sums. Set at creation; a test may turn it off to compare the two.
    bool mix_avx = false;
    // With mix_avx on as well, sixteen frames per instruction, the same products and sums
    // again. Off unless asked for (tonegenerator_allow_avx512): on the AMD EPYC (Zen 4) we
    // measure on, which executes a 512-bit operation as two 256-bit halves, it mixes the 61
    // held oscillators of a 128-frame block in 0.68 us against the AVX kernel's 0.57 us
    // (bench/tone_bench.cpp). Set only where the processor runs AVX-512F.
    bool mix_avx512 = false;
    // Calls in which the AVX (the AVX-512) kernel mixed: tone_generator_next's held
    // oscillators and the attack and release weights. The proof that the faster path ran
    // (processing thread).
    uint64_t avx_mixes = 0;
    uint64_t avx512_mixes = 0;
    // The held voices of the last blocks, one record per range (the manual's and the bass's);
    // `keep_held_plans` false looks every voice up in every block (tests compare the two).
    tonegenerator_held_plan held_plans[2];
    uint64_t held_plan_uses = 0;
    bool keep_held_plans = true;
    // tone_generator_next calls served from a kept record (processing thread).
    uint64_t held_replays = 0;
    // Tagged lists. A caller that registers one list again and again (the same oscillators and
    // conductances, onto empty lists) registers it under a tag of its own
    // (tonegenerator_new_list_tag), so the list's first list_tag_nb entries are known to be
    // that registration's without reading them: a kept record compares only the entries after
    // them, and the reset keeps a tagged list in place (kept_nb entries, kept_tag's over their
    // first kept_tag_nb) for the next registration under the tag to take back as it stands,
    // instead of clearing it and copying it in again. The kept entries look empty to every
    // reader (the list's length is 0) and are cleared before anything else is registered.
    // `keep_lists` false tags nothing (tests compare the two). Processing thread.
    bool keep_lists = true;
    uint64_t list_tags = 0;  // tags handed out
    uint64_t list_tag = 0;   // 0: the list's start is no tagged registration's
    int32_t list_tag_nb = 0;
    int32_t kept_nb = 0;  // 0: nothing kept
    uint64_t kept_tag = 0;
    int32_t kept_tag_nb = 0;
    // Tagged registrations served from the kept list.
    uint64_t kept_list_replays = 0;
    // The ranges tone_generator_next served since the last reset (more than four: too many to
    // tell), and the kept records among them whose voices are not yet marked on the lists. A
    // range that no other call of the block overlaps has no one to read the marks, so they are
    // made only when something would (another overlapping call, a weight registered after).
    uint32_t served_from[4] = {};
    uint32_t served_to[4] = {};
    int32_t nb_served = 0;
    tonegenerator_held_plan* unmarked[2] = {};
    int32_t nb_unmarked = 0;
};

// Everything a rate change replaces, built off the audio thread.
struct tonegenerator_rate_prep {
    int sampling_rate = 0;
    oscillators_bank_ptr bank;  // after adoption: the old bank, to release
    std::vector<int32_t> sustained_oscillators;
    std::vector<float> sustained_oscillators_conductance;
    std::vector<int32_t> non_sustained_oscillators;
    // Per-oscillator weight buffers, when the tone generator has none yet (first bank).
    buffers_ptr p_buffers;
    // Set by the caller before preparing: frames for those first buffers; -1 reads the tone
    // generator's own block size, which only a caller that runs no blocks meanwhile may ask.
    int first_capacity = -1;
    std::vector<float*> buffer_refs;
    std::vector<std::vector<float>> frame_tables;  // for `bank`, see tonegenerator
    std::vector<tonegenerator_frame_cursor> frame_cursors;
    std::vector<int32_t> sustained_entry;
    std::vector<uint8_t> non_sustained_listed;
};

tonegenerator* tonegenerator_create(const char* name);
void tonegenerator_free(tonegenerator* tg);
using tonegenerator_ptr =
    std::unique_ptr<tonegenerator, free_with<tonegenerator, tonegenerator_free>>;
void tonegenerator_set_sampling_rate(tonegenerator* tg, int sampling_rate);
// Lets the tone generator mix with the 512-bit kernel where the processor, the system and the
// build run it (x86-64 outside Windows); returns whether it will.
bool tonegenerator_allow_avx512(tonegenerator* tg);
// Whether the processor, the system and this build run the 512-bit kernel.
bool tonegenerator_runs_avx512();
void tonegenerator_set_block_size(tonegenerator* tg, int block_size);
void tone_generator_add_sustained_oscillator(tonegenerator* tg, uint32_t osc, float conductance);
// The same for `count` voices at once (a key's contact).
void tone_generator_add_sustained_oscillators(tonegenerator* tg, const uint32_t* osc,
                                              const float* conductance, uint32_t count);
// The same for a list a sustained list once was (each oscillator once): onto an empty list it
// is copied, not looked up voice by voice; anything else is added as above.
void tone_generator_set_sustained_oscillators(tonegenerator* tg, const uint32_t* osc,
                                              const float* conductance, uint32_t count);
// A tag for tone_generator_set_tagged_sustained_oscillators, never handed out before by this
// tone generator.
uint64_t tonegenerator_new_list_tag(tonegenerator* tg);
// tone_generator_set_sustained_oscillators for a caller that registers the same list (the same
// entries, in the same order, the same bits) under the same tag every time, a new list under a
// new tag. Onto empty lists the list registered last under the tag, kept by the reset since,
// is taken back as it stands.
void tone_generator_set_tagged_sustained_oscillators(tonegenerator* tg, const uint32_t* osc,
                                                     const float* conductance, uint32_t count,
                                                     uint64_t tag);
void tone_generator_add_non_sustained_oscillator(tonegenerator* tg, int oscillator, int start_index,
                                                 int nframes, const float* p_env,
                                                 float conductance);
void tone_generator_next(tonegenerator* tg, float* dest, uint32_t osc_start, uint32_t osc_end);
void tonegenerator_process(tonegenerator* tg, int oscillator, float* dest, int start_index,
                           int nframes, const float* p_env, float gain);
void tonegenerator_reset_sustain(tonegenerator* tg);
// Nothing registered since the last reset (both lists empty).
bool tonegenerator_lists_empty(const tonegenerator* tg);
// The sustained list as registered so far: its length, the oscillators and their summed
// conductances in list order. Registering the same entries, in this order, on empty lists
// rebuilds it exactly.
int32_t tonegenerator_sustained(const tonegenerator* tg, const int32_t** oscillators,
                                const float** conductance);
// The block is done: the frame counter, from which every oscillator's phase follows, moves on
// by its length.
void tonegenerator_advance(tonegenerator* tg, int nframes);

// Rate change in two halves: prepare (allocates, calls the supplier; does not touch `tg`, so it
// may run on the announcing thread while blocks are processed) and adopt (audio thread, no
// allocation: swaps the bank and arrays in, restarts the phase). After adoption `io` holds what
// was replaced; tonegenerator_rate_prep_release frees it (off the audio thread).
void tonegenerator_prepare_sampling_rate(const tonegenerator* tg, int sampling_rate,
                                         tonegenerator_rate_prep* out);
void tonegenerator_adopt_sampling_rate(tonegenerator* tg, tonegenerator_rate_prep* io);
void tonegenerator_rate_prep_release(tonegenerator_rate_prep* prep);
