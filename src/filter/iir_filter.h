#pragma once
// IIR (order 1 or 2, optionally cascaded identical sections) and FIR filters holding one
// coefficient set and one delay state per supported sampling rate, so that a rate change only
// selects a prepared set; and the designs that fill those sets.
#include <cstdint>
#include <string>
#include <vector>

#include "common/owner.h"

struct filter;
// The two kinds of filter, by their stored code.
enum filter_kind : uint32_t {
    FILTER_IIR = 0,  // recursive: b and a coefficients, optionally identical sections in series
    FILTER_FIR = 1,  // transversal: b coefficients over a circular delay line
};
typedef void (*filter_compute_coeffs_callback)(filter* p_filter, int sampling_rate);

struct filter {
    std::string name;
    filter_kind type = FILTER_IIR;
    int32_t order = 0;         // every coefficient array holds order + 1 values
    int32_t sample_rate = -1;  // selected rate, Hz; -1 when none is selected
    int32_t block_size = 0;
    int32_t nb_sample_rate = 0;
    std::vector<int32_t> supported_sample_rate;
    std::vector<std::vector<float>> a_coeffs_array;  // IIR only: per rate a[0..order]
    float* a_coeffs = nullptr;                       // selected rate's a
    std::vector<std::vector<float>> b_coeffs_array;  // per rate b[0..order]
    float* b_coeffs = nullptr;
    std::vector<std::vector<float>> z_buff_array;  // per rate delay state
    float* z_buff = nullptr;
    int32_t delay_line_index = 0;     // FIR: write position in the circular line
    uint32_t nb_cascaded_stages = 0;  // IIR: the section runs this + 1 times in series
    // Cascaded IIR: scratch between sections. Kept at the largest block size set, so a shorter
    // block neither reallocates nor clears it.
    std::vector<float> p_tmp_buff;
    float gain = 1.0f;  // IIR: linear gain at every section's output
    filter_compute_coeffs_callback callback_compute_coeffs = nullptr;
};

filter* iir_filter_create(const char* name, unsigned int order, unsigned int nb_cascaded_stages,
                          unsigned int nb_sample_rate, const int* supported_sample_rate);
filter* fir_filter_create(const char* name, unsigned int order, unsigned int nb_sample_rate,
                          const int* supported_sample_rate);
void filter_set_sampling_rate(filter* p_filter, int sampling_rate);
void filter_set_block_size(filter* p_filter, int block_size);
void iir_filter_set_a_coeffs(filter* p_filter, const float* a_coeffs);
void filter_set_b_coeffs(filter* p_filter, const float* b_coeffs);
void iir_filter_set_gain(filter* p_filter, float gain);
void iir_filter_process(filter* p_filter, const float* src, float* dest, int nframes, int add);
void fir_filter_process(filter* p_filter, const float* src, float* dest, int nframes, int add);
void iir_process_first_order(float* z, const float* a, const float* b, const float* src,
                             float* dest, int nframes, int add, float gain);
void iir_process_second_order(float* z, const float* a, const float* b, const float* src,
                              float* dest, int nframes, int add, float gain);
void filter_reset_z_buff(filter* p_filter);
// Zeroes the delay state of every rate's set (and the FIR write position): the filter forgets
// everything it was fed. Allocation-free.
void filter_clear_state(filter* p_filter);
// True when the selected rate's delay state is all zeros: the filter holds no energy and, fed
// silence, gives silence.
bool filter_is_at_rest(const filter* p_filter);
// What a filter has selected: the rate (-1: none) and the arrays it processes with. A
// multi-rate design selects each rate in turn; restoring the selection afterwards leaves the
// filter as it was, "no rate selected" included.
struct filter_selection {
    int32_t sample_rate = -1;
    float* a_coeffs = nullptr;
    float* b_coeffs = nullptr;
    float* z_buff = nullptr;
};
filter_selection filter_get_selection(const filter* p_filter);
void filter_restore_selection(filter* p_filter, const filter_selection& selection);
void filter_dump(filter* p_filter);
void filter_free(filter* p_filter);
using filter_ptr = std::unique_ptr<filter, free_with<filter, filter_free>>;

// Scratch growth prepared off the audio thread: allocate `capacity` zeroed floats when the
// filter runs sections in series (else leaves `out` empty). It reads only what creation fixed,
// so it may run while the processing thread uses the filter. Adopt (processing thread) swaps
// it in without allocating when it is larger than the filter's, `io` receiving the old buffer.
void filter_prepare_scratch(const filter* p_filter, int capacity, std::vector<float>* out);
void filter_adopt_scratch(filter* p_filter, std::vector<float>* io);

// Designs (angles in double precision from the float arguments; results stored as float).
// Each writes the selected rate's set; a _multi_rate variant designs every supported rate with
// its own fs and leaves the selection as it was.

// Which side a first-order section or a shelf acts on.
enum iir_filter_side : int {
    IIR_LOW = 0,   // low-pass, low shelf
    IIR_HIGH = 1,  // high-pass, high shelf
};
// The biquad responses of iir_filter_design (the published Audio EQ Cookbook's), by their
// stored codes.
enum iir_biquad_type : int {
    IIR_BIQUAD_LOW_PASS = 0,
    IIR_BIQUAD_HIGH_PASS = 1,
    IIR_BIQUAD_BAND_PASS = 2,         // 0 dB at the centre
    IIR_BIQUAD_BAND_PASS_PEAK_Q = 3,  // peak gain Q at the centre
    IIR_BIQUAD_NOTCH = 4,
};

// First-order section from `fc` (Hz). `fc` is not the corner: the prewarped angle is
// 2 pi fc / fs, twice the RC design's, so the response is -3.01 dB (half power) at exactly
// 2 fc, for every rate. That holds for fc below fs / 4; a design at fs / 4 or above would put
// the pole on or outside the unit circle, so it leaves the set as it was.
void iir_filter_set_coeff_first_order(filter* p_filter, float fc, iir_filter_side side);
void iir_filter_set_coeff_first_order_multi_rate(filter* p_filter, float fc, iir_filter_side side);
// First-order section of an RC network, R in ohms and C in farads: the corner 1 / (2 pi R C)
// (-3.01 dB there) prewarped onto its digital frequency. A corner above fs / 2 leaves the set.
void iir_filter_set_coeff_rc_first_order(filter* p_filter, float R, float C, iir_filter_side side);
void iir_filter_set_coeff_rc_first_order_multi_rate(filter* p_filter, float R, float C,
                                                    iir_filter_side side);
// Biquad of `type` at `fc` (Hz) with quality `Q`; clears the selected rate's state. A type
// outside the enumeration leaves the set as it was.
void iir_filter_design(filter* p_filter, float fc, float Q, iir_biquad_type type);
void iir_filter_design_multi_rate(filter* p_filter, float fc, float Q, iir_biquad_type type);
// Shelf of `G` dB at the far side of `fc` (Hz, the shelf's midpoint) in the cookbook's Q form;
// clears the selected rate's state.
void iir_filter_design_shelf(filter* p_filter, float fc, float Q, float G, iir_filter_side side);
void iir_filter_design_shelf_multi_rate(filter* p_filter, float fc, float Q, float G,
                                        iir_filter_side side);
void iir_filter_normalize_coeffs(filter* p_filter);
