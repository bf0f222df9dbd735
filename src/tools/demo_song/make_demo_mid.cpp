// Writes the demo song examples/demo.mid: five 4-second sections at 120 beats per minute that
// walk through the tone stops (controllers 80-83 on channel 1: Flute, Bright, Brass, Mellow),
// play a bass line in the bass section (notes 24-35), switch the vibrato in (controller 84)
// and sweep the Contour knob (controller 86) up and back down in the last section.
//
// usage: make_demo_mid OUTPUT.mid
#include <glib.h>  // before smf.h, which includes it inside extern "C"
#include <smf.h>

#include <cstdio>
#include <initializer_list>

namespace {

constexpr int kPulsesPerBeat = 480;  // at the file's default tempo: 120 beats per minute
constexpr int kChannel = 0;          // channel 1 on the wire
constexpr int kVelocity = 100;

void add(smf_track_t* track, double beat, int b0, int b1, int b2) {
    smf_event_t* e = smf_event_new_from_bytes(b0, b1, b2);
    smf_track_add_event_pulses(track, e, static_cast<int>(beat * kPulsesPerBeat + 0.5));
}

void note(smf_track_t* track, double beat, double length, int key) {
    add(track, beat, 0x90 | kChannel, key, kVelocity);
    add(track, beat + length, 0x80 | kChannel, key, 0);
}

void controller(smf_track_t* track, double beat, int number, int value) {
    add(track, beat, 0xB0 | kChannel, number, value);
}

// One pass of the phrase C - Am - F - G, two beats per chord, starting at `beat`.
void phrase(smf_track_t* track, double beat) {
    struct chord {
        int bass;       // bass section key
        int manual[3];  // chord on the manual
        int melody[2];  // two quarter notes above
    };
    static const chord chords[4] = {{24, {48, 52, 55}, {67, 64}},
                                    {33, {45, 48, 52}, {69, 72}},
                                    {29, {45, 48, 53}, {69, 65}},
                                    {31, {47, 50, 55}, {67, 62}}};
    for (int c = 0; c < 4; ++c) {
        const double at = beat + 2.0 * c;
        const chord& ch = chords[c];
        note(track, at, 0.9, ch.bass);
        note(track, at + 1.0, 0.9, ch.bass + 7 <= 35 ? ch.bass + 7 : ch.bass - 5);  // the fifth
        for (int k : ch.manual) note(track, at, 1.95, k);
        note(track, at, 0.95, ch.melody[0]);
        note(track, at + 1.0, 0.95, ch.melody[1]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.mid\n", argv[0]);
        return 2;
    }
    smf_t* smf = smf_new();
    if (!smf || smf_set_ppqn(smf, kPulsesPerBeat) != 0) return 1;
    smf_track_t* track = smf_track_new();
    smf_add_track(smf, track);

    // Stops: one alone per section, then all four together.
    static const int stops[5][4] = {
        {127, 0, 0, 0}, {0, 127, 0, 0}, {0, 0, 127, 0}, {0, 0, 0, 127}, {127, 127, 127, 127}};
    for (int s = 0; s < 5; ++s) {
        const double start = 8.0 * s;
        for (int k = 0; k < 4; ++k) controller(track, start, 80 + k, stops[s][k]);
        if (s == 0) {
            // Volume and Bass at their defaults: the output is calibrated so that two-handed
            // playing leaves headroom there, whatever components an instance draws. The loudest
            // bar (the final chord over the bass) peaks at 0.39 to 0.53 over 300 seeds.
            controller(track, start, 7, 64);   // Volume 0.5
            controller(track, start, 87, 64);  // Bass 0.5
            controller(track, start, 84, 0);   // vibrato out
            controller(track, start, 86, 13);  // Contour near its default of 0.1
        }
        if (s == 3) controller(track, start, 84, 127);  // vibrato in from the Mellow section
        phrase(track, start);
    }
    // Contour sweep over the last section: up over four beats, back down over four.
    for (int i = 0; i <= 32; ++i) {
        const double beat = 32.0 + i * 0.25;
        const int v = i <= 16 ? 13 + (127 - 13) * i / 16 : 127 - (127 - 13) * (i - 16) / 16;
        controller(track, beat, 86, v);
    }
    // A final C chord held over the bass C.
    note(track, 40.0, 2.0, 24);
    for (int k : {48, 52, 55, 60, 64}) note(track, 40.0, 2.0, k);

    if (smf_save(smf, argv[1]) != 0) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        smf_delete(smf);
        return 1;
    }
    smf_delete(smf);
    return 0;
}
