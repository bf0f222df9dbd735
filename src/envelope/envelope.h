#pragma once
// Precomputed attack and release gain tables.
//
// A table runs its curve over the nominal length and holds the curve's end value (1 for a
// rise, 0 for a fall) over the rest of the real length.
#include <cstdint>
#include <string>
#include <vector>

#include "common/owner.h"

struct envelope;
typedef void (*envelope_generator)(envelope* env);

struct envelope {
    std::string name;
    float m_second_long = 0.0f;       // nominal length, ms
    float real_m_second_long = 0.0f;  // real length, ms; never below the nominal length
    uint32_t sample_long = 0;         // nominal length, samples
    uint32_t real_sample_long = 0;    // table entries = samples an attack or release lasts
    int sampling_rate = 0;            // Hz the table was built for; 0 until first set
    std::vector<float> p_env_buffer;  // real_sample_long gains
    envelope_generator callback_generate = nullptr;
    void* generator_data = nullptr;  // reserved; kept in the record, unread
};

// A table built for another rate off the audio thread, adopted at a block start.
struct envelope_table {
    int sampling_rate = 0;
    uint32_t sample_long = 0;
    uint32_t real_sample_long = 0;
    std::vector<float> p_env_buffer;
};

envelope* envelope_create(const char* name, float m_second_long, float real_m_second_long);
void envelope_set_sampling_rate(envelope* env, int sampling_rate);
// A real length shorter than the nominal one is raised to the nominal one.
void envelope_update_second_long(envelope* env, float m_second_long, float real_m_second_long);
void envelope_free(envelope* env);
using envelope_ptr = std::unique_ptr<envelope, free_with<envelope, envelope_free>>;

void envelope_generate_linear_up(envelope* env);
void envelope_generate_linear_down(envelope* env);
void envelope_generate_exp_up(envelope* env);
void envelope_generate_exp_down(envelope* env);

// The entry of the table whose gain lies nearest `gain` (the first of equals), 0 for an empty
// table. The tables are monotonic (every generator's curve is), so a key entering a table
// there continues from the gain it has instead of jumping to the table's start.
uint32_t envelope_nearest_entry(const envelope* env, float gain);

// Builds the table `env` would hold at `sampling_rate` without touching `env`.
void envelope_prepare_sampling_rate(const envelope* env, int sampling_rate, envelope_table* out);
// Swaps the prepared table in (no allocation); `io` receives the old one.
void envelope_adopt_table(envelope* env, envelope_table* io);
