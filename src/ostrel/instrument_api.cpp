#include "ostrel/instrument_api.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "control/control.h"
#include "organ/organ.h"
#include "ostrel/presets.h"

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

control* registry_of(const ostrel* inst) {
    return inst->p_organ->p_control;
}

bool names_parameter(const ostrel* inst, int index) {
    return index >= 0 && index < ostrel_parameter_count(inst);
}

// The first non-finite value an instance refuses waits to be reported (ostrel_report_pending).
void note_non_finite(ostrel* inst, int index, float value) {
    if (inst->non_finite_reported.exchange(true, relaxed)) return;
    inst->non_finite_index.store(index, relaxed);
    inst->non_finite_value.store(value, relaxed);
    inst->non_finite_pending.store(true, std::memory_order_release);
}

}  // namespace

ostrel_ptr ostrel_make() {
    ostrel_ptr inst(ostrel_create(OSTREL_PRODUCT_NAME));
    if (inst) {
        inst->programs = ostrel_factory_bank(registry_of(inst.get()));
        ostrel_mirror_programs(inst.get());
    }
    return inst;
}

bool ostrel_parameter_value_for(float value, float* stored) {
    if (!std::isfinite(value)) return false;
    // Every gain and switch of the organ is designed for 0..1 (Volume at 1e30 would scale the
    // output with it).
    *stored = std::clamp(value, 0.0f, 1.0f);
    return true;
}

bool ostrel_apply_parameter(ostrel* inst, int index, float value, ostrel_source source) {
    float stored = 0.0f;
    if (!ostrel_parameter_value_for(value, &stored)) {
        // NaN or infinity would stay in the Contour filter's state for the instance's life.
        // Said once per instance: a host may automate such values on every block.
        note_non_finite(inst, index, value);
        return false;
    }
    if (!names_parameter(inst, index)) return false;
    control* reg = registry_of(inst);
    control_set_parameter(reg, index, stored);
    if (source == ostrel_source::host || source == ostrel_source::panel)
        reg->p_control_update->last_ui_control_changed_index.store(index, relaxed);
    return true;
}

float ostrel_get_parameter(const ostrel* inst, int index) {
    if (!names_parameter(inst, index)) return 0.0f;
    return control_get_parameter(registry_of(inst), index);
}

int ostrel_parameter_count(const ostrel* inst) {
    const control* reg = registry_of(inst);
    return reg ? static_cast<int>(reg->nb_parameters) : 0;
}

void ostrel_set_parameter_listener(ostrel* inst, ostrel_parameter_listener fn, void* user) {
    inst->parameter_listener = fn;
    inst->parameter_listener_user = user;
}

void ostrel_midi_in(ostrel* inst, const uint8_t data[3], int frame) {
    control_update* update = registry_of(inst)->p_control_update.get();
    // The engine's routing leaves in the update record exactly the values this message yields.
    update->nb_parameter_updated = 0;
    organ_receive_midi_event(inst->p_organ.get(), data, frame);
    int32_t updated = update->nb_parameter_updated;
    const int32_t capacity = static_cast<int32_t>(update->parameter_index.size());
    if (updated > capacity) updated = capacity;
    for (int32_t k = 0; k < updated; ++k) {
        const int index = update->parameter_index[k];
        if (!ostrel_apply_parameter(inst, index, update->parameter_value[k], ostrel_source::midi))
            continue;
        if (inst->parameter_listener)
            inst->parameter_listener(inst->parameter_listener_user, index,
                                     ostrel_get_parameter(inst, index));
    }
}

int ostrel_midi_program(const uint8_t data[3]) {
    return (data[0] & 0xF0) == 0xC0 ? data[1] : -1;
}

void ostrel_process(ostrel* inst, float* out_1, float* out_2, int nframes) {
    if (nframes <= 0 || !out_1 || !out_2) return;
    // The engine's first output is its out_r: what hosts label output 1.
    organ_process(inst->p_organ.get(), out_1, out_2, nframes);
}

void ostrel_panic(ostrel* inst) {
    organ_panic(inst->p_organ.get());
}

void ostrel_resume(ostrel* inst) {
    organ_resume(inst->p_organ.get());
}

void ostrel_set_rate(ostrel* inst, double rate) {
    ostrel_report_pending(inst);
    ostrel_set_host_sampling_rate(inst->p_organ.get(), rate);
}

void ostrel_set_block_size(ostrel* inst, int frames) {
    ostrel_report_pending(inst);
    if (frames <= 0) return;
    // Longer calls are processed in pieces of the largest block, so nothing larger is prepared.
    organ_set_block_size(inst->p_organ.get(), std::min(frames, ORGAN_MAX_BLOCK));
}

void ostrel_prepare(ostrel* inst, double rate, int frames) {
    ostrel_set_rate(inst, rate);
    ostrel_set_block_size(inst, frames);
    organ_apply_pending(inst->p_organ.get());
}

void ostrel_collect_garbage(ostrel* inst) {
    ostrel_report_pending(inst);
    organ_collect_garbage(inst->p_organ.get());
}

