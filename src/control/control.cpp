/*
 * Builds the parameter registry from a control text and gives access to parameters by index. A
 * text is first parsed into a scratch registry, where checked_handler refuses bad entries before
 * control_handler stores them; only when names and order also pass are the parameters moved to the
 * real registry. An override file is tried first and the built-in text second, both through the
 * same check. Reads and writes then go to a bound atomic variable if there is one, otherwise
 * through the parameter's callbacks.
 */
#include "control/control.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>

#include "ini/ini.h"

namespace {

// The loop stops at the end of the shorter text, so the final comparison holds only if both ended:
// "cc" against "ccx" compares the terminator with 'x' and fails.
bool equals_nocase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b))) {
            return false;
        }
    }
    return *a == *b;
}

// Integer as C's atoi reads it (leading whitespace, optional sign, digits; 0 without digits),
// saturated to 32 bits instead of overflowing.
int32_t to_int(const char* s) {
    while (std::isspace(static_cast<unsigned char>(*s))) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    int64_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        v = v * 10 + (*s - '0');
        // Clamping after every digit keeps the next multiplication by ten far inside 64 bits,
        // however long the number is. The cap is 2^31 rather than INT32_MAX so that -2147483648
        // still comes out exactly; a positive 2^31 is lowered further down.
        if (v > int64_t(INT32_MAX) + 1) v = int64_t(INT32_MAX) + 1;
    }
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    return static_cast<int32_t>(v);
}

// A decimal number at the start of `s` ("0." and "1." included), read independently of the
// host's locale. `whole` tells whether nothing but the number (and whitespace) was there;
// `ok` whether there was a number that fits a float at all.
float to_float(const char* s, bool* whole, bool* ok) {
    const char* p = s;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    const char* begin = p;
    // The number's extent is scanned by hand so that only plain decimal text reaches the stream,
    // and so that the caller can learn whether anything followed it.
    if (*p == '+' || *p == '-') ++p;
    int digits = 0;
    while (*p >= '0' && *p <= '9') ++p, ++digits;
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') ++p, ++digits;
    }
    if (digits > 0 && (*p == 'e' || *p == 'E')) {
        // An exponent counts only when at least one digit follows. In "2e" the number ends after
        // the 2, the value is 2 and the leftover "e" makes `whole` false.
        const char* q = p + 1;
        if (*q == '+' || *q == '-') ++q;
        if (*q >= '0' && *q <= '9') {
            while (*q >= '0' && *q <= '9') ++q;
            p = q;
        }
    }
    const char* rest = p;
    while (std::isspace(static_cast<unsigned char>(*rest))) ++rest;
    *whole = digits > 0 && *rest == '\0';
    *ok = false;
    if (digits == 0) return 0.0f;
    std::istringstream in(std::string(begin, p));
    // Without the classic locale, a global locale with a decimal comma could stop the reading at
    // the point.
    in.imbue(std::locale::classic());
    double v = 0.0;
    in >> v;
    // Written as a negated comparison so that a NaN would be refused too. 1e39 fits a double but
    // exceeds FLT_MAX, so it leaves `ok` false instead of reaching the narrowing cast.
    if (in.fail() || !(std::fabs(v) <= FLT_MAX)) return 0.0f;
    *ok = true;
    return static_cast<float>(v);
}

// Stores one key in the parameter; keys that match no name here are ignored. Numbers pass through
// to_int, so text without digits becomes 0 and negative values wrap to large unsigned ones.
void apply_key(parameter* p, const char* name, const char* value) {
    if (equals_nocase(name, "cc")) {
        p->midi_cc.store(static_cast<uint32_t>(to_int(value)), std::memory_order_relaxed);
    } else if (equals_nocase(name, "channel")) {
        p->midi_channel.store(static_cast<uint32_t>(to_int(value)), std::memory_order_relaxed);
    } else if (equals_nocase(name, "color")) {
        p->color = static_cast<uint32_t>(to_int(value));
    } else if (equals_nocase(name, "manual")) {
        p->manual = static_cast<uint32_t>(to_int(value));  // -1 keeps all bits set
    } else if (equals_nocase(name, "type")) {
        p->type_name = value;
    } else if (equals_nocase(name, "unit")) {
        p->unit = value;
    } else if (equals_nocase(name, "key_up")) {
        p->key_up = value;
    } else if (equals_nocase(name, "key_down")) {
        p->key_down = value;
    } else if (equals_nocase(name, "default")) {
        bool whole = false, ok = false;
        // Both flags are ignored at this point: checked_handler has already refused a bad default
        // when the text comes through control_load_checked. On a direct call, unreadable text
        // simply gives 0.
        p->default_value = to_float(value, &whole, &ok);
    }
}

// Parsing state of a control text that has to prove itself before it is used.
struct checked_load {
    // Borrowed: control_load_checked owns the scratch registry and outlives the parse.
    control* scratch;
    std::string problem;  // the first reason to reject the text, empty while it is good
};

