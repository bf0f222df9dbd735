/*
 * Checks the parameter registry: how control text becomes a table of parameters, and how their
 * values are then read and written by index. Tests of loading go through load(), which fills a new
 * registry from a path, and then inspect the table and what was written to standard error. The
 * handler and the get and set functions are also driven directly, without a file. ControlOverride
 * puts edited copies of the built-in text on disk and checks that a text is either taken whole or
 * replaced by the built-in one.
 */
#include "control/control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ini/ini.h"
#include "instrument/instrument.h"
#include "support.h"

namespace {

const char* const kControlPath = "../control/confs/ostrel.ini";

control_ptr load(const char* path = kControlPath) {
    control_ptr c(control_create("Mallowgrove"));
    control_load_ini(c.get(), path, ostrel_parameter_names, OSTREL_NB_PARAMETERS);
    return c;
}

TEST(ControlRegistry, FreshRegistry) {
    control_ptr c(control_create("Mallowgrove"));
    EXPECT_EQ(c->name, "Mallowgrove");
    EXPECT_EQ(c->nb_parameters, 0u);
    EXPECT_EQ(c->nb_configs, 0u);
    EXPECT_EQ(c->p_control_update->last_ui_control_changed_index.load(), -1);
    EXPECT_EQ(c->p_control_update->midi_learning.load(), 0);
    EXPECT_EQ(c->p_control_update->nb_parameter_updated, 0);
    EXPECT_EQ(c->p_control_update->parameter_index.size(), 256u);
    EXPECT_EQ(c->p_control_update->parameter_value.size(), 256u);
    EXPECT_EQ(c->current_program_name, "NONE");
}

TEST(ControlRegistry, BuiltinTextDeclaresTheTenParameters) {
    // The relative path is resolved from a temporary directory, so no override is found and the
    // built-in text is used. That has to happen silently.
    test_support::ScopedTempCwd cwd;
    testing::internal::CaptureStderr();
    control_ptr c = load();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    struct Row {
        const char* name;
        uint32_t cc;
        const char *key_up, *key_down, *type;
        uint32_t manual;
        float default_value;
        const char* unit;
    };
    // Row order is index order, so moving a row changes which parameter an index reaches.
    // 4294967295 is what -1 becomes in a uint32_t.
    const Row rows[] = {
        {"Flute", 80, "a", "q", "stop", 0, 1.0f, "bin"},
        {"Bright", 81, "z", "s", "stop", 0, 1.0f, "bin"},
        {"Brass", 82, "e", "d", "stop", 0, 1.0f, "bin"},
        {"Mellow", 83, "r", "f", "stop", 0, 1.0f, "bin"},
        {"Vibrato", 84, "y", "h", "stop", 4294967295u, 0.0f, "bin"},
        {"BassChords", 85, "o", "l", "stop", 4294967295u, 1.0f, "bin"},
        {"Volume", 7, "t", "g", "knob", 4294967295u, 0.5f, "db"},
        {"Contour", 86, "u", "j", "knob", 4294967295u, 0.1f, "!"},
        {"Bass", 87, "i", "k", "knob", 4294967295u, 0.5f, "db"},
        {"Split", 88, "w", "x", "knob", 4294967295u, 1.0f, "!"},
    };
    ASSERT_EQ(c->nb_parameters, 10u);
    for (uint32_t i = 0; i < 10; ++i) {
        const Row& r = rows[i];
        const parameter* p = c->parameters[i].get();
        SCOPED_TRACE(r.name);
        EXPECT_EQ(p->name, r.name);
        EXPECT_EQ(p->midi_cc.load(), r.cc);
        EXPECT_EQ(p->midi_channel.load(), 1u);
        EXPECT_EQ(p->color, 31u);
        EXPECT_EQ(p->key_up, r.key_up);
        EXPECT_EQ(p->key_down, r.key_down);
        EXPECT_EQ(p->type_name, r.type);
        EXPECT_EQ(p->manual, r.manual);
        EXPECT_EQ(p->default_value, r.default_value);
        EXPECT_EQ(p->unit, r.unit);
        EXPECT_EQ(p->value, nullptr);
        EXPECT_EQ(control_find_parameter(c.get(), r.name), static_cast<int>(i));
    }
    // Lookup needs the whole name in the same case, unlike the section and key names in
    // HandlerRules.
    EXPECT_EQ(control_find_parameter(c.get(), "volume"), -1);
    EXPECT_EQ(control_find_parameter(c.get(), "Volum"), -1);
}

// Doubles the stored value so that a read through the callback can't be mistaken for the raw
// store: 0.3 written comes back as 0.6.
float read_user(void* user) {
    return *static_cast<float*>(user) * 2.0f;
}
void write_user(void* user, float v) {
    *static_cast<float*>(user) = v;
}

TEST(ControlRegistry, GetAndSetThroughVariableFunctionsOrNothing) {
    control_ptr c(control_create("r"));
    parameter* unbound = control_add_parameter(c.get(), "unbound");
    parameter* variable = control_add_parameter(c.get(), "variable");
    parameter* functions = control_add_parameter(c.get(), "functions");
    ASSERT_TRUE(unbound && variable && functions);
    std::atomic<float> engine_value{0.25f};
    float store = 0.0f;
    variable->value = &engine_value;
    functions->get_parameter_value = read_user;
    functions->set_parameter_value = write_user;
    functions->user = &store;

    // Indices follow the order of adding. Parameter 0 has neither storage nor callbacks, so the
    // write is dropped and the read gives 0.
    control_set_parameter(c.get(), 0, 0.7f);
    EXPECT_EQ(control_get_parameter(c.get(), 0), 0.0f);
    EXPECT_EQ(control_get_parameter(c.get(), 1), 0.25f);
    control_set_parameter(c.get(), 1, 0.9f);
    EXPECT_EQ(engine_value.load(), 0.9f);
    control_set_parameter(c.get(), 2, 0.3f);
    EXPECT_EQ(store, 0.3f);
    EXPECT_EQ(control_get_parameter(c.get(), 2), 0.6f);
    // Out-of-range indices from a host are ignored.
    control_set_parameter(c.get(), 3, 1.0f);
    control_set_parameter(c.get(), -1, 1.0f);
    EXPECT_EQ(control_get_parameter(c.get(), 99), 0.0f);
}

// The checked calls answer 1 even when the input is ignored, so the effect has to be read from the
// registry.
TEST(ControlRegistry, HandlerRules) {
    control_ptr c(control_create("r"));
    void* u = c.get();
    EXPECT_EQ(control_handler(u, "control", "cc", "5"), 1);  // before any name: nothing to set
    EXPECT_EQ(control_handler(u, "organ", "name", "NotAParameter"), 1);
    EXPECT_EQ(c->nb_parameters, 0u);
    EXPECT_EQ(control_handler(u, "CONTROL", "NAME", "P"), 1);
    // Leading blanks are skipped and parsing stops at the x, so this is -3, kept as 4294967293 in
    // the unsigned field. Text without a number, as in the next call, ends up as 0.
    EXPECT_EQ(control_handler(u, "control", "Cc", "  -3x"), 1);
    EXPECT_EQ(control_handler(u, "control", "channel", "none"), 1);
    EXPECT_EQ(control_handler(u, "control", "whatever", "1"), 1);
    EXPECT_EQ(control_handler(u, "control", "default", "1."), 1);
    ASSERT_EQ(c->nb_parameters, 1u);
    const parameter* p = c->parameters[0].get();
    EXPECT_EQ(p->name, "P");
    EXPECT_EQ(p->midi_cc.load(), static_cast<uint32_t>(-3));
    EXPECT_EQ(p->midi_channel.load(), 0u);
    EXPECT_EQ(p->default_value, 1.0f);
    // One parameter exists already, so 299 more make 300 names: 256 are kept and 44 dropped.
    // Repeated names aren't merged; each takes its own entry.
    for (int i = 1; i < 300; ++i) control_handler(u, "control", "name", "more");
    EXPECT_EQ(c->nb_parameters, 256u);  // the table's capacity
}

// Overrides at the real relative path: the temporary directory holds control/confs/ and the
// current directory is a sibling of control/.
class ControlOverride : public testing::Test {
  protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        fs::create_directories(fs::path(cwd_.path()) / "control" / "confs");
        fs::create_directories(fs::path(cwd_.path()) / "run");
        fs::current_path(fs::path(cwd_.path()) / "run");
        builtin_ = std::string(reinterpret_cast<const char*>(ostrel_control), ostrel_control_len);
    }
    void write_override(const std::string& text) {
        ASSERT_TRUE(test_support::write_file(cwd_.path() + "/control/confs/ostrel.ini", text.data(),
                                             text.size()));
    }
    // Loads, returning what was said on standard error.
    std::string load_override(control_ptr* out) {
        testing::internal::CaptureStderr();
        *out = load();
        return testing::internal::GetCapturedStderr();
    }
    test_support::ScopedTempCwd cwd_;
    std::string builtin_;
};

