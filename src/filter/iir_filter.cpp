/*
 * Builds filters, fills their coefficients and runs sample blocks through them, with one
 * coefficient set and one delay state per supported rate. Creation selects no rate, so
 * filter_set_sampling_rate must first point a_coeffs, b_coeffs and z_buff into the per-rate
 * arrays; the designs, setters and process calls then work through those pointers. The iir_ path
 * picks a first- or second-order loop and chains it through p_tmp_buff when sections are cascaded,
 * which also needs filter_set_block_size beforehand. The fir_ path walks a circular delay line
 * instead. Calls whose preconditions fail mostly return silently, leaving output and coefficients
 * as they were.
 */
#include "filter/iir_filter.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Number of delay-state floats one rate needs.
size_t state_floats(const filter* f) {
    // A section keeps order + 1 floats, and cascaded sections lie one after another in the same
    // array. An IIR filter of order 2 with nb_cascaded_stages 2 therefore needs 3 * 3 = 9 floats,
    // while a FIR filter of order 2 needs just its 3-sample line.
    const size_t section = static_cast<size_t>(f->order) + 1;
    return f->type == FILTER_IIR ? section * (f->nb_cascaded_stages + 1u) : section;
}

// Allocates every array the filter's coefficients and state will use, so selecting a rate later
// only moves pointers. The caller owns the result and releases it with filter_free.
filter* filter_new(const char* name, filter_kind type, unsigned int order,
                   unsigned int nb_cascaded_stages, unsigned int nb_sample_rate,
                   const int* supported_sample_rate) {
    filter* f = new filter;
    f->name = name ? name : "";
    f->type = type;
    f->order = static_cast<int32_t>(order);
    f->nb_cascaded_stages = type == FILTER_IIR ? nb_cascaded_stages : 0;
    f->nb_sample_rate = static_cast<int32_t>(nb_sample_rate);
    if (supported_sample_rate) {
        f->supported_sample_rate.assign(supported_sample_rate,
                                        supported_sample_rate + nb_sample_rate);
    } else {
        // Without a list the rates are all 0, and can_design turns down a rate of 0, so such sets
        // can only be filled through the coefficient setters.
        f->supported_sample_rate.assign(nb_sample_rate, 0);
    }
    const size_t coeffs = static_cast<size_t>(order) + 1;
    if (type == FILTER_IIR)
        f->a_coeffs_array.assign(nb_sample_rate, std::vector<float>(coeffs, 0.0f));
    f->b_coeffs_array.assign(nb_sample_rate, std::vector<float>(coeffs, 0.0f));
    // state_floats reads type, order and nb_cascaded_stages, so these must be set before this
    // point.
    f->z_buff_array.assign(nb_sample_rate, std::vector<float>(state_floats(f), 0.0f));
    return f;
}

// One first-order section; the add/replace and gain choices are template arguments so that
// each of the four variants is a straight loop. The state lives in registers for the block:
// z0 is the newest intermediate value w, z1 the previous one.
template <bool kAdd, bool kGain>
void first_order_loop(float* z, const float* a, const float* b, const float* src, float* dest,
                      int nframes, float gain) {
    // a[0] is not read: the loop takes it to be 1, so coefficients must arrive already divided by
    // it.
    const float a1 = a[1], b0 = b[0], b1 = b[1];
    float z1 = z[1];
    for (int n = 0; n < nframes; ++n) {
        // The recursion runs on w and the output is formed from w and its predecessor, so one
        // stored value serves both halves. With a1 = -0.5, b0 = 0.5, b1 = 0 and a single input of
        // 1, w goes 1, 0.5, 0.25 and y goes 0.5, 0.25, 0.125. src[n] is read before dest[n] is
        // written, so both may be the same buffer.
        const float w = src[n] - a1 * z1;
        float y = b0 * w + b1 * z1;
        if constexpr (kGain) y = y * gain;
        if constexpr (kAdd) {
            dest[n] = dest[n] + y;
        } else {
            dest[n] = y;
        }
        z1 = w;
    }
    // The next block resumes from z[1]; z[0] is a copy that the loop does not read back, though
    // filter_is_at_rest does look at it.
    if (nframes > 0) {
        z[0] = z1;
        z[1] = z1;
    }
}