// Vets a key before control_handler sees it. Once a problem is recorded, each further call returns
// 0 without storing anything, so the first reason is the one reported. Sections other than
// "control" are passed over without being checked.
int checked_handler(void* user, const char* section, const char* name, const char* value) {
    checked_load* load = static_cast<checked_load*>(user);
    if (!load->problem.empty()) return 0;
    if (!equals_nocase(section, "control")) return 1;
    control* reg = load->scratch;
    if (equals_nocase(name, "name")) {
        // The count is taken before the new entry is added, so the 257th name is refused. If it
        // went on to control_handler it would be dropped, and the keys after it would overwrite
        // the settings of parameter 256.
        if (reg->nb_parameters >= static_cast<uint32_t>(CONTROL_MAX_PARAMETERS)) {
            load->problem = "more than 256 parameters";
            return 0;
        }
    } else if (reg->nb_parameters == 0) {
        load->problem = std::string("key '") + name + "' before the first name";
        return 0;
    } else if (equals_nocase(name, "default")) {
        bool whole = false, ok = false;
        to_float(value, &whole, &ok);
        if (!whole || !ok) {
            load->problem = std::string("default '") + value + "' is not a finite number";
            return 0;
        }
    }
    return control_handler(reg, section, name, value);
}

// Appends by transferring ownership, so each parameter object keeps its address and its atomics
// are never copied. Entries beyond the capacity are destroyed by the clear below. The indexes
// checked in the scratch registry carry over only when the destination was empty beforehand.
void move_parameters(control* from, control* to) {
    for (std::unique_ptr<parameter>& p : from->parameters) {
        if (to->parameters.size() < static_cast<size_t>(CONTROL_MAX_PARAMETERS)) {
            to->parameters.push_back(std::move(p));
        }
    }
    from->parameters.clear();
    from->nb_parameters = 0;
    to->nb_parameters = static_cast<uint32_t>(to->parameters.size());
}

}  // namespace

// The caller's required parameters must each sit at their index: the host, saved projects and
// the panel's controls address parameters by index, so another order would let a knob drive the
// wrong parameter.
bool control_load_checked(control* p_control, const ini_data* text, const char* const* required,
                          int nb_required, std::string* problem) {
    if (problem) problem->clear();
    if (p_control == nullptr || text == nullptr) {
        if (problem) *problem = "no text";
        return false;
    }
    // The owning handle releases the scratch registry on every way out, together with whatever a
    // rejected text had put in it.
    control_ptr scratch(control_create("scratch"));
    checked_load load{scratch.get(), std::string()};
    int long_line = 0;
    ini_parse(text, checked_handler, &load, &long_line);  // syntax errors alone do not reject it
    if (load.problem.empty() && long_line > 0) {
        // The parse ended there: whatever seems missing afterwards is only unread.
        load.problem = "line " + std::to_string(long_line) + " is longer than 199 characters";
    }
    if (load.problem.empty()) {
        // Presence is checked for all names before order, so a missing parameter is reported as
        // missing and not as a misplaced neighbour. With distinct required names it also proves
        // that the scratch table has at least nb_required entries, which the indexing in the next
        // loop depends on.
        for (int i = 0; i < nb_required; ++i) {
            if (control_find_parameter(load.scratch, required[i]) < 0) {
                load.problem = std::string("no parameter named ") + required[i];
                break;
            }
        }
    }
    if (load.problem.empty()) {
        // For required names "a", "b" and a text declaring "b", "a", the presence test passes and
        // this one stops at index 0. Extra parameters after the required ones are accepted.
        for (int i = 0; i < nb_required; ++i) {
            const std::string& found = load.scratch->parameters[static_cast<size_t>(i)]->name;
            if (found != required[i]) {
                load.problem = "parameter " + std::to_string(i) + " is " + found +
                               ", the built-in order has " + required[i] + " there";
                break;
            }
        }
    }
    const bool accepted = load.problem.empty();
    if (accepted) move_parameters(load.scratch, p_control);
    if (problem) *problem = load.problem;
    return accepted;
}

// The default callbacks let a parameter be read and written before anything is bound to it: reads
// give 0 and writes have no effect.
float get_parameter_value_default(void* user) {
    return 0.0f;
}

void set_parameter_value_default(void* user, float value) {}

control* control_create(const char* name) {
    control* c = new control;
    c->name = name ? name : "";
    // Reserving the full capacity up front means later additions within the limit never reallocate
    // the pointer arrays.
    c->parameters.reserve(CONTROL_MAX_PARAMETERS);
    c->configs.reserve(CONTROL_MAX_CONFIGS);
    c->p_control_update = std::make_unique<control_update>();
    // Sized, not merely reserved, so every index from 0 to 255 can be used at once.
    c->p_control_update->parameter_index.assign(CONTROL_MAX_PARAMETERS, 0);
    c->p_control_update->parameter_value.assign(CONTROL_MAX_PARAMETERS, 0.0f);
    c->current_program_name = "NONE";
    return c;
}