// Changes the first match only, and returns the text unchanged when there is none. The patterns
// below therefore have to match the built-in text exactly, or a case would test unedited text.
std::string replace_once(std::string s, const std::string& from, const std::string& to) {
    const size_t at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

TEST_F(ControlOverride, ValidOverrideIsUsed) {
    // Volume and Bass both have default 0.5 and unit db; the first match is Volume's, hence index
    // 6 below. The appended parameter lands at index 10, after the bound ones, where an extra is
    // allowed.
    write_override(replace_once(builtin_, "default=0.5\nunit=db", "default=0.25\nunit=db") +
                   "name=Extra\ndefault=2.5e-1\n");
    control_ptr c;
    EXPECT_EQ(load_override(&c), "");
    ASSERT_EQ(c->nb_parameters, 11u);
    EXPECT_EQ(c->parameters[6]->default_value, 0.25f);
    EXPECT_EQ(c->parameters[10]->name, "Extra");
    EXPECT_EQ(c->parameters[10]->default_value, 0.25f);
}

TEST_F(ControlOverride, BrokenOverridesFallBackToTheBuiltinText) {
    std::string many = "[control]\n";
    for (int i = 0; i < 257; ++i) many += "name=P" + std::to_string(i) + "\n";
    many += builtin_;
    struct Case {
        const char* label;
        std::string text;
        const char* says = "";  // part of the diagnostic
    };
    // Two characters plus 198 make 200, one over the limit. It is a comment line, so only its
    // length can cause the rejection.
    const std::string long_line = "; " + std::string(198, 'x') + "\n";  // 200 characters
    // The swap goes through the placeholder name=@, since renaming Contour straight to Bass would
    // leave two equal names. name=Bass is matched with its newline because BassChords comes
    // earlier and would match first. 1e39 fits a double but exceeds the float maximum of about
    // 3.4e38.
    const Case cases[] = {
        {"an over-long line", replace_once(builtin_, "name=Bass\n", long_line + "name=Bass\n"),
         "line 102 is longer than 199 characters"},
        {"a bound parameter missing", replace_once(builtin_, "name=Split", "name=Splat")},
        {"Contour and Bass swapped",
         replace_once(replace_once(replace_once(builtin_, "name=Contour", "name=@"), "name=Bass\n",
                                   "name=Contour\n"),
                      "name=@", "name=Bass"),
         "parameter 7 is Bass, the built-in order has Contour there"},
        {"an extra parameter first", replace_once(builtin_, "[control]\n", "[control]\nname=X\n"),
         "parameter 0 is X"},
        {"key before the first name", replace_once(builtin_, "[control]\n", "[control]\ncc=3\n")},
        {"more than 256 parameters", many},
        {"default not a number", replace_once(builtin_, "default=0.1", "default=abc")},
        {"default with trailing text", replace_once(builtin_, "default=0.1", "default=0.1x")},
        {"default nan", replace_once(builtin_, "default=0.1", "default=nan")},
        {"default beyond a float", replace_once(builtin_, "default=0.1", "default=1e39")},
        {"empty file", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        write_override(k.text);
        control_ptr c;
        const std::string out = load_override(&c);
        // One diagnostic line.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_EQ(out.back(), '\n') << out;
        EXPECT_NE(out.find("rejected"), std::string::npos) << out;
        EXPECT_NE(out.find(k.says), std::string::npos) << out;
        // Ten parameters with built-in values show that nothing of the rejected text remained; the
        // case with X in front would otherwise leave eleven.
        ASSERT_EQ(c->nb_parameters, 10u);
        EXPECT_EQ(c->parameters[7]->name, "Contour");
        EXPECT_EQ(c->parameters[7]->default_value, 0.1f);
        EXPECT_EQ(c->parameters[9]->name, "Split");
    }
}

// The built-in text does not replace just any missing file: an unknown path yields an empty
// registry and a diagnostic.
TEST(ControlLoad, NoTextLeavesTheRegistryEmpty) {
    test_support::ScopedTempCwd cwd;
    testing::internal::CaptureStderr();
    control_ptr c = load("nowhere.ini");
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c->nb_parameters, 0u);
    EXPECT_NE(out.find("no control text"), std::string::npos);
}

}  // namespace
