#include "tonegenerator/tonegenerator.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

// Per-frame weights of one render: the summed conductance buffer, or an envelope times a gain,
// or a constant gain.
struct weight_buffer {
    const float* w;
    float operator()(int i) const { return w[i]; }
};
struct weight_env_gain {
    const float* env;
    float gain;
    float operator()(int i) const { return env[i] * gain; }
};
struct weight_const {
    float gain;
    float operator()(int) const { return gain; }
};

// dest[j] += src[j] x w[j], and dest[j] += c, four frames at a time (SSE2 is the engine's
// baseline on every target). The products and sums are the scalar ones, so results do not
// depend on the path.
void mix_weighted(float* dest, const float* src, const float* w, int n) {
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m128 v = _mm_mul_ps(_mm_loadu_ps(src + j), _mm_loadu_ps(w + j));
        _mm_storeu_ps(dest + j, _mm_add_ps(_mm_loadu_ps(dest + j), v));
    }
    for (; j < n; ++j) dest[j] += src[j] * w[j];
}

void mix_constant(float* dest, const float* src, float c, int n) {
    const __m128 vc = _mm_set1_ps(c);
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m128 v = _mm_mul_ps(_mm_loadu_ps(src + j), vc);
        _mm_storeu_ps(dest + j, _mm_add_ps(_mm_loadu_ps(dest + j), v));
    }
    for (; j < n; ++j) dest[j] += src[j] * c;
}

void add_constant(float* dest, float c, int n) {
    const __m128 vc = _mm_set1_ps(c);
    int j = 0;
    for (; j + 4 <= n; j += 4) _mm_storeu_ps(dest + j, _mm_add_ps(_mm_loadu_ps(dest + j), vc));
    for (; j < n; ++j) dest[j] += c;
}

template <typename Weight>
void mix_run(float* dest, const float* src, Weight weight, int first, int n) {
    for (int j = 0; j < n; ++j) dest[j] += src[j] * weight(first + j);
}
template <>
void mix_run<weight_buffer>(float* dest, const float* src, weight_buffer weight, int first, int n) {
    mix_weighted(dest, src, weight.w + first, n);
}
template <>
void mix_run<weight_const>(float* dest, const float* src, weight_const weight, int, int n) {
    mix_constant(dest, src, weight.gain, n);
}

// Reads one oscillator's looping table over frames [b, b + nframes) of the block, linearly
// interpolated, and adds it weighted into dest. The position is derived from the frame counter
// alone: t is the time within the loop, in seconds, in double precision.
// The table rate is a whole multiple of the host rate: every frame lands exactly on a table
// sample (interpolation weight 0), and the frame table lists them in frame order. Returns false
// when the oscillator has no frame table.
template <typename Weight>
bool render_frame_table(tonegenerator* tg, int32_t index, float* dest, int b, int nframes,
                        Weight weight) {
    if (tg->frame_tables_bank != tg->oscs_bank ||
        static_cast<size_t>(index) >= tg->frame_cursors.size())
        return false;
    tonegenerator_frame_cursor& c = tg->frame_cursors[static_cast<size_t>(index)];
    if (c.table == nullptr) return false;
    if (nframes <= 0 || tg->sample_rate <= 0) return true;
    const uint32_t period = c.period;
    const uint64_t frame = static_cast<uint64_t>(tg->global_phase_index) + b;
    uint32_t m = c.pos;
    if (c.frame != frame) {
        m = frame <= UINT32_MAX ? static_cast<uint32_t>(frame) % period
                                : static_cast<uint32_t>(frame % period);
    }
    float* out = dest + b;
    int i = 0;
    while (i < nframes) {
        const int run = std::min(nframes - i, static_cast<int>(period - m));
        mix_run(out + i, c.table + m, weight, i, run);
        i += run;
        m += static_cast<uint32_t>(run);
        if (m >= period) m = 0;
    }
    c.frame = frame + static_cast<uint64_t>(nframes);
    c.pos = m;
    // The next block reads on from here: ask for those lines now.
    const int ahead = std::min(nframes, static_cast<int>(period - m));
    for (int j = 0; j < ahead; j += 16)
        _mm_prefetch(reinterpret_cast<const char*>(c.table + m + j), _MM_HINT_T0);
    return true;
}

