// The plug-in's side of its panel, through lilv: requests on the "control" input, reports on
// the "notify" output, as the panel's binary sends and reads them (the same protocol code).
#include <gtest/gtest.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/worker/worker.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "alloc_count/alloc_count.h"
#include "instrument/instrument.h"
#include "lv2/protocol.h"
#include "lv2_support.h"
#include "ostrel/presets.h"
#include "support.h"

namespace {

using host_ptr = std::unique_ptr<ostrel_lv2_host::lv2_host_plugin>;

// The panel's end of the link, in the test.
struct panel_end {
    explicit panel_end(ostrel_lv2_host::lv2_host_plugin* host) : host(host) {
        lv2_protocol_map(host->urids().map_feature(), &urids);
    }
    void send(const lv2_request& request) {
        alignas(8) uint8_t buffer[8192];
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, host->urids().map_feature());
        lv2_atom_forge_set_buffer(&forge, buffer, sizeof buffer);
        ASSERT_TRUE(lv2_forge_request(&forge, urids, request));
        host->add_request(reinterpret_cast<const LV2_Atom*>(buffer));
    }
    void send(lv2_command command, int32_t number = 0, bool on = false,
              const char* path = nullptr) {
        lv2_request r;
        r.command = command;
        r.number = number;
        r.on = on;
        r.path = path;
        r.path_size = path ? static_cast<uint32_t>(std::strlen(path)) : 0;
        send(r);
    }
    // What the last run reported (the sequence must be a valid one, empty or not).
    std::vector<lv2_report> reports() {
        std::vector<lv2_report> found;
        const LV2_Atom_Sequence* seq = host->notify();
        EXPECT_EQ(seq->atom.type, urids.atom_sequence);
        if (seq->atom.type != urids.atom_sequence) return found;
        LV2_ATOM_SEQUENCE_FOREACH(seq, ev) {
            lv2_report r;
            EXPECT_TRUE(lv2_read_report(urids, &ev->body, &r));
            found.push_back(r);
        }
        return found;
    }

    ostrel_lv2_host::lv2_host_plugin* host;
    lv2_protocol_urids urids;
};

host_ptr fresh() {
    lv2_test::seed();
    host_ptr host = lv2_test::load_lv2(48000.0, 256);
    if (host) host->run(256);  // the first run applies the ports; nothing to report
    return host;
}

std::vector<float> defaults() {
    std::vector<float> v;
    for (const ostrel_parameter_info& info : ostrel_parameter_table)
        v.push_back(info.default_value);
    return v;
}

std::vector<float> preset(int n) {
    return std::vector<float>(ostrel_preset_values(n),
                              ostrel_preset_values(n) + OSTREL_NB_PARAMETERS);
}

