/*
 * Turns parameter values into display text and typed text back into values, choosing the format by
 * the kind in the parameter table's row for the index. Both directions share the switch threshold,
 * the mode names and the split conversions from the header, so a displayed mode name reads back as
 * the same mode. The small helpers trim, compare and parse text without allocating, and the code
 * keeps no state between calls.
 */
#include "instrument/instrument.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool valid_index(int index) {
    return index >= 0 && index < OSTREL_NB_PARAMETERS;
}

void put(char* text, size_t size, const char* s) {
    if (!text || size == 0) return;
    std::snprintf(text, size, "%s", s);
}

// `a` need not end at `n`, so the length test comes first; it also rejects mere prefixes such as
// "o" for "on".
bool same_word(const char* a, size_t n, const char* word) {
    if (std::strlen(word) != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    return true;
}

// A number, then at most the given unit (any case), with spaces around either.
bool read_number(const char* text, const char* unit, double* number) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // strtod also accepts "inf" and "nan", which the finite test refuses.
    if (end == text || !std::isfinite(v)) return false;
    while (std::isspace(static_cast<unsigned char>(*end))) ++end;
    size_t n = std::strlen(end);
    while (n > 0 && std::isspace(static_cast<unsigned char>(end[n - 1]))) --n;
    // An empty remainder passes, so the unit is optional; with a null unit, anything but spaces
    // after the number fails.
    if (n != 0 && !(unit && same_word(end, n, unit))) return false;
    *number = v;
    return true;
}

// The text without the spaces around it, as a pointer and a length.
const char* trimmed(const char* text, size_t* n) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    size_t len = std::strlen(text);
    while (len > 0 && std::isspace(static_cast<unsigned char>(text[len - 1]))) --len;
    *n = len;
    return text;
}

// Clamps before narrowing, so an infinite power from a huge dB figure still comes out as 1.
float within_range(double v) {
    return v < 0.0 ? 0.0f : v > 1.0 ? 1.0f : static_cast<float>(v);
}

}  // namespace

const char* ostrel_output_mode_name(int mode) {
    // Named after the host's side that carries the bass: output 1 is the left one.
    static const char* const names[OSTREL_NB_OUTPUT_MODES] = {"BassL", "BassR", "MixLR"};
    return mode >= 0 && mode < OSTREL_NB_OUTPUT_MODES ? names[mode] : "";
}

void ostrel_parameter_display(int index, float value, char* text, size_t size) {
    if (!text || size == 0) return;
    // Emptied first, so an invalid index leaves an empty string rather than old contents.
    text[0] = 0;
    if (!valid_index(index)) return;
    char scratch[32];
    switch (ostrel_parameter_table[index].kind) {
        case ostrel_parameter_kind::toggle:
            put(text, size, ostrel_switch_is_on(value) ? "ON" : "OFF");
            break;
        case ostrel_parameter_kind::level_db: {
            // Written as a negation so that NaN lands here too, along with zero and negatives, and
            // never reaches the logarithm.
            if (!(value > 0.0f)) {
                put(text, size, "-inf");
                break;
            }
            // One decimal is what an ear tells apart; a level that rounds to 0.0 shows no sign.
            double db = 20.0 * std::log10(static_cast<double>(value));
            // For example 0.998 gives about -0.017 dB, which would otherwise print as "-0.0".
            if (std::fabs(db) < 0.05) db = 0.0;
            std::snprintf(scratch, sizeof scratch, "%.1f", db);
            put(text, size, scratch);
            break;
        }
        case ostrel_parameter_kind::continuous: {
            const double percent = static_cast<double>(value) * 100.0;
            // The bound keeps lround within range of a long and the text within scratch.
            if (!std::isfinite(percent) || std::fabs(percent) > 1e6) {
                put(text, size, "-");
                break;
            }
            std::snprintf(scratch, sizeof scratch, "%ld %%", std::lround(percent));
            put(text, size, scratch);
            break;
        }
        case ostrel_parameter_kind::mode:
            put(text, size, ostrel_output_mode_name(ostrel_output_mode_of_split(value)));
            break;
    }
}

// Words are tried before numbers, and `*value` is written only once a reading has succeeded.
bool ostrel_parameter_from_text(int index, const char* text, float* value) {
    if (!valid_index(index) || !text || !value) return false;
    size_t n = 0;
    const char* word = trimmed(text, &n);
    double number = 0.0;
    switch (ostrel_parameter_table[index].kind) {
        case ostrel_parameter_kind::toggle:
            if (same_word(word, n, "on")) {
                *value = 1.0f;
                return true;
            }
            if (same_word(word, n, "off")) {
                *value = 0.0f;
                return true;
            }
            // A plain number is kept as it is, not snapped: "0.7" stores 0.7, which counts as on.
            if (!read_number(text, nullptr, &number)) return false;
            *value = within_range(number);
            return true;
        case ostrel_parameter_kind::level_db:
            // Must precede read_number, which would refuse the infinity.
            if (same_word(word, n, "-inf") || same_word(word, n, "-inf dB")) {
                *value = 0.0f;
                return true;
            }
            // "-6 dB" gives 10^(-0.3), about 0.501; anything above 0 dB is held at 1.
            if (!read_number(text, "dB", &number)) return false;
            *value = within_range(std::pow(10.0, number / 20.0));
            return true;
        case ostrel_parameter_kind::continuous:
            if (!read_number(text, "%", &number)) return false;
            *value = within_range(number / 100.0);
            return true;
        case ostrel_parameter_kind::mode:
            for (int mode = 0; mode < OSTREL_NB_OUTPUT_MODES; ++mode) {
                if (same_word(word, n, ostrel_output_mode_name(mode))) {
                    *value = ostrel_split_of_output_mode(mode);
                    return true;
                }
            }
            // The number is a raw Split value, not a mode index: "1" selects MixLR, "0.5" BassR.
            if (!read_number(text, nullptr, &number)) return false;
            *value = within_range(number);
            return true;
    }
    return false;
}

int ostrel_parameter_steps(int index) {
    if (!valid_index(index)) return 0;
    switch (ostrel_parameter_table[index].kind) {
        case ostrel_parameter_kind::toggle:
            return 1;
        case ostrel_parameter_kind::mode:
            // Steps count the moves between modes, hence one fewer than the modes.
            return OSTREL_NB_OUTPUT_MODES - 1;
        default:
            return 0;
    }
}
