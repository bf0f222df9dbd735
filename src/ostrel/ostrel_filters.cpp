/*
 * Runs the four stop filters, the contour cascade and the bass cascade over a block in a single
 * loop. Coefficients and state are copied out of each filter into local sections, stepped once per
 * frame, and written back after the last frame, so consecutive blocks continue the same recursion.
 * A bit mask of the enabled stops picks one of sixteen template instances, which keeps stop tests
 * out of the loop. The shape check must have returned true for the set beforehand, since the
 * processing itself does not repeat it.
 */
#include "ostrel/ostrel_filters.h"

namespace {

// One second-order section (normalised direct form II): state z1, z2 in registers.
struct biquad {
    float a1, a2, b0, b1, b2, gain;
    float z1, z2;
    float step(float x) {
        const float w = (x - a1 * z1) - a2 * z2;
        // A gain of exactly 1 leaves y as it is, so multiplying always changes nothing.
        const float y = ((b0 * w + b1 * z1) + b2 * z2) * gain;
        // The older state must take z1 before z1 is overwritten; swapped, both would hold w and
        // the two-frame delay would be lost.
        z2 = z1;
        z1 = w;
        return y;
    }
};

struct first_order {
    float a1, b0, b1, gain;
    float z1;
    float step(float x) {
        const float w = x - a1 * z1;
        const float y = (b0 * w + b1 * z1) * gain;
        z1 = w;
        return y;
    }
};

biquad load_biquad(const filter* f) {
    const float* z = f->z_buff;
    return {f->a_coeffs[1], f->a_coeffs[2], f->b_coeffs[0], f->b_coeffs[1],
            f->b_coeffs[2], f->gain,        z[1],           z[2]};
}

// Section `section` of a first-order filter (state at float offset 2 x section).
first_order load_first_order(const filter* f, int section) {
    // Section 0 reads z_buff[1] and section 1 reads z_buff[3]. Both share one set of coefficients
    // and one gain, so a two-section cascade applies the gain twice.
    return {f->a_coeffs[1], f->b_coeffs[0], f->b_coeffs[1], f->gain, f->z_buff[2 * section + 1]};
}

// After a section has run, z[0] holds the newest intermediate value, equal to z[1].
void store(filter* f, const biquad& s) {
    f->z_buff[0] = s.z1;
    f->z_buff[1] = s.z1;
    f->z_buff[2] = s.z2;
}

void store(filter* f, int section, const first_order& s) {
    f->z_buff[2 * section] = s.z1;
    f->z_buff[2 * section + 1] = s.z1;
}

}  // namespace

bool ostrel_filters_fusable(const ostrel_filter_set& set) {
    const int orders[4] = {2, 2, 1, 1};
    for (int k = 0; k < 4; ++k) {
        const filter* f = set.stops[k];
        // The stage count excludes the first section: 0 here means a single section, and 1 below
        // means two in series.
        if (f->type != 0 || f->order != orders[k] || f->nb_cascaded_stages != 0) return false;
    }
    for (const filter* f : {set.contour, set.bass})
        if (f->type != 0 || f->order != 1 || f->nb_cascaded_stages != 1) return false;
    return true;
}

namespace {

template <bool on0, bool on1, bool on2, bool on3>
void process(const ostrel_filter_set& set, const float* scanner, float* stops_sum,
             float* manual_out, const float* bass_in, float* bass_out, int nframes) {
    biquad flute = load_biquad(set.stops[0]);
    biquad bright = load_biquad(set.stops[1]);
    first_order brass = load_first_order(set.stops[2], 0);
    first_order mellow = load_first_order(set.stops[3], 0);
    first_order contour0 = load_first_order(set.contour, 0);
    first_order contour1 = load_first_order(set.contour, 1);
    first_order bass0 = load_first_order(set.bass, 0);
    first_order bass1 = load_first_order(set.bass, 1);
    for (int i = 0; i < nframes; ++i) {
        const float x = scanner[i];
        // Summed in stop order onto a cleared buffer, as the stops add one after another.
        float sum = 0.0f;
        if (on0) sum = sum + flute.step(x);
        if (on1) sum = sum + bright.step(x);
        if (on2) sum = sum + brass.step(x);
        if (on3) sum = sum + mellow.step(x);
        stops_sum[i] = sum;
        // Runs even with every stop off: the sum is then 0 and the contour's remaining state goes
        // on decaying.
        manual_out[i] = contour1.step(contour0.step(sum));
        bass_out[i] = bass1.step(bass0.step(bass_in[i]));
    }
    // A stop that is off never stepped, so its filter is left untouched and resumes from its old
    // state when switched on again.
    if (on0) store(set.stops[0], flute);
    if (on1) store(set.stops[1], bright);
    if (on2) store(set.stops[2], 0, brass);
    if (on3) store(set.stops[3], 0, mellow);
    store(set.contour, 0, contour0);
    store(set.contour, 1, contour1);
    store(set.bass, 0, bass0);
    store(set.bass, 1, bass1);
}

typedef void (*process_fn)(const ostrel_filter_set&, const float*, float*, float*, const float*,
                           float*, int);

template <int mask>
constexpr process_fn variant() {
    return process<(mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0>;
}

// Entry k must be variant<k>, because the mask is used directly as the index.
constexpr process_fn variants[16] = {variant<0>(),  variant<1>(),  variant<2>(),  variant<3>(),
                                     variant<4>(),  variant<5>(),  variant<6>(),  variant<7>(),
                                     variant<8>(),  variant<9>(),  variant<10>(), variant<11>(),
                                     variant<12>(), variant<13>(), variant<14>(), variant<15>()};

}  // namespace

void ostrel_filters_process(const ostrel_filter_set& set, const float* scanner, float* stops_sum,
                            float* manual_out, const float* bass_in, float* bass_out, int nframes) {
    if (nframes <= 0) return;
    // Stops 0 and 2 on give 1 | 4 = 5, hence variant<5>. The switches are read once here, so a
    // stop cannot change within the block.
    const int mask = (set.stop_on[0] ? 1 : 0) | (set.stop_on[1] ? 2 : 0) |
                     (set.stop_on[2] ? 4 : 0) | (set.stop_on[3] ? 8 : 0);
    variants[mask](set, scanner, stops_sum, manual_out, bass_in, bass_out, nframes);
}