template <typename Weight>
void render_oscillator(const tonegenerator* tg, const oscillator* osc, float* dest, int b,
                       int nframes, Weight weight) {
    const wave* wav = osc->wav;
    const int32_t n = wav->sample_long;
    if (n <= 0 || nframes <= 0 || tg->sample_rate <= 0 || osc->sample_rate == 0) return;
    const float* s = wav->samples.data();
    const double dt = 1.0 / static_cast<double>(tg->sample_rate);   // seconds per output frame
    const double ts = 1.0 / static_cast<double>(osc->sample_rate);  // seconds per table sample
    const double loop = static_cast<double>(n) * ts;                // seconds per loop
    const double g = (static_cast<double>(tg->global_phase_index) + b) * dt;
    const double e = g / loop;
    double t = (e - std::floor(e)) * loop;
    const int32_t last = n - 1;
    float* out = dest + b;
    for (int i = 0; i < nframes; ++i) {
        const double p = t / ts;
        int32_t k = static_cast<int32_t>(p);
        if (k > last) k = last;  // t just below the loop length can round p up to n
        const double f = p - k;
        const float a = s[k];
        const float d = (k == last) ? s[0] - s[last] : s[k + 1] - s[k];
        const double v = a + f * d;
        t += dt;
        if (t >= loop) t -= loop;
        out[i] = static_cast<float>(out[i] + v * weight(i));
    }
}

// Shortest frame table, entries.
constexpr uint32_t FRAME_TABLE_MIN = 1024;

// non_sustained_listed values: not on the list; on it, its weight buffer holding the block's
// weights; on it, already rendered at its constant sustained weight, its buffer untouched.
constexpr uint8_t NOT_LISTED = 0;
constexpr uint8_t LISTED_WEIGHTS = 1;
constexpr uint8_t LISTED_RENDERED = 2;

// The per-oscillator indexes match the lists (they are built with them at each rate).
bool indexed(const tonegenerator* tg) {
    return tg->sustained_entry.size() == tg->sustained_oscillators.size() &&
           tg->non_sustained_listed.size() == tg->non_sustained_oscillators.size();
}

bool on_list(const int32_t* list, int32_t count, int32_t osc) {
    for (int32_t j = 0; j < count; ++j) {
        if (list[j] == osc) return true;
    }
    return false;
}

void clear_used_buffers(tonegenerator* tg) {
    const size_t frames = static_cast<size_t>(std::max(tg->block_size, 0));
    for (int32_t j = 0; j < tg->nb_non_sustained_oscs; ++j) {
        const size_t o = static_cast<size_t>(tg->non_sustained_oscillators[static_cast<size_t>(j)]);
        if (indexed(tg) && tg->non_sustained_listed[o] == LISTED_RENDERED) continue;
        if (o < tg->non_sustained_oscillators_conductance.size()) {
            float* buf = tg->non_sustained_oscillators_conductance[o];
            if (buf != nullptr && tg->p_buffers != nullptr) {
                std::fill(buf, buf + std::min<size_t>(frames, tg->p_buffers->capacity), 0.0f);
            }
        }
    }
}

// The per-oscillator weight buffers exist, and the oscillator number has one.
bool has_buffer(const tonegenerator* tg, int oscillator) {
    return oscillator >= 0 &&
           static_cast<size_t>(oscillator) < tg->non_sustained_oscillators_conductance.size() &&
           tg->non_sustained_oscillators_conductance[static_cast<size_t>(oscillator)] != nullptr;
}

// Appends the oscillator to the non-sustained list unless it is on it already.
void list_non_sustained(tonegenerator* tg, int32_t o) {
    if (indexed(tg)) {
        uint8_t& listed = tg->non_sustained_listed[static_cast<size_t>(o)];
        if (listed != NOT_LISTED) {
            listed = LISTED_WEIGHTS;
            return;
        }
        listed = LISTED_WEIGHTS;
    } else if (on_list(tg->non_sustained_oscillators.data(), tg->nb_non_sustained_oscs, o)) {
        return;
    }
    tg->non_sustained_oscillators[static_cast<size_t>(tg->nb_non_sustained_oscs++)] = o;
}

int32_t nb_oscs_of(const oscillators_bank* bank) {
    return bank != nullptr ? bank->nb_oscs : OSTREL_NB_OSCS;
}