TEST(Lv2Panel, ReportsWhatTheInstrumentPlaysAndNothingElse) {
    const struct {
        const char* name;
        std::function<void(ostrel_lv2_host::lv2_host_plugin*, panel_end*)> act;
        bool reported;
        uint32_t changed;
        std::vector<float> values;  // the changed ones are compared
        bool has_learning;
        int32_t midi_events;
        int32_t program;  // -1: not told
    } kCases[] = {
        {"nothing happened", [](auto*, auto*) {}, false, 0, {}, false, 0, -1},
        {"the panel's hello: everything, learn included",
         [](auto*, panel_end* p) { p->send(lv2_command::hello); }, true, LV2_ALL_PARAMETERS,
         defaults(), true, 0, 0},
        {"a mapped controller (7, Volume) on channel 1",
         [](auto* h, auto*) { h->add_midi(0, 0xB0, 7, 127); }, true, 1u << OSTREL_PARAM_VOLUME,
         [] {
             auto v = defaults();
             v[OSTREL_PARAM_VOLUME] = 1.0f;
             return v;
         }(),
         false, 1, -1},
        {"a note: the lamp only",
         [](auto* h, auto*) { h->add_midi(0, 0x90, 60, 100); },
         true,
         0,
         {},
         false,
         1,
         -1},
        {"the host's own port: the host knows it already",
         [](auto* h, auto*) { h->set_control("volume", 0.2f); },
         false,
         0,
         {},
         false,
         0,
         -1},
        {"a program from the panel's menu",
         [](auto*, panel_end* p) { p->send(lv2_command::program, 3); }, true, LV2_ALL_PARAMETERS,
         preset(3), false, 0, 3},
        {"a program that does not exist",
         [](auto*, panel_end* p) { p->send(lv2_command::program, 99); },
         false,
         0,
         {},
         false,
         0,
         -1},
        {"a MIDI program change", [](auto* h, auto*) { h->add_midi(0, 0xC0, 5, 0); }, true,
         LV2_ALL_PARAMETERS, preset(5), false, 1, 5},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        host_ptr host = fresh();
        ASSERT_TRUE(host);
        panel_end panel(host.get());
        EXPECT_TRUE(panel.reports().empty()) << "a fresh instance has nothing to tell";
        c.act(host.get(), &panel);
        host->run(256);
        const std::vector<lv2_report> reports = panel.reports();
        ASSERT_EQ(reports.size(), c.reported ? 1u : 0u);
        if (!c.reported) continue;
        const lv2_report& r = reports[0];
        EXPECT_EQ(r.changed, c.changed);
        for (int i = 0; i < OSTREL_NB_PARAMETERS; ++i) {
            if (c.changed & (1u << i)) {
                EXPECT_FLOAT_EQ(r.values[i], c.values[i]) << "parameter " << i;
            }
        }
        EXPECT_EQ(r.has_learning, c.has_learning);
        EXPECT_FALSE(r.learning);
        EXPECT_EQ(r.midi_events, c.midi_events);
        EXPECT_EQ(r.has_program, c.program >= 0);
        if (c.program >= 0) {
            EXPECT_EQ(r.program, c.program);
        }
        // Told once: the next run has nothing new.
        host->run(256);
        EXPECT_TRUE(panel.reports().empty());
    }
}

// Armed by the panel's message, learn binds the next controller to the parameter the user
// changed last (here the host's port, which the panel writes); the panel hears when it ends.
TEST(Lv2Panel, LearnArmedFromThePanelBindsTheNextController) {
    host_ptr host = fresh();
    ASSERT_TRUE(host);
    panel_end panel(host.get());
    host->set_control("vibrato", 1.0f);
    host->run(256);
    panel.send(lv2_command::learn, 0, true);
    host->run(256);
    std::vector<lv2_report> r = panel.reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].has_learning && r[0].learning);

    host->add_midi(0, 0xB0, 20, 0);
    host->run(256);
    r = panel.reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].has_learning);
    EXPECT_FALSE(r[0].learning) << "bound: learn is over";

    host->add_midi(0, 0xB0, 20, 0);
    host->run(256);
    r = panel.reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].changed, 1u << OSTREL_PARAM_VIBRATO) << "controller 20 drives Vibrato now";
    EXPECT_EQ(r[0].values[OSTREL_PARAM_VIBRATO], 0.0f) << "though the host's port says 1";
    EXPECT_FALSE(r[0].has_learning);

    // Armed and disarmed before a run: nothing changed, nothing to tell.
    panel.send(lv2_command::learn, 0, true);
    panel.send(lv2_command::learn, 0, false);
    host->run(256);
    EXPECT_TRUE(panel.reports().empty());
}

TEST(Lv2Panel, PanicFromThePanelSilencesHeldKeys) {
    host_ptr host = fresh();
    ASSERT_TRUE(host);
    panel_end panel(host.get());
    host->add_midi(0, 0x90, 60, 100);
    for (int i = 0; i < 8; ++i) host->run(256);
    EXPECT_GT(lv2_test::peak(std::vector<float>(host->output(0), host->output(0) + 256)), 1e-3f);
    panel.send(lv2_command::panic);
    for (int i = 0; i < 8; ++i) host->run(256);
    // What remains is the filters' last ringing, 80 dB down.
    EXPECT_LT(lv2_test::peak(std::vector<float>(host->output(0), host->output(0) + 256)), 1e-4f)
        << "the key is still held, but panic ended it";
}