// Same scheme as the first-order loop with two past values of w. The brackets fix the order of the
// float additions and so the rounding; a fused pass that must match sample for sample has to group
// them the same way.
template <bool kAdd, bool kGain>
void second_order_loop(float* z, const float* a, const float* b, const float* src, float* dest,
                       int nframes, float gain) {
    const float a1 = a[1], a2 = a[2], b0 = b[0], b1 = b[1], b2 = b[2];
    float z1 = z[1], z2 = z[2];
    for (int n = 0; n < nframes; ++n) {
        const float w = (src[n] - a1 * z1) - a2 * z2;
        float y = (b0 * w + b1 * z1) + b2 * z2;
        if constexpr (kGain) y = y * gain;
        if constexpr (kAdd) {
            dest[n] = dest[n] + y;
        } else {
            dest[n] = y;
        }
        // The older value must be moved along before z1 is overwritten, or both would hold the
        // newest w.
        z2 = z1;
        z1 = w;
    }
    if (nframes > 0) {
        z[0] = z1;
        z[1] = z1;
        z[2] = z2;
    }
}

// Shared signature of the two section functions, so the cascade code need not know the order.
typedef void (*section_fn)(float* z, const float* a, const float* b, const float* src, float* dest,
                           int nframes, int add, float gain);

// Tests pointers, not the rate: after an unsupported rate, sample_rate is -1 but the earlier
// arrays are still in place and processing goes on.
bool has_selected_set(const filter* f) {
    return f->b_coeffs != nullptr && f->z_buff != nullptr && (f->type != FILTER_IIR || f->a_coeffs);
}

// The single-rate designs need a selected rate and the arrays they write.
bool can_design(const filter* f, int min_order) {
    // Stricter than processing: a rate of -1 stops a design, since there is no fs to design for.
    // min_order keeps the biquad designs from writing index 2 of a shorter array.
    return f != nullptr && f->type == FILTER_IIR && f->sample_rate > 0 && f->order >= min_order &&
           has_selected_set(f);
}

// bt is the bilinear transform's 2/T over the prewarped analogue corner, normalised by 2/T.
void store_first_order(filter* f, double bt, iir_filter_side side) {
    // Low-pass gain at 0 Hz and high-pass gain at fs/2 both come out as 1. With bt = 3 the
    // low-pass gets b = 0.25, 0.25 and a1 = -0.5, so its gain at 0 Hz is 0.5 / (1 - 0.5) = 1. a[0]
    // is left alone because the loops do not read it, and the delay state is kept, so a running
    // filter carries on through a redesign.
    float* b = f->b_coeffs;
    float* a = f->a_coeffs;
    if (side != IIR_LOW) {
        b[0] = static_cast<float>(bt / (1.0 + bt));
        b[1] = static_cast<float>(-bt / (1.0 + bt));
    } else {
        b[0] = static_cast<float>(1.0 / (1.0 + bt));
        b[1] = b[0];
    }
    a[1] = static_cast<float>((1.0 - bt) / (1.0 + bt));
}

// Selecting a rate is what aims the single-rate design at that rate's arrays. The lookup stops at
// the first match, so a rate listed twice has only its first set designed, which is also the only
// one that can be selected.
template <typename Design>
void for_every_rate(filter* f, Design design) {
    if (f == nullptr) return;
    const int32_t remembered = f->sample_rate;
    for (int32_t i = 0; i < f->nb_sample_rate; ++i) {
        filter_set_sampling_rate(f, f->supported_sample_rate[i]);
        design();
    }
    if (remembered != -1) filter_set_sampling_rate(f, remembered);
}

}  // namespace

filter* iir_filter_create(const char* name, unsigned int order, unsigned int nb_cascaded_stages,
                          unsigned int nb_sample_rate, const int* supported_sample_rate) {
    return filter_new(name, FILTER_IIR, order, nb_cascaded_stages, nb_sample_rate,
                      supported_sample_rate);
}

