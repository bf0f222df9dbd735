/*
 * Plays a fixed script against a VST plugin loaded from a path and records two things: text lines
 * with what the plugin reports about itself, and the sound it produces as raw floats. run_scenario
 * fills the result, write_scenario stores it as a text file and a binary file, and read_scenario
 * loads such a pair back, so that a stored run can be set beside a new one. The plugin keeps its
 * state from step to step, so each answer and sample depends on the calls before it. Moving,
 * adding or removing a step can therefore change everything recorded after it.
 */
#include "scenario.h"

#include <cstdio>
#include <fstream>
#include <limits>

#include "host/vst_host.h"

namespace plugin_test {

namespace {

using ostrel_host::vst_event_list;
using ostrel_host::vst_host_plugin;

// Seven significant digits hide the noise of widening a float to double: 0.1f becomes
// 0.10000000149 and prints as 0.1.
std::string number(double v) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.7g", v);
    return text;
}

// The when word keeps the listings apart, as the same parameters are listed at several stages: a
// line starts with "default parameter 7" before any change and with "set parameter 7" after the
// first ones.
void add_parameters(vst_host_plugin& p, const char* when, std::vector<std::string>* answers) {
    for (VstInt32 i = 0; i < p.effect()->numParams; ++i) {
        answers->push_back(std::string(when) + " parameter " + std::to_string(i) + " " +
                           p.parameter_name(i) + " = " + number(p.get_parameter(i)) + " \"" +
                           p.parameter_display(i) + "\"");
    }
}

}  // namespace

// Returns false only if the plugin fails to load, with the result still untouched. Answers and
// audio are appended, never cleared, so the caller should pass an empty result.
bool run_scenario(const std::string& path, scenario_result* result, std::string* error) {
    auto p = vst_host_plugin::load(path, error);
    if (!p) return false;
    std::vector<std::string>& a = result->answers;
    const AEffect* e = p->effect();
    // The window may be built on one system and not the other: its flag is not compared.
    a.push_back("inputs " + std::to_string(e->numInputs) + " outputs " +
                std::to_string(e->numOutputs) + " programs " + std::to_string(e->numPrograms) +
                " parameters " + std::to_string(e->numParams) + " flags " +
                std::to_string(e->flags & ~effFlagsHasEditor) + " id " +
                std::to_string(e->uniqueID) + " version " + std::to_string(e->version));
    a.push_back("category " + std::to_string(p->category()) + " vst " +
                std::to_string(p->vst_version()) + " vendor " + p->vendor_string() + " product " +
                p->product_string() + " effect " + p->effect_name() + " vendor version " +
                std::to_string(p->vendor_version()));
    // The last text differs from the first only in its capital R, which shows whether the plugin's
    // lookup minds case.
    for (const char* text : {"receiveVstEvents", "receiveVstMidiEvent", "receiveVstTimeInfo",
                             "sendVstMidiEvent", "ReceiveVstEvents"})
        a.push_back(std::string("canDo ") + text + " " + std::to_string(p->can_do(text)));
    add_parameters(*p, "default", &a);

    // Usable values come first and zeros after them, so the blocks below also depend on how the
    // plugin takes a rate and a block size of zero.
    p->set_sample_rate(44100.7f);
    p->set_block_size(256);
    p->set_sample_rate(0.0f);
    p->set_block_size(0);
    p->mains_changed(true);
    p->start_process();

    // VST parameters run from 0 to 1, so these probe below, above and not-a-number. Parameter 7
    // gets a valid value straight after the NaN, and the listing below shows whether it recovers.
    p->set_parameter(0, -0.3f);
    p->set_parameter(6, 1.7f);
    p->set_parameter(7, std::numeric_limits<float>::quiet_NaN());
    p->set_parameter(7, 0.35f);
    p->set_parameter(3, 0.0f);
    add_parameters(*p, "set", &a);

    // The lengths vary on purpose, from a single frame to 512, twice the 256 announced above. One
    // round is 2185 frames, so six rounds give 13110.
    const int frames[] = {256, 256, 100, 37, 256, 512, 256, 256, 1, 255};
    vst_event_list events;
    int block = 0;
    for (int round = 0; round < 6; ++round) {
        for (int frames_here : frames) {
            events.clear();
            // The block counter runs on across the rounds, from 0 to 59, so each case happens
            // once. Case 12, for example, falls in the second round on the 100-frame block, which
            // leaves its event at offset 40 inside the block.
            switch (block) {
                case 0:
                    events.add_midi(0, 0xB0, 80, 127);  // Flute back on
                    events.add_midi(10, 0x90, 48, 100);
                    events.add_midi(10, 0x90, 60, 100);
                    events.add_sysex(20, {0xF0, 0x7D, 0x01, 0xF7});
                    events.add_midi(30, 0x90, 24, 100);  // bass
                    break;
                case 5:
                    events.add_midi(0, 0xB0, 84, 127);  // Vibrato
                    events.add_midi(3, 0x90, 67, 90);
                    break;
                case 12:
                    events.add_midi(0, 0xB0, 86, 90);  // Contour
                    events.add_midi(40, 0xC0, 2);
                    break;
                case 20:
                    events.add_midi(0, 0xB0, 88, 0);  // Split
                    events.add_midi(7, 0x80, 60, 0);
                    // Block 20 opens the third round and has 256 frames, so this offset lies 244
                    // frames beyond its end.
                    events.add_midi(500, 0x90, 72, 127);  // past the block's end
                    break;
                case 33:
                    events.add_midi(0, 0xB0, 123, 0);  // all notes off
                    break;
                case 40:
                    events.add_midi(0, 0x90, 36, 100);
                    events.add_midi(0, 0xB0, 7, 30);  // Volume
                    break;
                default:
                    break;
            }
            if (!events.empty()) p->process_events(events);
            p->process(frames_here);
            // The two outputs are interleaved, first channel then second, and must be copied now
            // because the next process call renders new sound.
            for (int i = 0; i < frames_here; ++i) {
                result->audio.push_back(p->output(0)[i]);
                result->audio.push_back(p->output(1)[i]);
            }
            ++block;
        }
    }
    a.push_back("sysex lists passed back " + std::to_string(p->host().received_lists.size()));
    a.push_back("automations " + std::to_string(p->host().automations.size()));
    add_parameters(*p, "played", &a);

    p->set_program(0);
    std::string indexed;
    a.push_back("program " + std::to_string(p->get_program()) + " name " + p->program_name() +
                " indexed " + std::to_string(p->program_name_indexed(0, 0, &indexed)));
    // Forty letters exceed the 24 that VST 2 allows for a program name, so the answer shows how
    // much of it is kept.
    p->set_program_name(std::string(40, 'p'));
    a.push_back("program name " + p->program_name());

    // The state chunk, byte for byte: a chunk saved by one build must load in every other.
    void* chunk = nullptr;
    // The plugin hands out a pointer to its own memory, so the bytes are only read here and never
    // freed.
    const VstIntPtr chunk_size = p->dispatch(effGetChunk, 0, 0, &chunk);
    std::string chunk_hex = "chunk " + std::to_string(chunk_size);
    for (VstIntPtr i = 0; chunk && i < chunk_size; ++i) {
        char byte[4];
        // A space, two hex digits and the terminator fill the four bytes exactly. Without the
        // unsigned cast, a byte such as 0xF7 could be sign-extended to fffffff7 and be cut to "
        // ff".
        std::snprintf(byte, sizeof(byte), " %02x",
                      static_cast<unsigned char>(static_cast<const char*>(chunk)[i]));
        chunk_hex += byte;
    }
    a.push_back(chunk_hex);

    // Every supported rate, each with the oscillator tables and filter designs made for it:
    // every stop, the vibrato and the bass on, every key held, the Contour moved through its
    // range between blocks (values a knob or automation gives, not only controller steps).
    const float rates[] = {22050.f, 44100.f, 48000.f, 88200.f, 96000.f, 176400.f, 192000.f};
    const float contours[] = {0.0f, 0.013f, 0.25f, 0.3333333f, 0.5f, 0.61803f, 0.9f, 1.0f};
    for (float rate : rates) {
        // Processing stops and the mains go off before the rate changes, since a VST 2 host sets
        // rate and block size only while the plugin is suspended.
        p->stop_process();
        p->mains_changed(false);
        p->set_sample_rate(rate);
        p->set_block_size(512);
        p->mains_changed(true);
        p->start_process();
        for (VstInt32 i = 0; i < 6; ++i) p->set_parameter(i, 1.0f);
        events.clear();
        // Notes 24 to 72 start one frame apart, at offsets 0 to 48. They are sent once, before the
        // first contour, and held through all eight blocks.
        for (int note = 24; note <= 72; ++note) events.add_midi(note - 24, 0x90, note, 100);
        p->process_events(events);
        for (float contour : contours) {
            p->set_parameter(7, contour);
            p->process(512);
            for (int i = 0; i < 512; ++i) {
                result->audio.push_back(p->output(0)[i]);
                result->audio.push_back(p->output(1)[i]);
            }
        }
        events.clear();
        events.add_midi(0, 0xB0, 123, 0);
        p->process_events(events);
    }
    add_parameters(*p, "after every rate", &a);
    p->stop_process();
    p->mains_changed(false);
    return true;
}