// Patch and bank files are read and written on the host's worker thread, never in run; a file
// that loads is told to the panel in full, one that does not read changes nothing.
TEST(Lv2Panel, PatchAndBankFilesGoThroughTheWorker) {
    const struct {
        const char* file;
        lv2_command save, load;
    } kCases[] = {{"soft.fxp", lv2_command::patch_save, lv2_command::patch_load},
                  {"all.fxb", lv2_command::bank_save, lv2_command::bank_load}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.file);
        test_support::ScopedTempCwd cwd;
        host_ptr host = fresh();
        ASSERT_TRUE(host);
        panel_end panel(host.get());
        const std::string path = cwd.path() + "/" + c.file;
        host->set_control("contour", 0.75f);
        host->run(256);
        panel.send(c.save, 0, false, path.c_str());
        host->run(256);
        EXPECT_EQ(host->worker_jobs(), 1);
        std::ifstream saved(path, std::ios::binary);
        EXPECT_TRUE(saved.good()) << "nothing written at " << path;

        host->add_midi(0, 0xB0, 86, 0);  // Contour by its controller
        host->run(256);
        panel.reports();
        lv2_test::capture_output();
        panel.send(c.load, 0, false, (cwd.path() + "/missing").c_str());
        host->run(256);
        host->run(256);
        const std::string said = lv2_test::captured_output();
        EXPECT_EQ(lv2_test::diagnostics(said).size(), 1u) << said;
        EXPECT_TRUE(panel.reports().empty()) << "a file that does not read changes nothing";

        panel.send(c.load, 0, false, path.c_str());
        host->run(256);  // the worker loads it after this run
        host->run(256);  // and this one tells the panel
        const std::vector<lv2_report> r = panel.reports();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].changed, LV2_ALL_PARAMETERS);
        EXPECT_FLOAT_EQ(r[0].values[OSTREL_PARAM_CONTOUR], 0.75f);
    }
}

// A bank loading on the worker thread beside program changes on the processing thread (the
// tsan build watches the two): the bank's programs are rewritten while no program change reads
// them. What plays at the end is the last program change or, when a load ended after it, the
// program the bank chose; either way the panel was told that one.
TEST(Lv2PanelThreads, BankLoadsBesideProgramChanges) {
    test_support::ScopedTempCwd cwd;
    host_ptr host = fresh();
    ASSERT_TRUE(host);
    panel_end panel(host.get());
    const std::string path = cwd.path() + "/bank.fxb";
    panel.send(lv2_command::bank_save, 0, false, path.c_str());
    host->run(64);
    ASSERT_EQ(host->worker_jobs(), 1);
    const auto* worker = static_cast<const LV2_Worker_Interface*>(
        lilv_instance_get_extension_data(host->instance(), LV2_WORKER__interface));
    ASSERT_NE(worker, nullptr);
    // The job as the plug-in schedules it: the command's byte, the path and its zero.
    std::vector<uint8_t> job(path.size() + 2, 0);
    job[0] = static_cast<uint8_t>(lv2_command::bank_load);
    std::memcpy(job.data() + 1, path.c_str(), path.size());
    LV2_Handle handle = lilv_instance_get_handle(host->instance());
    auto respond = [](LV2_Worker_Respond_Handle, uint32_t, const void*) {
        return LV2_WORKER_SUCCESS;
    };
    std::thread loader([&] {
        for (int i = 0; i < 40; ++i)
            worker->work(handle, respond, nullptr, static_cast<uint32_t>(job.size()), job.data());
    });
    int last_program = -1;
    constexpr int kChanges = 200;
    for (int i = 0; i < kChanges; ++i) {
        host->add_midi(0, 0xC0, static_cast<uint8_t>(i % OSTREL_NB_PRESETS), 0);
        host->run(64);
        for (const lv2_report& r : panel.reports())
            if (r.has_program) last_program = r.program;
    }
    loader.join();
    host->run(64);  // a program change held back by the last load plays now
    for (const lv2_report& r : panel.reports())
        if (r.has_program) last_program = r.program;
    EXPECT_TRUE(last_program == (kChanges - 1) % OSTREL_NB_PRESETS || last_program == 0)
        << last_program;
    host->add_midi(0, 0xC0, 9, 0);
    host->run(64);
    const std::vector<lv2_report> r = panel.reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].has_program && r[0].program == 9);
    for (int i = 0; i < OSTREL_NB_PARAMETERS; ++i) EXPECT_EQ(r[0].values[i], preset(9)[i]);
}

