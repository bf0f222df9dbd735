#include "vst/organ_plugin.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "control/control.h"
#include "organ/organ.h"
#include "ostrel/ostrel.h"
#include "program/program.h"

namespace {

constexpr const char* kVendor = "Quendravik";
constexpr const char* kBankName = "DEFAULT PROG BANK";

// Four-character code of a name: character 0 in the most significant byte.
VstInt32 four_character_code(const std::string& name) {
    uint32_t id = 0;
    for (size_t i = 0; i < 4; ++i) {
        const uint32_t c = i < name.size() ? static_cast<unsigned char>(name[i]) : 0u;
        id = (id << 8) | c;
    }
    return static_cast<VstInt32>(id);
}

// A parameter's value for display: its bound variable, or its get function.
float displayed_value(const parameter* p) {
    if (p->value) return p->value->load(std::memory_order_relaxed);
    if (p->get_parameter_value) return p->get_parameter_value(p->user);
    return 0.0f;
}

}  // namespace

Organ::Organ(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams,
             ostrel* instrument)
    : AudioEffectX(audioMaster, numPrograms, numParams), p_instrument(instrument) {
    p_organ = instrument->p_organ.get();
    p_control = p_organ->p_control;
    p_control_update = p_control->p_control_update.get();

    setNumInputs(0);
    setNumOutputs(2);
    canProcessReplacing(true);
    canDoubleReplacing(false);
    isSynth(true);
    setUniqueID(four_character_code(p_control->name));
    // The host stores the state as one chunk, so a project keeps the learned controllers too.
    programsAreChunks(true);
    // The loader keeps Split at its index; a registry without parameters has none.
    split_index = p_control->nb_parameters > OSTREL_PARAM_SPLIT ? OSTREL_PARAM_SPLIT : -1;

    // The pass-back list: its header, then room for ORGAN_EVENT_QUEUE_SIZE event pointers, all
    // pointer-sized words (the header is two 32-bit counts and a pointer-sized word).
    sysex_pointers.assign(2 + ORGAN_EVENT_QUEUE_SIZE, 0);
    static_assert(offsetof(VstEvents, events) <= 2 * sizeof(VstIntPtr), "header fits two words");

    setEditor(create_organ_editor(this, this, p_control));
    p_prog_bank = program_bank_create(
        kBankName, static_cast<unsigned int>(numPrograms > 0 ? numPrograms : 0), p_control);
    const VstInt32 nb = static_cast<VstInt32>(p_control->nb_parameters);
    for (VstInt32 j = 0; j < nb; ++j)
        applyParameter(j, p_control->parameters[j]->default_value, false);
    resume();
}

void Organ::report_deferred() {
    if (non_finite_pending.exchange(false, std::memory_order_acquire)) {
        std::printf("Organ: parameter %d: value %g ignored (and any further non-finite)\n",
                    static_cast<int>(non_finite_index.load(std::memory_order_relaxed)),
                    static_cast<double>(non_finite_value.load(std::memory_order_relaxed)));
    }
}

Organ::~Organ() {
    report_deferred();
    // The window goes first: it may still look at the registry the instrument owns.
    delete editor;
    editor = nullptr;
    program_bank_free(p_prog_bank);
    p_prog_bank = nullptr;
    ostrel_free(p_instrument);
    p_instrument = nullptr;
}

void Organ::open() {}
void Organ::close() {}
void Organ::suspend() {
    report_deferred();
}
void Organ::resume() {
    report_deferred();
    // Switched back on: nothing from before the switch-off may sound on.
    organ_resume(p_organ);
    AudioEffectX::resume();
}

void Organ::setSampleRate(float rate) {
    report_deferred();
    // Below 1 Hz in magnitude: rate 0 as far as the organ is concerned, ignored.
    if (std::fabs(rate) < 1.0f) return;
    // A host that computes its rate in single precision may announce 44099.9 for 44100: a rate
    // within 1 Hz of one the organ serves counts as that rate. Any other whole rate goes to the
    // engine, which builds nothing for it, stays silent and says so; a rate that is no number
    // of hertz the engine can hold is silent too, and said.
    ostrel_set_host_sampling_rate(p_organ, static_cast<double>(rate));
}

