/*
 * Gives the plug-in glue plain functions over one instrument handle, reaching the engine through
 * p_organ and the parameter values through the registry it holds. Values from the host, the panel,
 * MIDI, patches and saved state all go through apply_parameter, which checks them before storing.
 * Saving and loading work on a program copied from the registry, so a load is parsed into the copy
 * and written back only once it has succeeded. The name, default and text functions need no
 * instance and work from the index alone. A handle must be tested for nullptr after create, since
 * the calls reach through it directly.
 */
#include "clap/instrument_link.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control/control.h"
#include "organ/organ.h"
#include "ostrel/ostrel.h"
#include "program/program.h"
#include "vst/kit/audioeffect.h"

namespace instrument_link {

// The header repeats the limit as a literal, so the build stops here if the two ever differ.
static_assert(largest_block == ORGAN_MAX_BLOCK, "the engine's largest block");

namespace {

control* registry(const ostrel* inst) {
    return inst->p_organ->p_control;
}

bool valid_index(const ostrel* inst, int index) {
    return index >= 0 && static_cast<uint32_t>(index) < registry(inst)->nb_parameters;
}

// Values and assignments of a program that was read and checked whole, none of them the
// user's choice of a learn target.
void apply_program(ostrel* inst, const program* prog, source from) {
    control* reg = registry(inst);
    program_apply_assignments(prog, reg);
    size_t nb = reg->nb_parameters;
    // The shorter count wins: neither array is overrun, and registry parameters beyond the
    // program's values stay as they are.
    if (nb > prog->parameter_value.size()) nb = prog->parameter_value.size();
    for (size_t j = 0; j < nb; ++j)
        apply_parameter(inst, static_cast<int>(j), prog->parameter_value[j], from);
}

// Serves both directions: savers write this copy out, loaders parse into it so that a failed read
// never touches the registry.
program_ptr snapshot(const ostrel* inst) {
    control* reg = registry(inst);
    program_ptr prog(program_create("INIT", reg->nb_parameters));
    program_from_control(prog.get(), reg);
    return prog;
}

enum parameter_kind { kind_toggle, kind_level, kind_continuous, kind_mode };

// Whatever is not listed counts as a switch, even an index out of range, so a new level or
// continuous parameter needs its own case.
parameter_kind kind_of(int index) {
    switch (index) {
        case OSTREL_PARAM_VOLUME:
        case OSTREL_PARAM_BASS:
            return kind_level;
        case OSTREL_PARAM_CONTOUR:
            return kind_continuous;
        case OSTREL_PARAM_SPLIT:
            return kind_mode;
        default:
            return kind_toggle;
    }
}

const char* const kModeNames[3] = {"BassR", "BassL", "MixLR"};

// Exactly 1/3 still gives mode 0 and exactly 2/3 gives mode 2. The values parameter_from_text
// writes, 0, 0.5 and 1, come back as 0, 1 and 2.
int mode_of_split(float value) {
    return value <= 1.0f / 3.0f ? 0 : value < 2.0f / 3.0f ? 1 : 2;
}

}  // namespace

ostrel* create() {
    return ostrel_create("Mallowgrove");
}

void destroy(ostrel* inst) {
    ostrel_free(inst);
}

bool apply_parameter(ostrel* inst, int index, float value, source from) {
    if (!std::isfinite(value)) return false;
    if (!valid_index(inst, index)) return false;
    control* reg = registry(inst);
    control_set_parameter(reg, index, ostrel_parameter_value(value));
    // MIDI, program and state changes skip this, or moving a mapped controller would itself alter
    // the learn target.
    if (from == source::host || from == source::panel)
        reg->p_control_update->last_ui_control_changed_index.store(index,
                                                                   std::memory_order_relaxed);
    return true;
}

float get_parameter(const ostrel* inst, int index) {
    if (!valid_index(inst, index)) return 0.0f;
    return control_get_parameter(registry(inst), index);
}

namespace {
struct midi_context {
    ostrel* inst;
    parameter_listener listener;
    void* user;
};
}  // namespace

void midi_in(ostrel* inst, const uint8_t data[3], int frame, parameter_listener listener,
             void* user) {
    // Lives on the stack, so the pointer handed over below is good only until midi_in returns.
    midi_context context{inst, listener, user};
    ostrel_receive_midi(
        inst->p_organ.get(), data, frame,
        [](void* context_of_call, int index, float value) {
            midi_context* c = static_cast<midi_context*>(context_of_call);
            // The value is read back so that the listener hears what was stored, not what came in;
            // a refused value is not announced.
            if (apply_parameter(c->inst, index, value, source::midi) && c->listener)
                c->listener(c->user, index, get_parameter(c->inst, index));
        },
        &context);
}

void process(ostrel* inst, float* out_1, float* out_2, int frames) {
    organ_process(inst->p_organ.get(), out_1, out_2, frames);
}

void set_rate(ostrel* inst, double rate) {
    ostrel_set_host_sampling_rate(inst->p_organ.get(), rate);
}

void set_block_size(ostrel* inst, int frames) {
    // Zero or less keeps the previous size; 100000 would become 65536.
    if (frames <= 0) return;
    organ_set_block_size(inst->p_organ.get(), frames < ORGAN_MAX_BLOCK ? frames : ORGAN_MAX_BLOCK);
}

void resume(ostrel* inst) {
    organ_resume(inst->p_organ.get());
}

void panic(ostrel* inst) {
    organ_panic(inst->p_organ.get());
}

void state_out(const ostrel* inst, std::vector<uint8_t>* chunk) {
    program_to_state(snapshot(inst).get(), chunk);
}

bool state_in(ostrel* inst, const void* data, size_t size) {
    program_ptr prog = snapshot(inst);
    if (!program_from_state(prog.get(), data, size)) return false;
    apply_program(inst, prog.get(), source::state);
    return true;
}

bool patch_load(ostrel* inst, const char* path) {
    if (!path) return false;
    program_ptr prog = snapshot(inst);
    if (!program_from_file(prog.get(), path)) return false;
    apply_program(inst, prog.get(), source::program);
    return true;
}

bool patch_save(const ostrel* inst, const char* path) {
    return path && program_to_file(snapshot(inst).get(), path);
}

const char* parameter_name(int index) {
    return index >= 0 && index < OSTREL_NB_PARAMETERS ? ostrel_parameter_names[index] : "";
}

// The order must follow the parameter indices. A list that is too short would still compile, with
// zeros filling the end.
float parameter_default(int index) {
    // The built-in control text's defaults.
    static const float kDefaults[OSTREL_NB_PARAMETERS] = {1.0f, 1.0f, 1.0f, 1.0f, 0.0f,
                                                          1.0f, 0.5f, 0.1f, 0.5f, 1.0f};
    return index >= 0 && index < OSTREL_NB_PARAMETERS ? kDefaults[index] : 0.0f;
}

int parameter_steps(int index) {
    switch (kind_of(index)) {
        case kind_toggle:
            return 1;
        case kind_mode:
            return 2;
        default:
            return 0;
    }
}

const char* parameter_label(int index) {
    return kind_of(index) == kind_level ? "dB" : "";
}

void parameter_display(int index, float value, char* text, size_t size) {
    if (!text || size == 0) return;
    char scratch[32] = {};
    switch (kind_of(index)) {
        case kind_toggle:
            std::snprintf(scratch, sizeof(scratch), "%s", value >= 0.5f ? "ON" : "OFF");
            break;
        case kind_level:
            AudioEffect::dB2string(value, scratch, 8);
            break;
        case kind_mode:
            std::snprintf(scratch, sizeof(scratch), "%s", kModeNames[mode_of_split(value)]);
            break;
        default:
            AudioEffect::float2string(value, scratch, 8);
            break;
    }
    // Only this copy knows the caller's size: it cuts and terminates, so "OFF" in 3 bytes becomes
    // "OF".
    std::snprintf(text, size, "%s", scratch);
}

bool parameter_from_text(int index, const char* text, float* value) {
    // On every false return *value is left unwritten.
    if (!text || !value || index < 0 || index >= OSTREL_NB_PARAMETERS) return false;
    while (*text == ' ') ++text;
    std::string t(text);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    const parameter_kind kind = kind_of(index);
    if (kind == kind_toggle) {
        if (t == "ON" || t == "on" || t == "On") return *value = 1.0f, true;
        if (t == "OFF" || t == "off" || t == "Off") return *value = 0.0f, true;
    } else if (kind == kind_mode) {
        for (int m = 0; m < 3; ++m)
            if (t == kModeNames[m]) return *value = m * 0.5f, true;
        return false;
    } else if (kind == kind_level) {
        // "-6 dB" loses its unit, then the space before it, leaving "-6", which becomes
        // 10^(-6/20), about 0.501.
        if (t.size() >= 2 && (t.compare(t.size() - 2, 2, "dB") == 0)) t.resize(t.size() - 2);
        while (!t.empty() && t.back() == ' ') t.pop_back();
        // Must come before strtod, which finds no number in this text for silence.
        if (t == "-oo") return *value = 0.0f, true;
        char* end = nullptr;
        const double db = std::strtod(t.c_str(), &end);
        // Empty text needs its own test because strtod then stops at the terminator, just as after
        // a full read. The finite test refuses "inf" and "nan", which strtod accepts.
        if (t.empty() || *end != 0 || !std::isfinite(db)) return false;
        const double v = std::pow(10.0, db / 20.0);
        *value = static_cast<float>(v > 1.0 ? 1.0 : v);
        return true;
    }
    // Continuous values arrive here, as do switch texts that are not ON or OFF: "0.7" is stored as
    // 0.7, not rounded, and "1.5" is clamped to 1.
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (t.empty() || *end != 0 || !std::isfinite(v)) return false;
    *value = static_cast<float>(v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v);
    return true;
}

// This is the live registry, not a copy; writing through it bypasses apply_parameter's checks.
control* panel_registry(ostrel* inst) {
    return registry(inst);
}

}  // namespace instrument_link