// A report is written within the capacity the host gives; one that does not fit waits, whole,
// for a run with room.
TEST(Lv2Panel, ReportsStayWithinTheNotifyBuffer) {
    for (uint32_t capacity : {0u, 8u, 24u, 64u, 120u, 8192u}) {
        SCOPED_TRACE(capacity);
        host_ptr host = fresh();
        ASSERT_TRUE(host);
        panel_end panel(host.get());
        host->set_notify_capacity(capacity);
        panel.send(lv2_command::hello);
        host->add_midi(0, 0x90, 60, 100);
        host->run(256);
        EXPECT_TRUE(host->notify_guard_intact());
        const bool fits = !panel.reports().empty();
        EXPECT_EQ(fits, capacity >= 8192u) << "a full report takes about 150 bytes";
        host->set_notify_capacity(8192);
        host->run(256);
        const std::vector<lv2_report> r = panel.reports();
        ASSERT_EQ(r.size(), fits ? 0u : 1u);
        if (!fits) {
            EXPECT_EQ(r[0].changed, LV2_ALL_PARAMETERS);
            EXPECT_TRUE(r[0].has_learning);
            EXPECT_EQ(r[0].midi_events, 1);
        }
    }
}

// A host without the panel may leave both of its ports unconnected: the organ plays as it
// does with them, sample for sample.
TEST(Lv2Panel, WithoutThePanelPortsTheOrganSoundsTheSame) {
    std::vector<float> sound[2];
    for (int connected = 0; connected < 2; ++connected) {
        host_ptr host = fresh();
        ASSERT_TRUE(host);
        host->connect_panel_ports(connected == 1);
        host->add_midi(0, 0x90, 60, 100);
        host->add_midi(100, 0xB0, 86, 90);
        host->add_midi(200, 0xC0, 3, 0);
        for (int i = 0; i < 16; ++i) {
            host->run(256);
            sound[connected].insert(sound[connected].end(), host->output(0), host->output(0) + 256);
        }
    }
    EXPECT_GT(lv2_test::peak(sound[0]), 1e-3f);
    EXPECT_EQ(lv2_test::first_difference(sound[0], sound[1]), -1);
}

TEST(Lv2Panel, RunWithThePanelsMessagesAllocatesNothing) {
    ASSERT_TRUE(test_support::counting_sees_allocations());
    host_ptr host = fresh();
    ASSERT_TRUE(host);
    panel_end panel(host.get());
    host->set_control("flute", 1.0f);
    host->run(256);
    panel.send(lv2_command::hello);
    panel.send(lv2_command::learn, 0, true);
    panel.send(lv2_command::program, 7);
    panel.send(lv2_command::panic);
    host->add_midi(0, 0xB0, 7, 30);
    host->add_midi(10, 0x90, 60, 100);
    host->add_midi(20, 0xB0, 20, 64);
    test_support::count_allocations(true);
    host->run(256);
    EXPECT_EQ(test_support::count_allocations(false), 0);
    EXPECT_EQ(panel.reports().size(), 1u);
}

