#include "vst/organ_plugin.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "mallowgrove_version.h"
#include "ostrel/presets.h"

namespace {

constexpr const char* kVendor = "Quendravik";

}  // namespace

Organ::Organ(audioMasterCallback audioMaster, ostrel_ptr instrument)
    : AudioEffectX(audioMaster, ostrel_program_count(instrument.get()),
                   ostrel_parameter_count(instrument.get())),
      p_instrument(std::move(instrument)) {
    setNumInputs(0);
    setNumOutputs(2);
    canProcessReplacing(true);
    canDoubleReplacing(false);
    isSynth(true);
    setUniqueID(static_cast<VstInt32>(OSTREL_UNIQUE_ID));
    // The host stores the state as one chunk, so a project keeps the learned controllers too.
    programsAreChunks(true);

    sysex_pointers.assign(2 + kSysexRoom, 0);
    static_assert(offsetof(VstEvents, events) <= 2 * sizeof(VstIntPtr), "header fits two words");

    setEditor(create_organ_editor(this, this, registry()));
    // A mapped controller's value reaches the panel (on the audio thread: one store).
    ostrel_set_parameter_listener(
        p_instrument.get(),
        [](void* user, int index, float value) {
            Organ* self = static_cast<Organ*>(user);
            if (self->editor) self->editor->setParameter(index, value);
        },
        this);
    for (VstInt32 j = 0; j < ostrel_parameter_count(p_instrument.get()); ++j) showParameter(j);
    resume();
}

Organ::~Organ() {
    // The window goes first: it may still look at the registry the instrument owns.
    delete editor;
    editor = nullptr;
}

void Organ::open() {}
void Organ::close() {}
void Organ::suspend() {
    ostrel_report_pending(p_instrument.get());
}
void Organ::resume() {
    ostrel_report_pending(p_instrument.get());
    // Switched back on: nothing from before the switch-off may sound on.
    ostrel_resume(p_instrument.get());
    AudioEffectX::resume();
}

void Organ::setSampleRate(float rate) {
    // Below 1 Hz in magnitude: rate 0 as far as the host is concerned, ignored.
    if (std::fabs(rate) < 1.0f) return;
    ostrel_set_rate(p_instrument.get(), static_cast<double>(rate));
}

void Organ::setBlockSize(VstInt32 size) {
    ostrel_set_block_size(p_instrument.get(), size);
}

void Organ::processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) {
    if (!outputs) return;
    ostrel_process(p_instrument.get(), outputs[0], outputs[1], sampleFrames);
}

void Organ::setOutputMode(int mode) {
    if (mode < 0 || mode >= OSTREL_NB_OUTPUT_MODES) return;
    if (ostrel_parameter_count(p_instrument.get()) <= OSTREL_PARAM_SPLIT) {
        ostrel_set_output_mode(p_instrument.get(), mode);
        return;
    }
    // Split carries the mode: set as the user's change, the host shows it and keeps it with
    // the project.
    setParameterAutomated(OSTREL_PARAM_SPLIT, ostrel_split_of_output_mode(mode));
}

void Organ::panic() {
    ostrel_panic(p_instrument.get());
}

void Organ::showParameter(VstInt32 index) {
    if (editor) editor->setParameter(index, ostrel_get_parameter(p_instrument.get(), index));
}

void Organ::showAll() {
    const VstInt32 nb = ostrel_parameter_count(p_instrument.get());
    for (VstInt32 j = 0; j < nb; ++j) showParameter(j);
    updateDisplay();
}

void Organ::setParameter(VstInt32 index, float value) {
    if (ostrel_apply_parameter(p_instrument.get(), index, value, ostrel_source::host)) {
        showParameter(index);
        return;
    }
    // Refused: a non-finite value (reported later), or no parameter's index. Indices above the
    // parameters are the editor's commands (learn, panic, option, program), which carry
    // numbers and pass as they are.
    if (index < ostrel_parameter_count(p_instrument.get()) || !std::isfinite(value)) return;
    if (editor) editor->setParameter(index, std::max(value, 0.0f));
}

float Organ::getParameter(VstInt32 index) {
    return ostrel_get_parameter(p_instrument.get(), index);
}

void Organ::getParameterName(VstInt32 index, char* text) {
    if (!text || index < 0 || index >= ostrel_parameter_count(p_instrument.get())) return;
    vst_strncpy(text, ostrel_parameter_table[index].name, kVstMaxParamNameLen);
}

void Organ::getParameterLabel(VstInt32 index, char* label) {
    if (!label || index < 0 || index >= ostrel_parameter_count(p_instrument.get())) return;
    // A parameter without a unit leaves the host's text as it was.
    const char* unit = ostrel_parameter_table[index].label;
    if (*unit) vst_strncpy(label, unit, kVstMaxParamStrLen);
}

void Organ::getParameterDisplay(VstInt32 index, char* text) {
    if (!text || index < 0 || index >= ostrel_parameter_count(p_instrument.get())) return;
    // Hosts pass display buffers of 8 bytes, the terminator included.
    ostrel_parameter_display(index, ostrel_get_parameter(p_instrument.get(), index), text,
                             kVstMaxParamStrLen);
}