filter* fir_filter_create(const char* name, unsigned int order, unsigned int nb_sample_rate,
                          const int* supported_sample_rate) {
    return filter_new(name, FILTER_FIR, order, 0, nb_sample_rate, supported_sample_rate);
}

// The newly selected set keeps whatever delay state it last held; a caller wanting silence must
// clear it. An unknown rate changes nothing but sample_rate.
void filter_set_sampling_rate(filter* p_filter, int sampling_rate) {
    if (p_filter == nullptr) return;
    for (int32_t i = 0; i < p_filter->nb_sample_rate; ++i) {
        if (p_filter->supported_sample_rate[i] != sampling_rate) continue;
        p_filter->sample_rate = sampling_rate;
        p_filter->delay_line_index = 0;
        if (p_filter->type == FILTER_IIR) p_filter->a_coeffs = p_filter->a_coeffs_array[i].data();
        p_filter->b_coeffs = p_filter->b_coeffs_array[i].data();
        p_filter->z_buff = p_filter->z_buff_array[i].data();
        // Runs last because a design called from the callback writes through the pointers just
        // set. It must use the single-rate designs: a _multi_rate one selects rates through this
        // function and would call the callback again without end.
        if (p_filter->callback_compute_coeffs) {
            p_filter->callback_compute_coeffs(p_filter, sampling_rate);
        }
        return;
    }
    // Unsupported: the previous set keeps running.
    p_filter->sample_rate = -1;
}

// Growing the scratch allocates here. To avoid that on the processing thread, adopt a prepared
// buffer first and then call this, which is still needed because adoption does not change
// block_size.
void filter_set_block_size(filter* p_filter, int block_size) {
    if (p_filter == nullptr) return;
    p_filter->block_size = block_size;
    if (p_filter->type == FILTER_FIR) {
        p_filter->delay_line_index = 0;
    } else if (p_filter->nb_cascaded_stages > 0 && block_size > 0 &&
               static_cast<size_t>(block_size) > p_filter->p_tmp_buff.size()) {
        p_filter->p_tmp_buff.resize(static_cast<size_t>(block_size), 0.0f);
    }
}

void filter_prepare_scratch(const filter* p_filter, int capacity, std::vector<float>* out) {
    if (out == nullptr) return;
    out->clear();
    if (p_filter == nullptr || p_filter->type != FILTER_IIR || p_filter->nb_cascaded_stages == 0)
        return;
    // A capacity of zero or less leaves the buffer empty, and filter_adopt_scratch then ignores
    // it.
    if (capacity > 0) out->assign(static_cast<size_t>(capacity), 0.0f);
}

// The old contents need not be carried over, since a cascade writes the scratch before reading it
// in each block. The buffer swapped out is the caller's to release.
void filter_adopt_scratch(filter* p_filter, std::vector<float>* io) {
    if (p_filter == nullptr || io == nullptr) return;
    // Only ever grows: a smaller or empty buffer stays with the caller.
    if (io->size() > p_filter->p_tmp_buff.size()) p_filter->p_tmp_buff.swap(*io);
}

// Changes the selected rate's set only. a[0] is copied but the processing loops ignore it, so pass
// values already divided by a[0], or for a biquad call iir_filter_normalize_coeffs once both a and
// b are set.
void iir_filter_set_a_coeffs(filter* p_filter, const float* a_coeffs) {
    if (p_filter == nullptr || p_filter->a_coeffs == nullptr || a_coeffs == nullptr) return;
    for (int32_t i = 0; i <= p_filter->order; ++i) p_filter->a_coeffs[i] = a_coeffs[i];
}

void filter_set_b_coeffs(filter* p_filter, const float* b_coeffs) {
    if (p_filter == nullptr || p_filter->b_coeffs == nullptr || b_coeffs == nullptr) return;
    for (int32_t i = 0; i <= p_filter->order; ++i) p_filter->b_coeffs[i] = b_coeffs[i];
}

// Applied once per section, so it compounds in a cascade: a gain of 0.5 over two sections scales
// the output by 0.25.
void iir_filter_set_gain(filter* p_filter, float gain) {
    if (p_filter) p_filter->gain = gain;
}