void Organ::setBlockSize(VstInt32 size) {
    report_deferred();
    if (size <= 0) return;
    // Longer calls are processed in pieces of the largest block, so nothing larger is prepared.
    organ_set_block_size(p_organ, size < kMaxBlockFrames ? size : kMaxBlockFrames);
}

void Organ::processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) {
    if (sampleFrames <= 0 || !outputs || !outputs[0] || !outputs[1]) return;
    // The host's first output carries the engine's out_r. The engine serves a call longer than
    // its largest block in pieces.
    organ_process(p_organ, outputs[0], outputs[1], sampleFrames);
}

void Organ::setOutputMode(int mode) {
    // Split is the one carrier of the mode: the command sets it as the user's change, so the
    // host shows it and keeps it with the project, and Split's own path sets the mode.
    if (split_index < 0) {
        organ_set_output_mode(p_organ, mode);
        return;
    }
    static const float kSplitOfMode[3] = {0.0f, 0.5f, 1.0f};
    if (mode < 0 || mode > 2) return;
    setParameterAutomated(split_index, kSplitOfMode[mode]);
}
void Organ::panic() {
    organ_panic(p_organ);
}

void Organ::setParameter(VstInt32 index, float value) {
    applyParameter(index, value, true);
}

void Organ::applyParameter(VstInt32 index, float value, bool chooses_learn_target) {
    if (!std::isfinite(value)) {
        // NaN or infinity would stay in the Contour filter's state for the instance's life.
        // Said once per instance: a host may automate such values on every block.
        if (!non_finite_reported.exchange(true, std::memory_order_relaxed)) {
            non_finite_index.store(index, std::memory_order_relaxed);
            non_finite_value.store(value, std::memory_order_relaxed);
            non_finite_pending.store(true, std::memory_order_release);
        }
        return;
    }
    if (index < 0) return;
    if (value < 0.0f) value = 0.0f;
    if (static_cast<uint32_t>(index) < p_control->nb_parameters) {
        // Stored within 0..1 as every glue stores it. The editor's commands above the
        // parameters carry numbers (program, output mode) and pass as they are.
        value = ostrel_parameter_value(value);
        control_set_parameter(p_control, index, value);
        if (chooses_learn_target)
            p_control_update->last_ui_control_changed_index.store(index, std::memory_order_relaxed);
    }
    // Indices at or above the parameter count are the editor's commands.
    if (editor) editor->setParameter(index, value);
}

float Organ::getParameter(VstInt32 index) {
    if (index < 0 || static_cast<uint32_t>(index) >= p_control->nb_parameters) return 0.0f;
    return control_get_parameter(p_control, index);
}

void Organ::getParameterName(VstInt32 index, char* text) {
    if (!text || index < 0 || static_cast<uint32_t>(index) >= p_control->nb_parameters) return;
    vst_strncpy(text, p_control->parameters[index]->name.c_str(), kVstMaxParamNameLen);
}

void Organ::getParameterLabel(VstInt32 index, char* label) {
    if (!label || index < 0 || static_cast<uint32_t>(index) >= p_control->nb_parameters) return;
    if (p_control->parameters[index]->unit == "db") vst_strncpy(label, "dB", kVstMaxParamStrLen);
}

void Organ::getParameterDisplay(VstInt32 index, char* text) {
    if (!text || index < 0 || static_cast<uint32_t>(index) >= p_control->nb_parameters) return;
    const parameter* p = p_control->parameters[index].get();
    const float value = displayed_value(p);
    const std::string& unit = p->unit;
    char scratch[64];
    if (p->get_parameter_display) {
        // A parameter that names its own states (Split's output modes) shows those names.
        vst_strncpy(text, p->get_parameter_display(p->user).c_str(), kVstMaxParamStrLen);
    } else if (unit == "bin") {
        // The threshold at which a switch sounds, so the host never shows OFF while it plays.
        vst_strncpy(text, value >= 0.5f ? "ON" : "OFF", kVstMaxParamStrLen);
    } else if (unit == "db") {
        dB2string(value, text, kVstMaxParamStrLen);
    } else if (unit == "hz") {
        // "%f Hz" cut to the display's width; a number whose integer part alone overflows it
        // shows the overflow text rather than misleading leading digits.
        if (!std::isfinite(value) || std::fabs(value) >= 1e7f) {
            vst_strncpy(text, VST_NUMBER_OVERFLOW_TEXT, kVstMaxParamStrLen);
            return;
        }
        std::snprintf(scratch, sizeof(scratch), "%f Hz", static_cast<double>(value));
        vst_strncpy(text, scratch, kVstMaxParamStrLen);
    } else if (unit == "%") {
        // In double: 0.29f x 100 rounds to 29 in single precision, but is 28.99999... exactly.
        // The number must fit; the " %" after it is cut when it does not.
        const double percent = static_cast<double>(value) * 100.0;
        int digits = kVstMaxParamStrLen + 1;
        if (std::isfinite(percent) && std::fabs(percent) < 2147483647.0) {
            const int whole = static_cast<int>(percent);
            digits = std::snprintf(scratch, sizeof(scratch), "%d", whole);
            std::snprintf(scratch, sizeof(scratch), "%d %%", whole);
        }
        vst_strncpy(text, digits <= kVstMaxParamStrLen ? scratch : VST_NUMBER_OVERFLOW_TEXT,
                    kVstMaxParamStrLen);
    } else {
        float2string(value, text, kVstMaxParamStrLen);
    }
}