void ostrel_report_pending(ostrel* inst) {
    if (!inst->non_finite_pending.exchange(false, std::memory_order_acquire)) return;
    std::fprintf(stderr,
                 "Mallowgrove: parameter %d: value %g refused (and any further non-finite)\n",
                 static_cast<int>(inst->non_finite_index.load(relaxed)),
                 static_cast<double>(inst->non_finite_value.load(relaxed)));
}

void ostrel_set_output_mode(ostrel* inst, int mode) {
    if (mode < 0 || mode >= OSTREL_NB_OUTPUT_MODES) return;
    if (!names_parameter(inst, OSTREL_PARAM_SPLIT)) {
        organ_set_output_mode(inst->p_organ.get(), mode);
        return;
    }
    ostrel_apply_parameter(inst, OSTREL_PARAM_SPLIT, ostrel_split_of_output_mode(mode),
                           ostrel_source::panel);
}

int ostrel_output_mode(const ostrel* inst) {
    return inst->sound_output_mode.load(relaxed);
}

void ostrel_arm_learn(ostrel* inst, bool on) {
    registry_of(inst)->p_control_update->midi_learning.store(on ? 1 : 0, relaxed);
}

bool ostrel_learning(const ostrel* inst) {
    return registry_of(inst)->p_control_update->midi_learning.load(relaxed) >= 1;
}

program_ptr ostrel_snapshot(const ostrel* inst) {
    control* reg = registry_of(inst);
    // Named after the chosen program, so a saved patch keeps the name the host shows.
    const char* name = ostrel_program_name(inst, ostrel_current_program(inst));
    program_ptr prog(program_create(*name ? name : "INIT", reg->nb_parameters));
    program_from_control(prog.get(), reg);
    return prog;
}

void ostrel_apply_snapshot(ostrel* inst, const program& prog, ostrel_source source) {
    program_apply_assignments(&prog, registry_of(inst));
    size_t n = std::min<size_t>(prog.nb_parameters, prog.parameter_value.size());
    n = std::min<size_t>(n, static_cast<size_t>(ostrel_parameter_count(inst)));
    for (size_t j = 0; j < n; ++j)
        ostrel_apply_parameter(inst, static_cast<int>(j), prog.parameter_value[j], source);
}

// The bank form: the programs, the chosen one's number and the settings now sounding, so a
// project reopens on what was heard and with every stored or renamed program.
void ostrel_state_out(const ostrel* inst, std::vector<uint8_t>* chunk) {
    ostrel_state_out(inst, *ostrel_snapshot(inst), chunk);
}

void ostrel_state_out(const ostrel* inst, const program& settings, std::vector<uint8_t>* chunk) {
    if (!inst->programs) {
        program_to_state(&settings, chunk);
        return;
    }
    program_bank_to_state(inst->programs.get(), static_cast<uint32_t>(ostrel_current_program(inst)),
                          &settings, chunk);
}

bool ostrel_state_in(ostrel* inst, const void* data, size_t size) {
    ostrel_report_pending(inst);
    // Read into a copy of the present state, so a chunk refused half-way changes nothing.
    program_ptr prog = ostrel_snapshot(inst);
    if (!inst->programs) {
        if (!program_from_state(prog.get(), data, size)) return false;
        ostrel_apply_snapshot(inst, *prog, ostrel_source::state);
        return true;
    }
    // The bank form, or the settings alone as earlier builds saved them (the programs stay).
    uint32_t current = 0;
    bool bank_read = false;
    if (!program_bank_from_state(inst->programs.get(), &current, prog.get(), data, size,
                                 &bank_read))
        return false;
    if (bank_read) {
        ostrel_mirror_programs(inst);
        inst->current_program.store(static_cast<int32_t>(current), relaxed);
    }
    ostrel_apply_snapshot(inst, *prog, ostrel_source::state);
    return true;
}

bool ostrel_state_settings(const ostrel* inst, const void* data, size_t size, program* settings) {
    if (!inst->programs) return program_from_state(settings, data, size);
    // A copy of the programs takes the bank's part, so the instance's own stay as they are.
    program_bank scratch;
    scratch.name = inst->programs->name;
    scratch.nb_programs = inst->programs->nb_programs;
    for (const program_ptr& p : inst->programs->programs)
        scratch.programs.emplace_back(new program(*p));
    uint32_t current = 0;
    return program_bank_from_state(&scratch, &current, settings, data, size, nullptr);
}

bool ostrel_patch_load(ostrel* inst, const char* path) {
    ostrel_report_pending(inst);
    if (!path) return false;
    program_ptr prog = ostrel_snapshot(inst);
    // A file that does not read as a whole image is refused by program_from_file with one line.
    if (!program_from_file(prog.get(), path)) return false;
    ostrel_apply_snapshot(inst, *prog, ostrel_source::program);
    ostrel_set_program_name(inst, prog->name.c_str());
    return true;
}

bool ostrel_patch_save(const ostrel* inst, const char* path) {
    if (!path) return false;
    return program_to_file(ostrel_snapshot(inst).get(), path);
}

control* ostrel_registry(ostrel* inst) {
    return registry_of(inst);
}