// Turns the run-time choices into one of four compiled loops once per block. A gain of exactly 1
// skips the multiplication without changing the result. Nothing is checked here: z, a and b must
// each hold two floats.
void iir_process_first_order(float* z, const float* a, const float* b, const float* src,
                             float* dest, int nframes, int add, float gain) {
    const bool with_gain = gain != 1.0f;
    if (add) {
        if (with_gain) {
            first_order_loop<true, true>(z, a, b, src, dest, nframes, gain);
        } else {
            first_order_loop<true, false>(z, a, b, src, dest, nframes, gain);
        }
    } else {
        if (with_gain) {
            first_order_loop<false, true>(z, a, b, src, dest, nframes, gain);
        } else {
            first_order_loop<false, false>(z, a, b, src, dest, nframes, gain);
        }
    }
}

// As for first order, but z, a and b must each hold three floats.
void iir_process_second_order(float* z, const float* a, const float* b, const float* src,
                              float* dest, int nframes, int add, float gain) {
    const bool with_gain = gain != 1.0f;
    if (add) {
        if (with_gain) {
            second_order_loop<true, true>(z, a, b, src, dest, nframes, gain);
        } else {
            second_order_loop<true, false>(z, a, b, src, dest, nframes, gain);
        }
    } else {
        if (with_gain) {
            second_order_loop<false, true>(z, a, b, src, dest, nframes, gain);
        } else {
            second_order_loop<false, false>(z, a, b, src, dest, nframes, gain);
        }
    }
}

// On any early return dest is not written, so the caller sees its old contents rather than
// silence.
void iir_filter_process(filter* p_filter, const float* src, float* dest, int nframes, int add) {
    if (p_filter == nullptr || p_filter->type != FILTER_IIR || nframes <= 0) return;
    if (!has_selected_set(p_filter)) return;
    section_fn section;
    if (p_filter->order == 1) {
        section = iir_process_first_order;
    } else if (p_filter->order == 2) {
        section = iir_process_second_order;
    } else {
        return;
    }
    const float* a = p_filter->a_coeffs;
    const float* b = p_filter->b_coeffs;
    float* z = p_filter->z_buff;
    const float gain = p_filter->gain;
    const uint32_t stages = p_filter->nb_cascaded_stages;
    if (stages == 0) {
        section(z, a, b, src, dest, nframes, add, gain);
        return;
    }
    // A cascade needs its scratch for the whole block.
    if (nframes > p_filter->block_size ||
        static_cast<size_t>(nframes) > p_filter->p_tmp_buff.size()) {
        // Both limits must cover the block: with block_size 64, a block of 128 is turned away even
        // if an adopted scratch has room for 256. No section has run yet, so the delay state is
        // unchanged.
        return;
    }
    // Sections share coefficients but not state. With order 2 and two cascaded stages they start
    // at z + 0, z + 3 and z + 6, filling the 9 floats state_floats counted.
    const size_t stride = static_cast<size_t>(p_filter->order) + 1;
    float* tmp = p_filter->p_tmp_buff.data();
    section(z, a, b, src, tmp, nframes, 0, gain);
    // Working in place is fine because the loops read each input sample before storing its output.
    for (uint32_t i = 1; i < stages; ++i) section(z + i * stride, a, b, tmp, tmp, nframes, 0, gain);
    // Only the last section may add to dest; the earlier ones replace the scratch, or leftovers of
    // the previous block would leak in.
    section(z + stages * stride, a, b, tmp, dest, nframes, add, gain);
}