// Returns false if either file could not be opened or a stream has reported a failed write. The
// audio file has no header: it is the floats as they lie in memory, in the machine's byte order.
bool write_scenario(const scenario_result& result, const std::string& answers_path,
                    const std::string& audio_path) {
    std::ofstream answers(answers_path, std::ios::binary | std::ios::trunc);  // "\n" lines
    for (const std::string& line : result.answers) answers << line << '\n';
    std::ofstream audio(audio_path, std::ios::binary | std::ios::trunc);
    audio.write(reinterpret_cast<const char*>(result.audio.data()),
                static_cast<std::streamsize>(result.audio.size() * sizeof(float)));
    return static_cast<bool>(answers) && static_cast<bool>(audio);
}

// Answers are appended while audio is replaced, so pass an empty result. If either file does not
// open, the result is left alone.
bool read_scenario(const std::string& answers_path, const std::string& audio_path,
                   scenario_result* result) {
    std::ifstream answers(answers_path);
    std::ifstream audio(audio_path, std::ios::binary);
    if (!answers || !audio) return false;
    for (std::string line; std::getline(answers, line);) {
        // A file with Windows line ends, read where they are not translated, would otherwise keep
        // a trailing '\r' and differ from a fresh answer.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        result->answers.push_back(line);
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(audio)),
                            std::istreambuf_iterator<char>());
    // The division drops an incomplete last float: 10 bytes give 2 floats, and only 8 bytes are
    // copied.
    result->audio.resize(bytes.size() / sizeof(float));
    std::copy(bytes.begin(),
              bytes.begin() + static_cast<std::ptrdiff_t>(result->audio.size() * sizeof(float)),
              reinterpret_cast<char*>(result->audio.data()));
    return true;
}

}  // namespace plugin_test
