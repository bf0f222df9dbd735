#include "envelope/envelope.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Milliseconds at a rate to whole samples: the product in single precision, then / 1000,
// fraction dropped. Nonsense (negative, non-finite, absurdly long) gives an empty table.
uint32_t ms_to_samples(float ms, int sampling_rate) {
    if (sampling_rate <= 0 || !(ms > 0.0f)) return 0;
    const float product = ms * static_cast<float>(sampling_rate);
    const float samples = product / 1000.0f;
    // One hour at the highest rate is far beyond any envelope a keybed uses.
    if (!(samples < 3600.0f * 192000.0f)) return 0;
    return static_cast<uint32_t>(samples);
}

float sanitize_ms(float ms) {
    return std::isfinite(ms) && ms > 0.0f ? ms : 0.0f;
}

void rebuild(envelope* env) {
    env->sample_long = ms_to_samples(env->m_second_long, env->sampling_rate);
    env->real_sample_long = ms_to_samples(env->real_m_second_long, env->sampling_rate);
    if (env->real_sample_long < env->sample_long) env->real_sample_long = env->sample_long;
    env->p_env_buffer.assign(env->real_sample_long, 0.0f);
    if (env->callback_generate != nullptr) env->callback_generate(env);
}

void store_lengths(envelope* env, float m_second_long, float real_m_second_long) {
    env->m_second_long = sanitize_ms(m_second_long);
    env->real_m_second_long = sanitize_ms(real_m_second_long);
    // The real length is the phase's duration and the table's size: shorter than the curve
    // would make a generator write past the table.
    if (env->real_m_second_long < env->m_second_long) env->real_m_second_long = env->m_second_long;
}

// Fills entries n .. real_sample_long-1 with the curve's end value.
void fill_tail(envelope* env, float end_value) {
    for (uint32_t i = env->sample_long; i < env->real_sample_long; ++i) {
        env->p_env_buffer[i] = end_value;
    }
}

}  // namespace

envelope* envelope_create(const char* name, float m_second_long, float real_m_second_long) {
    envelope* env = new envelope;
    env->name = name != nullptr ? name : "";
    store_lengths(env, m_second_long, real_m_second_long);
    env->sample_long = 0;
    env->real_sample_long = 0;
    env->sampling_rate = 0;
    env->callback_generate = envelope_generate_linear_up;
    return env;
}

void envelope_set_sampling_rate(envelope* env, int sampling_rate) {
    env->sampling_rate = sampling_rate;
    rebuild(env);
}

void envelope_update_second_long(envelope* env, float m_second_long, float real_m_second_long) {
    store_lengths(env, m_second_long, real_m_second_long);
    rebuild(env);
}

void envelope_free(envelope* env) {
    delete env;
}

void envelope_generate_linear_up(envelope* env) {
    const uint32_t n = env->sample_long;
    for (uint32_t i = 0; i < n; ++i) {
        env->p_env_buffer[i] = static_cast<float>(i) / static_cast<float>(n);
    }
    fill_tail(env, 1.0f);
}

void envelope_generate_linear_down(envelope* env) {
    const uint32_t n = env->sample_long;
    for (uint32_t i = 0; i < n; ++i) {
        env->p_env_buffer[i] = 1.0f - static_cast<float>(i) / static_cast<float>(n);
    }
    fill_tail(env, 0.0f);
}

void envelope_generate_exp_up(envelope* env) {
    const uint32_t n = env->sample_long;
    for (uint32_t i = 0; i < n; ++i) {
        // The exponent -10 i / n, like the exponential, in double precision.
        const double x = -10.0 * static_cast<double>(i) / static_cast<double>(n);
        env->p_env_buffer[i] = static_cast<float>(1.0 - std::exp(x));
    }
    fill_tail(env, 1.0f);
}

void envelope_generate_exp_down(envelope* env) {
    // The time mirror of the rise: starts at 1 - e^-10, ends at 1 - exp(-10 / n).
    const uint32_t n = env->sample_long;
    for (uint32_t i = 0; i < n; ++i) {
        const double x = -10.0 * static_cast<double>(n - i) / static_cast<double>(n);
        env->p_env_buffer[i] = static_cast<float>(1.0 - std::exp(x));
    }
    fill_tail(env, 0.0f);
}

void envelope_prepare_sampling_rate(const envelope* env, int sampling_rate, envelope_table* out) {
    envelope scratch;
    scratch.m_second_long = env->m_second_long;
    scratch.real_m_second_long = env->real_m_second_long;
    scratch.callback_generate = env->callback_generate;
    scratch.generator_data = env->generator_data;
    scratch.sampling_rate = sampling_rate;
    rebuild(&scratch);
    out->sampling_rate = sampling_rate;
    out->sample_long = scratch.sample_long;
    out->real_sample_long = scratch.real_sample_long;
    out->p_env_buffer = std::move(scratch.p_env_buffer);
}

void envelope_adopt_table(envelope* env, envelope_table* io) {
    std::swap(env->sampling_rate, io->sampling_rate);
    std::swap(env->sample_long, io->sample_long);
    std::swap(env->real_sample_long, io->real_sample_long);
    std::swap(env->p_env_buffer, io->p_env_buffer);
}

uint32_t envelope_nearest_entry(const envelope* env, float gain) {
    const std::vector<float>& t = env->p_env_buffer;
    const size_t n = t.size();
    if (n == 0) return 0;
    const bool rising = t.front() <= t.back();
    // A gain beyond the table's range is its nearest end (the first of a held tail).
    const float low = rising ? t.front() : t.back(), high = rising ? t.back() : t.front();
    gain = std::min(std::max(gain, low), high);
    // First entry at or past the gain in the table's direction (binary search), then the
    // nearer of it and its predecessor.
    size_t lo = 0, hi = n;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (rising ? t[mid] < gain : t[mid] > gain)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo > 0 && std::fabs(t[lo - 1] - gain) <= std::fabs(t[lo] - gain)) --lo;
    return static_cast<uint32_t>(lo);
}