void fir_filter_process(filter* p_filter, const float* src, float* dest, int nframes, int add) {
    (void)add;  // a FIR filter always replaces its output
    if (p_filter == nullptr || p_filter->type != FILTER_FIR || nframes <= 0) return;
    if (!has_selected_set(p_filter) || p_filter->order < 0) return;
    const int L = p_filter->order + 1;
    const float* b = p_filter->b_coeffs;
    float* z = p_filter->z_buff;
    int k = p_filter->delay_line_index;
    // Keeps the write position inside the line of L samples whatever the field holds.
    if (k < 0 || k >= L) k = 0;
    for (int n = 0; n < nframes; ++n) {
        z[k] = src[n];
        // b[0] meets the newest sample z[k]; the walk backwards wraps once, so it is split at
        // the wrap point instead of testing the index per tap.
        float y = 0.0f;
        int i = 0;
        // With L = 4 and k = 1 this loop takes b[0]*z[1] and b[1]*z[0], and the next one b[2]*z[3]
        // and b[3]*z[2], so i runs on through both and each sample is one step older than the
        // last.
        for (int j = k; j >= 0; --j, ++i) y += b[i] * z[j];
        for (int j = L - 1; j > k; --j, ++i) y += b[i] * z[j];
        k = k + 1 == L ? 0 : k + 1;
        dest[n] = y;
    }
    p_filter->delay_line_index = k;
}

// Clears the selected rate's state over all its cascaded sections; the other rates keep theirs,
// unlike with filter_clear_state.
void filter_reset_z_buff(filter* p_filter) {
    if (p_filter == nullptr || p_filter->z_buff == nullptr) return;
    const size_t n = state_floats(p_filter);
    for (size_t i = 0; i < n; ++i) p_filter->z_buff[i] = 0.0f;
}

void filter_clear_state(filter* p_filter) {
    if (p_filter == nullptr) return;
    for (std::vector<float>& z : p_filter->z_buff_array) std::fill(z.begin(), z.end(), 0.0f);
    p_filter->delay_line_index = 0;
}

void filter_dump(filter* p_filter) {
    (void)p_filter;
}

// Releases the coefficient and state arrays too, so pointers held in a filter_selection end with
// it.
void filter_free(filter* p_filter) {
    delete p_filter;
}

// Replaces coefficients only; the delay state stays, so the filter can be retuned while it runs.
void iir_filter_set_coeff_first_order(filter* p_filter, float fc, iir_filter_side side) {
    if (!can_design(p_filter, 1)) return;
    const int fs = p_filter->sample_rate;
    const float T = static_cast<float>(1.0 / fs);
    // The angle 2*pi*fc*T is twice the prewarping half-angle of the RC design below: K is the
    // prewarped tan(w/2) of the digital frequency 2*fc, where the response is exactly -3.01 dB.
    // From fc = fs/4 on, K is infinite or negative and the pole (1 - bt)/(1 + bt) lies on or
    // outside the unit circle: no such design.
    if (!(fc > 0.0f && fc < fs / 4.0f)) return;
    const double K = std::tan(2.0 * kPi * static_cast<double>(fc) * static_cast<double>(T));
    const float two_over_T = 2.0f / T;
    // T * two_over_T is 2 up to rounding, so bt is in effect 1 / K. For fc = fs / 8, K = tan(pi /
    // 4) = 1 and bt = 1, which gives a low-pass with b = 0.5, 0.5 and a1 = 0, a plain average of
    // two samples.
    const double bt = 2.0 / (static_cast<double>(T) * two_over_T * K);
    store_first_order(p_filter, bt, side);
}

// The fs / 4 limit is tested per rate: fc = 11500 Hz is skipped at 44100 (limit 11025) but
// designed at 48000 (limit 12000).
void iir_filter_set_coeff_first_order_multi_rate(filter* p_filter, float fc, iir_filter_side side) {
    for_every_rate(p_filter, [&] { iir_filter_set_coeff_first_order(p_filter, fc, side); });
}

void iir_filter_set_coeff_rc_first_order(filter* p_filter, float R, float C, iir_filter_side side) {
    if (!can_design(p_filter, 1)) return;
    const int fs = p_filter->sample_rate;
    const float T = static_cast<float>(1.0 / fs);
    const double rc = static_cast<double>(R) * static_cast<double>(C);  // time constant, s
    const double fc = 1.0 / (2.0 * kPi * rc);
    // The negated test also catches NaN. A zero R or C makes fc infinite, which fails it as well.
    if (!(fc > 0.0 && fc <= fs / 2.0)) return;
    // Bilinear transform with the corner prewarped: the analogue corner 1/RC maps to the
    // digital half-angle T/(2RC) = pi*fc/fs.
    const float x = static_cast<float>(static_cast<double>(T) * (1.0 / rc) * 0.5);
    const float two_over_T = 2.0f / T;
    // Again the reciprocal of the prewarped tangent. R = 1000 and C = 1e-6 give rc = 1 ms and a
    // corner near 159 Hz; at 48000 Hz x is about 0.0104 and bt about 96, so the low-pass has b0
    // near 1/97 and a1 near -0.98.
    const double bt = 2.0 / (std::tan(static_cast<double>(x)) * two_over_T * T);
    store_first_order(p_filter, bt, side);
}