// Frame m of a table read at r = table rate / host rate samples per frame sits on sample
// (r m) mod N; the sequence repeats after N / gcd(r, N) frames.
void build_frame_table(const oscillator* osc, int host_rate, std::vector<float>* out) {
    out->clear();
    const uint32_t rate = static_cast<uint32_t>(host_rate);
    const int32_t n = osc->wav != nullptr ? osc->wav->sample_long : 0;
    if (n <= 0 || osc->sample_rate == 0 || osc->sample_rate % rate != 0) return;
    const uint32_t un = static_cast<uint32_t>(n);
    const uint32_t step = (osc->sample_rate / rate) % un;
    uint32_t a = step, c = un;
    while (a != 0) {
        const uint32_t t = c % a;
        c = a;
        a = t;
    }
    const uint32_t period = un / c;  // c = gcd(step, N); a step of 0 gives period 1
    // Repeated up to at least FRAME_TABLE_MIN entries (a whole number of periods, so entry
    // G mod length is still the sample of frame G): a block then crosses the end at most once.
    const uint32_t length = period * ((FRAME_TABLE_MIN + period - 1) / period);
    out->resize(length);
    uint32_t k = 0;
    for (uint32_t m = 0; m < period; ++m) {
        (*out)[m] = osc->wav->samples[k];
        k += step;
        if (k >= un) k -= un;
    }
    for (uint32_t m = period; m < length; ++m) (*out)[m] = (*out)[m - period];
}

// Up to four held oscillators at their constant weights in one pass over dest: each frame
// receives the products in the oscillators' order, exactly as four passes would add them.
struct held_voice {
    tonegenerator_frame_cursor* cursor;
    uint32_t m;
    float c;
};

void render_held_group(held_voice* v, int count, float* dest, int nframes, uint64_t frame) {
    int i = 0;
    while (i < nframes) {
        int run = nframes - i;
        for (int k = 0; k < count; ++k)
            run = std::min(run, static_cast<int>(v[k].cursor->period - v[k].m));
        float* o = dest + i;
        if (count == 4) {
            const float* t0 = v[0].cursor->table + v[0].m;
            const float* t1 = v[1].cursor->table + v[1].m;
            const float* t2 = v[2].cursor->table + v[2].m;
            const float* t3 = v[3].cursor->table + v[3].m;
            const __m128 c0 = _mm_set1_ps(v[0].c), c1 = _mm_set1_ps(v[1].c),
                         c2 = _mm_set1_ps(v[2].c), c3 = _mm_set1_ps(v[3].c);
            int j = 0;
            for (; j + 4 <= run; j += 4) {
                __m128 d = _mm_loadu_ps(o + j);
                d = _mm_add_ps(d, _mm_mul_ps(_mm_loadu_ps(t0 + j), c0));
                d = _mm_add_ps(d, _mm_mul_ps(_mm_loadu_ps(t1 + j), c1));
                d = _mm_add_ps(d, _mm_mul_ps(_mm_loadu_ps(t2 + j), c2));
                d = _mm_add_ps(d, _mm_mul_ps(_mm_loadu_ps(t3 + j), c3));
                _mm_storeu_ps(o + j, d);
            }
            for (; j < run; ++j) {
                float d = o[j];
                d += t0[j] * v[0].c;
                d += t1[j] * v[1].c;
                d += t2[j] * v[2].c;
                d += t3[j] * v[3].c;
                o[j] = d;
            }
        } else {
            for (int k = 0; k < count; ++k)
                mix_constant(o, v[k].cursor->table + v[k].m, v[k].c, run);
        }
        for (int k = 0; k < count; ++k) {
            v[k].m += static_cast<uint32_t>(run);
            if (v[k].m >= v[k].cursor->period) v[k].m = 0;
        }
        i += run;
    }
    for (int k = 0; k < count; ++k) {
        v[k].cursor->frame = frame + static_cast<uint64_t>(nframes);
        v[k].cursor->pos = v[k].m;
    }
}

}  // namespace

tonegenerator* tonegenerator_create(const char* name) {
    tonegenerator* tg = new tonegenerator;
    tg->name = name != nullptr ? name : "";
    tg->p_buffers = buffers_create("tonegenerator_buffers", 0);
    return tg;
}

void tonegenerator_free(tonegenerator* tg) {
    if (tg == nullptr) return;
    if (tg->p_buffers != nullptr) buffers_free(tg->p_buffers);
    oscillators_bank_free(tg->oscs_bank);
    delete tg;
}

