#include "standalone/player.h"

#include <cmath>

#include "control/control.h"
#include "organ/organ.h"
#include "ostrel/ostrel.h"
#include "program/program.h"

player* player_create() {
    ostrel* instrument = ostrel_create("Mallowgrove");
    if (!instrument) return nullptr;
    player* p = new player;
    p->instrument = instrument;
    p->p_organ = instrument->p_organ.get();
    p->p_control = p->p_organ->p_control;
    return p;
}

void player_free(player* p) {
    if (!p) return;
    ostrel_free(p->instrument);
    delete p;
}

bool player_set_sample_rate(player* p, int rate) {
    // A rate the organ does not play at silences it as no rate does, without the engine's own
    // line: the program says in one line what happens and what to do.
    if (ostrel_served_rate(rate) == 0) {
        organ_set_sampling_rate(p->p_organ, 0);
        return false;
    }
    // The same rule as every plug-in glue's.
    ostrel_set_host_sampling_rate(p->p_organ, static_cast<double>(rate));
    return true;
}

void player_set_block_size(player* p, int frames) {
    if (frames > 0) organ_set_block_size(p->p_organ, frames);
}

void player_set_parameter(player* p, int index, float value, bool chooses_learn_target) {
    if (!std::isfinite(value) || index < 0 ||
        static_cast<uint32_t>(index) >= p->p_control->nb_parameters)
        return;
    // Every gain and switch of the organ is designed for 0..1.
    if (value < 0.0f) value = 0.0f;
    if (value > 1.0f) value = 1.0f;
    control_set_parameter(p->p_control, index, value);
    if (chooses_learn_target)
        p->p_control->p_control_update->last_ui_control_changed_index.store(
            index, std::memory_order_relaxed);
    if (p->on_parameter) p->on_parameter(p->on_parameter_user, index, value);
}

void player_midi(player* p, const uint8_t data[3], int frame) {
    // Program changes select among the plug-in's declared programs, and it declares none: they
    // reach the engine like any other message, which ignores them.
    control_update* update = p->p_control->p_control_update.get();
    update->nb_parameter_updated = 0;
    organ_receive_midi_event(p->p_organ, data, frame);
    p->midi_events.fetch_add(1, std::memory_order_relaxed);
    // A controller mapped to parameters (or completing a learn) leaves its updates here; they
    // take the same path as every other change.
    int32_t updated = update->nb_parameter_updated;
    const int32_t capacity = static_cast<int32_t>(update->parameter_index.size());
    if (updated > capacity) updated = capacity;
    for (int32_t k = 0; k < updated; ++k)
        player_set_parameter(p, update->parameter_index[k], update->parameter_value[k], false);
}

void player_process(player* p, float* out_1, float* out_2, int nframes) {
    // The first output carries the engine's out_r, as the plug-in's first output does.
    organ_process(p->p_organ, out_1, out_2, nframes);
}

void player_capture(player* p, program* prog) {
    program_from_control(prog, p->p_control);
}

void player_restore(player* p, const program* prog) {
    program_apply_assignments(prog, p->p_control);
    uint32_t n = prog->nb_parameters;
    if (n > prog->parameter_value.size()) n = static_cast<uint32_t>(prog->parameter_value.size());
    for (uint32_t j = 0; j < n && j < p->p_control->nb_parameters; ++j)
        player_set_parameter(p, static_cast<int>(j), prog->parameter_value[j], false);
}