void iir_filter_set_coeff_rc_first_order_multi_rate(filter* p_filter, float R, float C,
                                                    iir_filter_side side) {
    for_every_rate(p_filter, [&] { iir_filter_set_coeff_rc_first_order(p_filter, R, C, side); });
}

// Writes unnormalised coefficients first and divides them by a[0] at the end. For a low-pass at fs
// / 4 with Q = 0.5, c is about 0 and alpha about 1, so b = 0.5, 1, 0.5 over a[0] = 2 becomes 0.25,
// 0.5, 0.25.
void iir_filter_design(filter* p_filter, float fc, float Q, iir_biquad_type type) {
    if (!can_design(p_filter, 2)) return;
    // An unknown response type would only rescale whatever the set held: leave it alone.
    if (type < IIR_BIQUAD_LOW_PASS || type > IIR_BIQUAD_NOTCH) return;
    const double w = static_cast<float>(2.0 * kPi * static_cast<double>(fc) /
                                        static_cast<double>(p_filter->sample_rate));
    const double c = std::cos(w);
    const double s = std::sin(w);
    // Q is a divisor here, so it must be above zero.
    const double alpha = s / (2.0 * static_cast<double>(Q));
    float* a = p_filter->a_coeffs;
    float* b = p_filter->b_coeffs;
    a[0] = static_cast<float>(1.0 + alpha);
    // The stored values were built with the old a coefficients and do not fit the new recursion.
    filter_reset_z_buff(p_filter);
    switch (type) {
        case IIR_BIQUAD_LOW_PASS:
            b[0] = static_cast<float>((1.0 - c) / 2.0);
            b[1] = static_cast<float>(1.0 - c);
            b[2] = static_cast<float>((1.0 - c) / 2.0);
            break;
        case IIR_BIQUAD_HIGH_PASS:
            b[0] = static_cast<float>((1.0 + c) / 2.0);
            b[1] = static_cast<float>(-(1.0 + c));
            b[2] = static_cast<float>((1.0 + c) / 2.0);
            break;
        case IIR_BIQUAD_BAND_PASS:
            b[0] = static_cast<float>(alpha);
            b[1] = 0.0f;
            b[2] = static_cast<float>(-alpha);
            break;
        case IIR_BIQUAD_BAND_PASS_PEAK_Q:
            // s / 2 equals Q * alpha, so this is the previous band-pass scaled by Q.
            b[0] = static_cast<float>(s / 2.0);
            b[1] = 0.0f;
            b[2] = static_cast<float>(-s / 2.0);
            break;
        case IIR_BIQUAD_NOTCH:
            // Puts the zeros on the unit circle at angle w, which cancels the centre frequency
            // completely.
            b[0] = 1.0f;
            b[1] = static_cast<float>(-2.0 * c);
            b[2] = 1.0f;
            break;
    }
    a[1] = static_cast<float>(-2.0 * c);
    a[2] = static_cast<float>(1.0 - alpha);
    iir_filter_normalize_coeffs(p_filter);
}

void iir_filter_design_multi_rate(filter* p_filter, float fc, float Q, iir_biquad_type type) {
    for_every_rate(p_filter, [&] { iir_filter_design(p_filter, fc, Q, type); });
}