void tonegenerator_prepare_sampling_rate(const tonegenerator* tg, int sampling_rate,
                                         tonegenerator_rate_prep* out) {
    out->sampling_rate = sampling_rate;
    out->bank = nullptr;
    if (tg->get_bank != nullptr) {
        out->bank = tg->get_bank(tg->get_bank_user, sampling_rate);
    } else {
        std::printf("%s: no bank supplier; silent at %d Hz\n", tg->name.c_str(), sampling_rate);
    }
    out->frame_tables.clear();
    out->frame_cursors.clear();
    if (out->bank != nullptr && sampling_rate > 0) {
        const size_t nb_tables = static_cast<size_t>(out->bank->nb_oscs);
        out->frame_tables.resize(nb_tables);
        out->frame_cursors.resize(nb_tables);
        for (size_t o = 0; o < nb_tables; ++o) {
            build_frame_table(out->bank->oscs[o], sampling_rate, &out->frame_tables[o]);
            // The tables' storage moves with the vectors when they are swapped in.
            if (!out->frame_tables[o].empty()) {
                out->frame_cursors[o].table = out->frame_tables[o].data();
                out->frame_cursors[o].period = static_cast<uint32_t>(out->frame_tables[o].size());
            }
        }
    }
    // Without a bank the lists and buffers still take every oscillator number, so the voice
    // rendering can go on registering keys while the tone generator stays silent.
    const size_t nb = static_cast<size_t>(nb_oscs_of(out->bank));
    out->sustained_oscillators.assign(nb, 0);
    out->sustained_entry.assign(nb, -1);
    out->non_sustained_listed.assign(nb, 0);
    out->sustained_oscillators_conductance.assign(nb, 0.0f);
    out->non_sustained_oscillators.assign(nb, 0);
    if (tg->p_buffers == nullptr || tg->p_buffers->nb_buffers == 0) {
        // First rate: the weight buffers, at whatever block size was announced before it. An
        // owner that processes blocks meanwhile gives the size, since the blocks resize `tg`.
        const bool given = out->first_capacity >= 0;
        const int capacity =
            given ? out->first_capacity
                  : std::max(tg->block_size, tg->p_buffers ? tg->p_buffers->capacity : 0);
        out->p_buffers = buffers_create("tonegenerator_buffers", capacity);
        out->buffer_refs.assign(nb, nullptr);
        for (size_t i = 0; i < nb; ++i) {
            buffers_add(out->p_buffers, "NON SUSTAINED BUFFER", &out->buffer_refs[i]);
        }
        if (!given) buffers_set_block_size(out->p_buffers, tg->block_size);
    }
}

void tonegenerator_adopt_sampling_rate(tonegenerator* tg, tonegenerator_rate_prep* io) {
    tg->global_phase_index = 0;
    tg->sample_rate = io->sampling_rate;
    clear_used_buffers(tg);
    tg->nb_sustained_oscs = 0;
    tg->nb_non_sustained_oscs = 0;
    std::swap(tg->oscs_bank, io->bank);
    tg->frame_tables.swap(io->frame_tables);
    tg->frame_cursors.swap(io->frame_cursors);
    tg->frame_tables_bank = tg->frame_tables.empty() ? nullptr : tg->oscs_bank;
    tg->sustained_oscillators.swap(io->sustained_oscillators);
    tg->sustained_oscillators_conductance.swap(io->sustained_oscillators_conductance);
    tg->non_sustained_oscillators.swap(io->non_sustained_oscillators);
    tg->sustained_entry.swap(io->sustained_entry);
    tg->non_sustained_listed.swap(io->non_sustained_listed);
    if (io->p_buffers != nullptr) {
        // The pool's owner variables live in the refs' heap storage, which the swap hands over
        // unchanged.
        std::swap(tg->p_buffers, io->p_buffers);
        tg->non_sustained_oscillators_conductance.swap(io->buffer_refs);
    }
    if (tg->p_buffers != nullptr && tg->block_size > 0) {
        buffers_set_block_size(tg->p_buffers, tg->block_size);
    }
}

void tonegenerator_rate_prep_release(tonegenerator_rate_prep* prep) {
    oscillators_bank_free(prep->bank);
    prep->bank = nullptr;
    if (prep->p_buffers != nullptr) buffers_free(prep->p_buffers);
    prep->p_buffers = nullptr;
    std::vector<int32_t>().swap(prep->sustained_oscillators);
    std::vector<float>().swap(prep->sustained_oscillators_conductance);
    std::vector<int32_t>().swap(prep->non_sustained_oscillators);
    std::vector<float*>().swap(prep->buffer_refs);
    std::vector<std::vector<float>>().swap(prep->frame_tables);
    std::vector<tonegenerator_frame_cursor>().swap(prep->frame_cursors);
    std::vector<int32_t>().swap(prep->sustained_entry);
    std::vector<uint8_t>().swap(prep->non_sustained_listed);
}