// What does not read as one of the panel's messages is left alone, whoever sent it.
TEST(Lv2Panel, MessagesThatDoNotHoldTogetherAreRefused) {
    host_ptr host = fresh();
    ASSERT_TRUE(host);
    panel_end panel(host.get());
    const lv2_protocol_urids& u = panel.urids;
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, host->urids().map_feature());
    alignas(8) uint8_t buffer[256];
    auto object = [&](LV2_URID type, const std::function<void()>& body) {
        lv2_atom_forge_set_buffer(&forge, buffer, sizeof buffer);
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_object(&forge, &frame, 0, type);
        body();
        lv2_atom_forge_pop(&forge, &frame);
        return reinterpret_cast<const LV2_Atom*>(buffer);
    };
    const struct {
        const char* name;
        std::function<const LV2_Atom*()> make;
    } kCases[] = {
        {"learn without its switch", [&] { return object(u.learn, [] {}); }},
        {"learn with a number for its switch",
         [&] {
             return object(u.learn, [&] {
                 lv2_atom_forge_key(&forge, u.key_on);
                 lv2_atom_forge_int(&forge, 1);
             });
         }},
        {"a program without its number", [&] { return object(u.program, [] {}); }},
        {"a path without its terminating zero",
         [&] {
             return object(u.patch_load, [&] {
                 lv2_atom_forge_key(&forge, u.key_path);
                 lv2_atom_forge_atom(&forge, 4, u.atom_path);
                 lv2_atom_forge_write(&forge, "/tmp", 4);
             });
         }},
        {"a path with a zero inside",
         [&] {
             return object(u.patch_save, [&] {
                 lv2_atom_forge_key(&forge, u.key_path);
                 lv2_atom_forge_atom(&forge, 8, u.atom_path);
                 lv2_atom_forge_write(&forge, "/a\0b/cd", 8);
             });
         }},
        {"a property that claims more than its object holds",
         [&] {
             const LV2_Atom* atom = object(u.learn, [&] {
                 lv2_atom_forge_key(&forge, u.key_on);
                 lv2_atom_forge_bool(&forge, true);
             });
             // The switch's atom says 64 bytes where the object has room for 8.
             reinterpret_cast<LV2_Atom_Property_Body*>(reinterpret_cast<uint8_t*>(buffer) +
                                                       sizeof(LV2_Atom_Object))
                 ->value.size = 64;
             return atom;
         }},
        {"an object of a type of no one's", [&] { return object(u.key_values, [] {}); }},
        {"no object at all",
         [&] {
             lv2_atom_forge_set_buffer(&forge, buffer, sizeof buffer);
             lv2_atom_forge_int(&forge, 3);
             return reinterpret_cast<const LV2_Atom*>(buffer);
         }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const LV2_Atom* atom = c.make();
        lv2_request request;
        EXPECT_FALSE(lv2_read_request(u, atom, &request));
        host->add_request(atom);
        host->run(256);
        EXPECT_TRUE(panel.reports().empty());
        EXPECT_EQ(host->worker_jobs(), 0);
    }
    // A report whose values are not one per parameter tells no values.
    lv2_report sent;
    sent.changed = LV2_ALL_PARAMETERS;
    lv2_atom_forge_set_buffer(&forge, buffer, sizeof buffer);
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_object(&forge, &frame, 0, u.report);
    lv2_atom_forge_key(&forge, u.key_changed);
    lv2_atom_forge_int(&forge, static_cast<int32_t>(LV2_ALL_PARAMETERS));
    lv2_atom_forge_key(&forge, u.key_values);
    lv2_atom_forge_vector(&forge, sizeof(float), u.atom_float, OSTREL_NB_PARAMETERS - 1,
                          sent.values);
    lv2_atom_forge_pop(&forge, &frame);
    lv2_report read;
    ASSERT_TRUE(lv2_read_report(u, reinterpret_cast<const LV2_Atom*>(buffer), &read));
    EXPECT_EQ(read.changed, 0u);
}

}  // namespace