void iir_filter_design_shelf(filter* p_filter, float fc, float Q, float G, iir_filter_side side) {
    if (!can_design(p_filter, 2)) return;
    const double w = static_cast<float>(2.0 * kPi * static_cast<double>(fc) /
                                        static_cast<double>(p_filter->sample_rate));
    // A is the square root of the shelf's linear gain: G = 20 gives A of about 3.16 and A * A =
    // 10. With G = 0, A is 1, b and a come out equal, and the shelf passes its input unchanged.
    const double A = static_cast<float>(std::pow(10.0, static_cast<double>(G) / 40.0));
    // The cookbook's 2*sqrt(A)*alpha, written in its Q form.
    const double beta = static_cast<float>(std::sqrt(A) / static_cast<double>(Q));
    const double c = std::cos(w);
    const double s = std::sin(w);
    float* a = p_filter->a_coeffs;
    float* b = p_filter->b_coeffs;
    filter_reset_z_buff(p_filter);
    // The two branches mirror each other: c changes sign throughout, and so do the middle
    // coefficients.
    if (side != IIR_LOW) {
        b[0] = static_cast<float>(A * ((A + 1) + (A - 1) * c + beta * s));
        b[1] = static_cast<float>(-2.0 * A * ((A - 1) + (A + 1) * c));
        b[2] = static_cast<float>(A * ((A + 1) + (A - 1) * c - beta * s));
        a[0] = static_cast<float>((A + 1) - (A - 1) * c + beta * s);
        a[1] = static_cast<float>(2.0 * ((A - 1) - (A + 1) * c));
        a[2] = static_cast<float>((A + 1) - (A - 1) * c - beta * s);
    } else {
        b[0] = static_cast<float>(A * ((A + 1) - (A - 1) * c + beta * s));
        b[1] = static_cast<float>(2.0 * A * ((A - 1) - (A + 1) * c));
        b[2] = static_cast<float>(A * ((A + 1) - (A - 1) * c - beta * s));
        a[0] = static_cast<float>((A + 1) + (A - 1) * c + beta * s);
        a[1] = static_cast<float>(-2.0 * ((A - 1) + (A + 1) * c));
        a[2] = static_cast<float>((A + 1) + (A - 1) * c - beta * s);
    }
    iir_filter_normalize_coeffs(p_filter);
}

void iir_filter_design_shelf_multi_rate(filter* p_filter, float fc, float Q, float G,
                                        iir_filter_side side) {
    for_every_rate(p_filter, [&] { iir_filter_design_shelf(p_filter, fc, Q, G, side); });
}

// a[0] keeps the divisor, so call this once per set of raw coefficients; a second call would
// divide again. It acts on order 2 and up, and only with a valid rate selected.
void iir_filter_normalize_coeffs(filter* p_filter) {
    if (!can_design(p_filter, 2)) return;
    float* a = p_filter->a_coeffs;
    float* b = p_filter->b_coeffs;
    const float a0 = a[0];
    b[0] /= a0;
    b[1] /= a0;
    b[2] /= a0;
    a[1] /= a0;
    a[2] /= a0;
}

// A rate must have been selected before, as z_buff is read without a test. The comparison is
// exact, so a tail that has decayed to a tiny value still counts as activity.
bool filter_is_at_rest(const filter* p_filter) {
    const size_t n = state_floats(p_filter);
    for (size_t i = 0; i < n; ++i)
        if (p_filter->z_buff[i] != 0.0f) return false;
    return true;
}

// Copies pointers, not coefficients. They stay valid while other rates are selected, because
// selection does not reallocate the per-rate arrays.
filter_selection filter_get_selection(const filter* p_filter) {
    filter_selection selection;
    selection.sample_rate = p_filter->sample_rate;
    selection.a_coeffs = p_filter->a_coeffs;
    selection.b_coeffs = p_filter->b_coeffs;
    selection.z_buff = p_filter->z_buff;
    return selection;
}

// With a rate saved, the pointers are looked up afresh and the saved ones go unused; this runs the
// coefficient callback again and rewinds the FIR write position.
void filter_restore_selection(filter* p_filter, const filter_selection& selection) {
    if (selection.sample_rate != -1) {
        filter_set_sampling_rate(p_filter, selection.sample_rate);
        return;
    }
    // No rate selected: the arrays in use before run on, as after an unsupported rate.
    p_filter->sample_rate = -1;
    p_filter->a_coeffs = selection.a_coeffs;
    p_filter->b_coeffs = selection.b_coeffs;
    p_filter->z_buff = selection.z_buff;
}