void tonegenerator_set_sampling_rate(tonegenerator* tg, int sampling_rate) {
    tonegenerator_rate_prep prep;
    tonegenerator_prepare_sampling_rate(tg, sampling_rate, &prep);
    tonegenerator_adopt_sampling_rate(tg, &prep);
    tonegenerator_rate_prep_release(&prep);
}

void tonegenerator_set_block_size(tonegenerator* tg, int block_size) {
    if (block_size <= 0) return;
    tg->block_size = block_size;
    if (tg->p_buffers == nullptr) return;
    if (tg->p_buffers->nb_buffers == 0 && !tg->sustained_oscillators.empty()) {
        // A rate was adopted without buffers (not by this module's rate change): make them now.
        const size_t nb = tg->sustained_oscillators.size();
        tg->non_sustained_oscillators_conductance.assign(nb, nullptr);
        for (size_t i = 0; i < nb; ++i) {
            buffers_add(tg->p_buffers, "NON SUSTAINED BUFFER",
                        &tg->non_sustained_oscillators_conductance[i]);
        }
    }
    buffers_set_block_size(tg->p_buffers, block_size);
}

void tone_generator_add_sustained_oscillator(tonegenerator* tg, uint32_t osc, float conductance) {
    if (osc >= tg->sustained_oscillators.size()) return;
    const int32_t o = static_cast<int32_t>(osc);
    if (indexed(tg)) {
        int32_t& entry = tg->sustained_entry[osc];
        if (entry >= 0) {
            tg->sustained_oscillators_conductance[static_cast<size_t>(entry)] += conductance;
            return;
        }
        entry = tg->nb_sustained_oscs;
    }
    for (int32_t j = 0; j < tg->nb_sustained_oscs && !indexed(tg); ++j) {
        if (tg->sustained_oscillators[static_cast<size_t>(j)] == o) {
            tg->sustained_oscillators_conductance[static_cast<size_t>(j)] += conductance;
            return;
        }
    }
    const size_t j = static_cast<size_t>(tg->nb_sustained_oscs++);
    tg->sustained_oscillators[j] = o;
    tg->sustained_oscillators_conductance[j] = conductance;
}

void tone_generator_add_sustained_oscillators(tonegenerator* tg, const uint32_t* osc,
                                              const float* conductance, uint32_t count) {
    if (!indexed(tg)) {
        for (uint32_t v = 0; v < count; ++v)
            tone_generator_add_sustained_oscillator(tg, osc[v], conductance[v]);
        return;
    }
    const size_t nb = tg->sustained_oscillators.size();
    for (uint32_t v = 0; v < count; ++v) {
        const uint32_t o = osc[v];
        if (o >= nb) continue;
        int32_t& entry = tg->sustained_entry[o];
        if (entry >= 0) {
            tg->sustained_oscillators_conductance[static_cast<size_t>(entry)] += conductance[v];
            continue;
        }
        entry = tg->nb_sustained_oscs++;
        tg->sustained_oscillators[static_cast<size_t>(entry)] = static_cast<int32_t>(o);
        tg->sustained_oscillators_conductance[static_cast<size_t>(entry)] = conductance[v];
    }
}

void tone_generator_add_non_sustained_oscillator(tonegenerator* tg, int oscillator, int start_index,
                                                 int nframes, const float* p_env,
                                                 float conductance) {
    if (!has_buffer(tg, oscillator)) return;
    // Spans stay inside the block the buffers were sized for.
    const int end = std::min(start_index + std::max(nframes, 0), tg->block_size);
    const int begin = std::max(start_index, 0);
    list_non_sustained(tg, oscillator);
    float* buf = tg->non_sustained_oscillators_conductance[static_cast<size_t>(oscillator)];
    if (p_env != nullptr) {
        for (int i = begin; i < end; ++i) buf[i] += p_env[i - start_index] * conductance;
    } else {
        for (int i = begin; i < end; ++i) buf[i] += conductance;
    }
}

