// Arbitrary bytes as a harp-matrix text: the load must never fault, and whatever it keeps must
// be a complete wiring the voice rendering can walk without checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "harpmatrix/harpmatrix.h"
#include "ini/ini.h"
#include "instrument/instrument.h"

// The instrument's wiring: the manual's keys, the bass keys, the bank's oscillators.
const harpmatrix_limits kLimits{OSTREL_MANUAL_KEYS, OSTREL_BASS_KEYS, OSTREL_NB_OSCILLATORS};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ini_data text;
    text.filename = "fuzz";
    text.p_data.assign(reinterpret_cast<const char*>(data),
                       reinterpret_cast<const char*>(data) + size);
    text.data_len = static_cast<uint32_t>(size);
    harpmatrix* m = harpmatrix_create("OSTREL_MANUAL", kLimits);
    ostrel_rng rng;
    harpmatrix_load_text(m, &text, "fuzz", &rng);
    if (m->nb_keys < kLimits.min_keys || m->p_keys.size() != m->nb_keys) std::abort();
    for (uint32_t k = 0; k < m->nb_keys; ++k) {
        const key* kk = m->p_keys[k].get();
        if (kk == nullptr || kk->nb_contacts < 1 || kk->p_contacts.size() != kk->nb_contacts) {
            std::abort();
        }
        if (k < kLimits.bass_keys && kk->nb_contacts < 2) std::abort();
        for (const auto& c : kk->p_contacts) {
            if (c == nullptr || c->oscillators.size() != c->nb_voices ||
                c->tapering.size() != c->nb_voices || c->conductance.size() != c->nb_voices) {
                std::abort();
            }
            for (uint32_t v = 0; v < c->nb_voices; ++v) {
                if (c->oscillators[v] >= kLimits.nb_oscillators || c->tapering[v] == 0 ||
                    !(c->conductance[v] > 0.0f)) {
                    std::abort();
                }
            }
        }
        if (kk->p_contacts[0]->nb_voices == 0) std::abort();
    }
    harpmatrix_free(m);
    return 0;
}