bool Organ::getParameterProperties(VstInt32 index, VstParameterProperties* p) {
    if (index < 0 || index >= ostrel_parameter_count(p_instrument.get())) return false;
    const ostrel_parameter_info& info = ostrel_parameter_table[index];
    vst_strncpy(p->label, info.name, kVstMaxLabelLen - 1);
    vst_strncpy(p->shortLabel, info.name, kVstMaxShortLabelLen - 1);
    if (info.kind == ostrel_parameter_kind::toggle) p->flags = kVstParameterIsSwitch;
    return true;
}

// The state is the same for a bank and a program request: every program, the chosen one and
// the settings now sounding.
VstInt32 Organ::getChunk(void** data, bool isPreset) {
    ostrel_report_pending(p_instrument.get());
    if (!data) return 0;
    ostrel_state_out(p_instrument.get(), &chunk);
    *data = chunk.data();
    return static_cast<VstInt32>(chunk.size());
}

VstInt32 Organ::setChunk(void* data, VstInt32 byteSize, bool isPreset) {
    if (byteSize < 0) {
        std::fprintf(stderr, "Mallowgrove: saved state rejected: %d bytes\n",
                     static_cast<int>(byteSize));
        return 0;
    }
    if (!ostrel_state_in(p_instrument.get(), data, static_cast<size_t>(byteSize))) return 0;
    curProgram = ostrel_current_program(p_instrument.get());
    showAll();
    return 1;
}

VstInt32 Organ::processEvents(VstEvents* events) {
    // Counted up until the editor's idle takes the count: many hosts send a list, often empty,
    // before every block, and a reset here would hide the events of the earlier blocks.
    if (!events) return 1;
    // The list's table is declared with two entries and holds numEvents.
    VstEvent* const* table = events->events;
    VstInt32 nb_sysex = 0;
    // Our own list's table holds kSysexRoom entries past its declared two.
    VstEvent** sysex_table = sysex_list()->events;
    for (VstInt32 i = 0; i < events->numEvents; ++i) {
        VstEvent* event = table[i];
        if (!event) continue;
        if (event->type == kVstSysExType) {
            // Gathered into one list for the host, sent once after the loop; system-exclusive
            // data is passed through, channel events are the organ's to play.
            if (nb_sysex < kSysexRoom) sysex_table[nb_sysex++] = event;
        } else if (event->type == kVstMidiType) {
            const VstMidiEvent* midi = reinterpret_cast<const VstMidiEvent*>(event);
            const uint8_t data[3] = {static_cast<uint8_t>(midi->midiData[0]),
                                     static_cast<uint8_t>(midi->midiData[1]),
                                     static_cast<uint8_t>(midi->midiData[2])};
            const int program = ostrel_midi_program(data);
            if (program >= 0) setProgram(program);
            // A mapped controller's values reach the panel through the listener.
            ostrel_midi_in(p_instrument.get(), data, midi->deltaFrames);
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
    // A program's values alone: the controller assignments stay as they are.
    if (!ostrel_select_program(p_instrument.get(), programNumber)) return;
    curProgram = programNumber;
    showAll();
    if (editor) editor->setProgram(programNumber);
}

void Organ::setProgramName(char* name) {
    ostrel_set_program_name(p_instrument.get(), name);
}

void Organ::getProgramName(char* name) {
    if (!name) return;
    vst_strncpy(name, ostrel_program_name(p_instrument.get(), curProgram), kVstMaxProgNameLen);
}

bool Organ::getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) {
    if (!text || index < 0 || index >= ostrel_program_count(p_instrument.get())) return false;
    vst_strncpy(text, ostrel_program_name(p_instrument.get(), index), kVstMaxProgNameLen);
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
    ostrel_store_program(p_instrument.get());
}

// A patch is the settings now sounding, with the chosen program's name.
void Organ::ProgLoad(const char* filename) {
    if (ostrel_patch_load(p_instrument.get(), filename)) showAll();
}

void Organ::ProgSave(const char* filename) {
    ostrel_patch_save(p_instrument.get(), filename);
}

void Organ::ProgBankLoad(const char* filename) {
    if (!ostrel_bank_load(p_instrument.get(), filename)) return;
    curProgram = ostrel_current_program(p_instrument.get());
    showAll();
}

void Organ::ProgBankSave(const char* filename) {
    ostrel_bank_save(p_instrument.get(), filename);
}

VstInt32 Organ::getNumMidiInputChannels() {
    return 1;
}
VstInt32 Organ::getNumMidiOutputChannels() {
    return 1;
}

bool Organ::getEffectName(char* name) {
    vst_strncpy(name, OSTREL_PRODUCT_NAME, kVstMaxEffectNameLen);
    return true;
}

bool Organ::getVendorString(char* text) {
    vst_strncpy(text, kVendor, kVstMaxVendorStrLen);
    return true;
}

bool Organ::getProductString(char* text) {
    vst_strncpy(text, OSTREL_PRODUCT_NAME, kVstMaxProductStrLen);
    return true;
}

VstInt32 Organ::getVendorVersion() {
    return MALLOWGROVE_VST_VENDOR_VERSION;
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