void tone_generator_next(tonegenerator* tg, float* dest, uint32_t osc_start, uint32_t osc_end) {
    const int frames = tg->block_size;
    const oscillators_bank* bank = tg->oscs_bank;
    // Constant conductances become per-frame weights, so each oscillator is read once.
    const uint64_t frame = static_cast<uint64_t>(tg->global_phase_index);
    held_voice group[4];
    int grouped = 0;
    for (int32_t j = 0; j < tg->nb_sustained_oscs; ++j) {
        const int32_t o = tg->sustained_oscillators[static_cast<size_t>(j)];
        const uint32_t uo = static_cast<uint32_t>(o);
        if (uo < osc_start || uo > osc_end || !has_buffer(tg, o)) continue;
        const float c = tg->sustained_oscillators_conductance[static_cast<size_t>(j)];
        if (bank != nullptr && o < bank->nb_oscs && indexed(tg) &&
            !tg->non_sustained_listed[static_cast<size_t>(o)]) {
            // Held for the whole block and nothing else: its weight is c at every frame, so
            // it is read once with that constant and its weight buffer stays untouched.
            tonegenerator_frame_cursor* cursor =
                tg->frame_tables_bank == bank && static_cast<size_t>(o) < tg->frame_cursors.size()
                    ? &tg->frame_cursors[static_cast<size_t>(o)]
                    : nullptr;
            if (cursor != nullptr && cursor->table != nullptr && frames > 0 &&
                tg->sample_rate > 0) {
                uint32_t m = cursor->pos;
                if (cursor->frame != frame)
                    m = frame <= UINT32_MAX ? static_cast<uint32_t>(frame) % cursor->period
                                            : static_cast<uint32_t>(frame % cursor->period);
                group[grouped++] = held_voice{cursor, m, c};
                if (grouped == 4) {
                    render_held_group(group, grouped, dest, frames, frame);
                    grouped = 0;
                }
            } else {
                render_oscillator(tg, bank->oscs[static_cast<size_t>(o)], dest, 0, frames,
                                  weight_const{c});
            }
            tg->non_sustained_listed[static_cast<size_t>(o)] = LISTED_RENDERED;
            tg->non_sustained_oscillators[static_cast<size_t>(tg->nb_non_sustained_oscs++)] = o;
            continue;
        }
        float* buf = tg->non_sustained_oscillators_conductance[static_cast<size_t>(o)];
        add_constant(buf, c, frames);
        list_non_sustained(tg, o);
    }
    if (grouped > 0) render_held_group(group, grouped, dest, frames, frame);
    if (bank == nullptr) return;  // unsupported rate: silence
    for (int32_t j = 0; j < tg->nb_non_sustained_oscs; ++j) {
        const int32_t o = tg->non_sustained_oscillators[static_cast<size_t>(j)];
        const uint32_t uo = static_cast<uint32_t>(o);
        if (uo < osc_start || uo > osc_end || o >= bank->nb_oscs) continue;
        if (indexed(tg) && tg->non_sustained_listed[uo] == LISTED_RENDERED) continue;
        const weight_buffer w{tg->non_sustained_oscillators_conductance[uo]};
        if (!render_frame_table(tg, o, dest, 0, frames, w))
            render_oscillator(tg, bank->oscs[static_cast<size_t>(o)], dest, 0, frames, w);
    }
}

void tonegenerator_process(tonegenerator* tg, int oscillator, float* dest, int start_index,
                           int nframes, const float* p_env, float gain) {
    const oscillators_bank* bank = tg->oscs_bank;
    if (bank == nullptr || oscillator < 0 || oscillator >= bank->nb_oscs) return;
    const ::oscillator* osc = bank->oscs[static_cast<size_t>(oscillator)];
    if (p_env != nullptr) {
        const weight_env_gain w{p_env, gain};
        if (!render_frame_table(tg, oscillator, dest, start_index, nframes, w))
            render_oscillator(tg, osc, dest, start_index, nframes, w);
    } else {
        const weight_const w{gain};
        if (!render_frame_table(tg, oscillator, dest, start_index, nframes, w))
            render_oscillator(tg, osc, dest, start_index, nframes, w);
    }
}

void tonegenerator_reset_sustain(tonegenerator* tg) {
    clear_used_buffers(tg);
    if (indexed(tg)) {
        for (int32_t j = 0; j < tg->nb_sustained_oscs; ++j) {
            const size_t o = static_cast<size_t>(tg->sustained_oscillators[static_cast<size_t>(j)]);
            tg->sustained_entry[o] = -1;
        }
        for (int32_t j = 0; j < tg->nb_non_sustained_oscs; ++j) {
            const size_t o =
                static_cast<size_t>(tg->non_sustained_oscillators[static_cast<size_t>(j)]);
            tg->non_sustained_listed[o] = NOT_LISTED;
        }
    }
    tg->nb_sustained_oscs = 0;
    std::fill(tg->sustained_oscillators_conductance.begin(),
              tg->sustained_oscillators_conductance.end(), 0.0f);
    tg->nb_non_sustained_oscs = 0;
}