// The state is the same for a bank and a program request: the current settings.
VstInt32 Organ::getChunk(void** data, bool isPreset) {
    report_deferred();
    if (!data) return 0;
    program* prog = program_create("INIT", p_control->nb_parameters);
    program_from_control(prog, p_control);
    program_to_state(prog, &chunk);
    program_free(prog);
    *data = chunk.data();
    return static_cast<VstInt32>(chunk.size());
}

VstInt32 Organ::setChunk(void* data, VstInt32 byteSize, bool isPreset) {
    report_deferred();
    if (byteSize < 0) {
        std::printf("saved state rejected: %d bytes\n", static_cast<int>(byteSize));
        return 0;
    }
    program* prog = program_create("INIT", p_control->nb_parameters);
    program_from_control(prog, p_control);
    const bool valid = program_from_state(prog, data, static_cast<size_t>(byteSize));
    if (valid) applyProgram(prog);
    program_free(prog);
    return valid ? 1 : 0;
}

void Organ::applyProgram(const program* prog) {
    program_apply_assignments(prog, p_control);
    VstInt32 nb = static_cast<VstInt32>(p_control->nb_parameters);
    if (static_cast<size_t>(nb) > prog->parameter_value.size())
        nb = static_cast<VstInt32>(prog->parameter_value.size());
    for (VstInt32 j = 0; j < nb; ++j) applyParameter(j, prog->parameter_value[j], false);
    // The host reads the new values back.
    updateDisplay();
}