void control_load_ini(control* p_control, const char* config_file_name, const char* const* required,
                      int nb_required) {
    if (p_control == nullptr || config_file_name == nullptr) return;
    // An override file is outside input: it must prove itself, else the built-in text serves.
    if (ini_data* file = ini_load_data_from_file(config_file_name)) {
        std::string problem;
        const bool accepted =
            control_load_checked(p_control, file, required, nb_required, &problem);
        // The parameters and the problem text hold their own string copies, so the parsed data can
        // be released before the result is acted on.
        ini_data_free(file);
        if (accepted) return;
        std::fprintf(stderr, "control text %s rejected (%s), using the built-in one\n",
                     config_file_name, problem.c_str());
    }
    // Reached when there is no override or it was rejected. A rejection leaves p_control
    // unchanged, so the built-in text starts from the same registry.
    ini_data* builtin = ini_load_builtin(config_file_name);
    if (builtin == nullptr) {
        std::fprintf(stderr, "no control text for %s, no parameters loaded\n", config_file_name);
        return;
    }
    std::string problem;
    const bool accepted = control_load_checked(p_control, builtin, required, nb_required, &problem);
    ini_data_free(builtin);
    if (!accepted) {
        std::fprintf(stderr, "built-in text for %s is no control text (%s), no parameters loaded\n",
                     config_file_name, problem.c_str());
    }
}

// Returns a pointer the registry continues to own, or null when the registry is null or full. The
// pointer stays valid as more parameters are added, because each one is allocated separately.
parameter* control_add_parameter(control* p_control, const char* name) {
    if (p_control == nullptr ||
        p_control->parameters.size() >= static_cast<size_t>(CONTROL_MAX_PARAMETERS)) {
        return nullptr;
    }
    p_control->parameters.push_back(std::make_unique<parameter>());
    parameter* p = p_control->parameters.back().get();
    p->name = name ? name : "";
    p_control->nb_parameters = static_cast<uint32_t>(p_control->parameters.size());
    return p;
}

void control_add_config(control* p_control, const char* section, const char* name,
                        int config_type) {
    if (p_control == nullptr ||
        p_control->configs.size() >= static_cast<size_t>(CONTROL_MAX_CONFIGS)) {
        return;
    }
    auto c = std::make_unique<config>();
    c->section = section ? section : "";
    c->name = name ? name : "";
    c->type = static_cast<uint32_t>(config_type);
    p_control->configs.push_back(std::move(c));
    p_control->nb_configs = static_cast<uint32_t>(p_control->configs.size());
}

// Compares names with exact case, unlike the keys of the control text. With duplicate names the
// lowest index wins; -1 means not found.
int control_find_parameter(control* p_control, const char* parameter_name) {
    if (p_control == nullptr || parameter_name == nullptr) return -1;
    for (uint32_t i = 0; i < p_control->nb_parameters; ++i) {
        if (p_control->parameters[i]->name == parameter_name) return static_cast<int>(i);
    }
    return -1;
}

float control_get_parameter(control* p_control, int index) {
    if (p_control == nullptr || index < 0 ||
        static_cast<uint32_t>(index) >= p_control->nb_parameters) {
        return 0.0f;
    }
    const parameter* p = p_control->parameters[static_cast<size_t>(index)].get();
    // A bound variable takes precedence over the callback, here and in control_set_parameter, so
    // both directions reach the same storage.
    if (p->value) return p->value->load(std::memory_order_relaxed);
    return p->get_parameter_value ? p->get_parameter_value(p->user) : 0.0f;
}

void control_set_parameter(control* p_control, int index, float value) {
    if (p_control == nullptr || index < 0 ||
        static_cast<uint32_t>(index) >= p_control->nb_parameters) {
        return;
    }
    parameter* p = p_control->parameters[static_cast<size_t>(index)].get();
    if (p->value) {
        p->value->store(value, std::memory_order_relaxed);
    } else if (p->set_parameter_value) {
        p->set_parameter_value(p->user, value);
    }
}

config::~config() {
    // Pairs with the malloc of whoever registered the entry; an entry that never received a value
    // holds null, which free accepts.
    std::free(value);
}

void control_free(control* p_control) {
    delete p_control;
}

// Parameters are built up statefully: "name" starts a new one and the following keys fill it until
// the next "name". The order of lines in the text therefore decides both a parameter's index and
// which parameter a key belongs to.
int control_handler(void* user, const char* section, const char* name, const char* value) {
    control* reg = static_cast<control*>(user);
    if (reg == nullptr || !equals_nocase(section, "control")) return 1;
    if (equals_nocase(name, "name")) {
        control_add_parameter(reg, value);  // beyond the table's capacity it is dropped
        return 1;
    }
    // Every other key belongs to the latest parameter; with none yet there is nothing to set.
    if (reg->nb_parameters == 0) return 1;
    apply_key(reg->parameters[reg->nb_parameters - 1].get(), name, value);
    return 1;
}
