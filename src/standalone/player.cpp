#include "standalone/player.h"

namespace {

// The instrument's own changes (mapped controllers) reach the hook as the player's do.
void tell_hook(void* user, int index, float value) {
    const player* p = static_cast<const player*>(user);
    if (p->on_parameter) p->on_parameter(p->on_parameter_user, index, value);
}

}  // namespace

player* player_create() {
    ostrel_ptr instrument = ostrel_make();
    if (!instrument) return nullptr;
    player* p = new player;
    p->instrument = std::move(instrument);
    ostrel_set_parameter_listener(p->instrument.get(), tell_hook, p);
    return p;
}

void player_free(player* p) {
    delete p;
}

void player_set_sample_rate(player* p, int rate) {
    ostrel_set_rate(p->instrument.get(), static_cast<double>(rate));
}

void player_set_block_size(player* p, int frames) {
    ostrel_set_block_size(p->instrument.get(), frames);
}

void player_set_parameter(player* p, int index, float value, ostrel_source source) {
    if (ostrel_apply_parameter(p->instrument.get(), index, value, source))
        tell_hook(p, index, ostrel_get_parameter(p->instrument.get(), index));
}

void player_midi(player* p, const uint8_t data[3], int frame) {
    // Program changes select among the plug-in's declared programs, and it declares none: they
    // reach the instrument like any other message, which ignores them.
    ostrel_midi_in(p->instrument.get(), data, frame);
    p->midi_events.fetch_add(1, std::memory_order_relaxed);
}

void player_process(player* p, float* out_1, float* out_2, int nframes) {
    ostrel_process(p->instrument.get(), out_1, out_2, nframes);
}

program_ptr player_capture(const player* p) {
    return ostrel_snapshot(p->instrument.get());
}

void player_restore(player* p, const program& prog) {
    ostrel_apply_snapshot(p->instrument.get(), prog, ostrel_source::state);
    player_show_all(p);
}

void player_show_all(player* p) {
    const int nb = ostrel_parameter_count(p->instrument.get());
    for (int j = 0; j < nb; ++j) tell_hook(p, j, ostrel_get_parameter(p->instrument.get(), j));
}