VstInt32 Organ::processEvents(VstEvents* events) {
    // Counted up until the editor's idle takes the count: many hosts send a list, often empty,
    // before every block, and a reset here would hide the events of the earlier blocks.
    if (!events) return 1;
    // The list's table is declared with two entries and holds numEvents.
    VstEvent* const* table = events->events;
    VstInt32 nb_sysex = 0;
    const VstInt32 sysex_room = static_cast<VstInt32>(sysex_pointers.size()) - 2;
    // Our own list's table holds sysex_room entries past its declared two.
    VstEvent** sysex_table = sysex_list()->events;
    for (VstInt32 i = 0; i < events->numEvents; ++i) {
        VstEvent* event = table[i];
        if (!event) continue;
        if (event->type == kVstSysExType) {
            // Gathered into one list for the host, sent once after the loop; system-exclusive
            // data is passed through, channel events are the organ's to play.
            if (nb_sysex < sysex_room) sysex_table[nb_sysex++] = event;
        } else if (event->type == kVstMidiType) {
            const VstMidiEvent* midi = reinterpret_cast<const VstMidiEvent*>(event);
            const uint8_t data[3] = {static_cast<uint8_t>(midi->midiData[0]),
                                     static_cast<uint8_t>(midi->midiData[1]),
                                     static_cast<uint8_t>(midi->midiData[2])};
            if ((data[0] & 0xF0) == 0xC0) setProgram(data[1]);
            // The values a mapped controller sets take this object's parameter path (the panel
            // follows them); they choose no learn target.
            ostrel_receive_midi(
                p_organ, data, midi->deltaFrames,
                [](void* user, int index, float value) {
                    static_cast<Organ*>(user)->applyParameter(index, value, false);
                },
                this);
            midiNumEvents.fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (nb_sysex > 0) {
        VstEvents* list = sysex_list();
        list->numEvents = nb_sysex;
        list->reserved = 0;
        sendVstEventsToHost(list);
    }
    return 1;
}

VstEvents* Organ::sysex_list() {
    return reinterpret_cast<VstEvents*>(sysex_pointers.data());
}

void Organ::setProgram(VstInt32 programNumber) {
    if (programNumber < 0 || static_cast<uint32_t>(programNumber) >= p_prog_bank->nb_programs)
        return;
    curProgram = programNumber;
    const program* prog = p_prog_bank->programs[programNumber].get();
    VstInt32 nb = static_cast<VstInt32>(p_control->nb_parameters);
    if (static_cast<size_t>(nb) > prog->parameter_value.size())
        nb = static_cast<VstInt32>(prog->parameter_value.size());
    for (VstInt32 j = 0; j < nb; ++j) applyParameter(j, prog->parameter_value[j], false);
    if (editor) editor->setProgram(programNumber);
}

void Organ::setProgramName(char* name) {
    if (!name) return;
    // The host's text is read no further than the registry can hold.
    size_t n = 0;
    while (n < static_cast<size_t>(CONTROL_PROGRAM_NAME_SIZE - 1) && name[n] != 0) ++n;
    p_control->current_program_name.assign(name, n);
}

void Organ::getProgramName(char* name) {
    if (!name) return;
    vst_strncpy(name, p_control->current_program_name.c_str(), kVstMaxProgNameLen);
}

bool Organ::getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) {
    if (!text || index < 0 || static_cast<uint32_t>(index) >= p_prog_bank->nb_programs)
        return false;
    vst_strncpy(text, p_prog_bank->programs[index]->name.c_str(), kVstMaxProgNameLen);
    return true;
}

void Organ::panelParameterChanged(VstInt32 index, float value) {
    setParameterAutomated(index, value);
}

void Organ::panelCommand(VstInt32 tag, float value) {
    setParameter(tag, value);
}

int32_t Organ::takeMidiEvents() {
    return midiNumEvents.exchange(0, std::memory_order_relaxed);
}

void Organ::storeCurrentProg() {
    if (curProgram < 0 || static_cast<uint32_t>(curProgram) >= p_prog_bank->nb_programs) return;
    program_from_control(p_prog_bank->programs[curProgram].get(), p_control);
}

// Patches work on the current settings: the plug-in declares no programs to switch between.
void Organ::ProgLoad(const char* filename) {
    if (!filename) return;
    program* prog = program_create("INIT", p_control->nb_parameters);
    program_from_control(prog, p_control);
    // A file that does not read as a whole image is refused by program_from_file with one
    // line, and nothing changes.
    if (program_from_file(prog, filename)) applyProgram(prog);
    program_free(prog);
}

void Organ::ProgSave(const char* filename) {
    if (!filename) return;
    program* prog = program_create("INIT", p_control->nb_parameters);
    program_from_control(prog, p_control);
    program_to_file(prog, filename);
    program_free(prog);
}

void Organ::ProgBankLoad(const char* filename) {
    if (filename) bank_from_file(p_prog_bank, filename);
}

void Organ::ProgBankSave(const char* filename) {
    if (filename) bank_to_file(p_prog_bank, filename);
}

VstInt32 Organ::getNumMidiInputChannels() {
    return 1;
}
VstInt32 Organ::getNumMidiOutputChannels() {
    return 1;
}

bool Organ::getEffectName(char* name) {
    vst_strncpy(name, p_control->name.c_str(), kVstMaxEffectNameLen);
    return true;
}

bool Organ::getVendorString(char* text) {
    vst_strncpy(text, kVendor, kVstMaxVendorStrLen);
    return true;
}

bool Organ::getProductString(char* text) {
    vst_strncpy(text, p_control->name.c_str(), kVstMaxProductStrLen);
    return true;
}

VstInt32 Organ::getVendorVersion() {
    return 1;
}

VstInt32 Organ::canDo(char* text) {
    if (!text) return 0;
    static const char* const kCapabilities[] = {"receiveVstEvents", "receiveVstMidiEvent",
                                                "receiveVstTimeInfo"};
    for (const char* capability : kCapabilities)
        if (std::strcmp(text, capability) == 0) return 1;
    return 0;
}

VstInt32 Organ::getPlugCategory() {
    return kPlugCategSynth;
}
