/*
 * Turns an INI text into the key, contact and voice tables of a harpmatrix, falling back to the
 * built-in text when the given one is rejected. The parser hands name/value pairs to
 * harpmatrix_handler, which sends each to an on_... function; these depend on order, because a
 * line applies to the key, contact and voice that the cursor in m->parse stands on. Faults don't
 * stop the parse: the first is kept in parse.error and the whole text is refused afterwards. A
 * text that passes harpmatrix_validate is copied into a small process-wide store guarded by a
 * mutex, so later identical loads skip parsing. Only after that does the load vary the resistances
 * and derive the conductances, so stored records hold the resistances as written.
 */
#include "harpmatrix/harpmatrix.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ini/ini.h"

namespace {

// Upper bounds on the counts a text may ask for, so that a broken text cannot make the load
// allocate without limit. Voices per contact are bounded tighter: every voice adds its
// conductance to the key's output, so a contact with hundreds of voices is loud rather than
// broken; the built-in wiring has at most 4.
constexpr int32_t MAX_KEYS = 1024;
constexpr int32_t MAX_CONTACTS = 64;
constexpr int32_t MAX_VOICES = 8;

// The tapering resistors a text may name (ohms). The level of a voice goes as its
// conductance, and the built-in wiring uses 100 kilo-ohm throughout: the floor keeps an
// accepted text within about +7 dB of the built-in level (20 log10(100k / 47k) = 6.6 dB), the
// ceiling is where a voice is some 40 dB down and no longer a voice of the organ.
constexpr int32_t MIN_TAPERING = 47000;
constexpr int32_t MAX_TAPERING = 10000000;

// The largest text a load parses (bytes). The built-in one is 9435 bytes; parsing allocates
// per line, so the size is checked before anything is parsed.
constexpr size_t MAX_TEXT_BYTES = 64 * 1024;

// Decimal integer as atoi reads it (leading whitespace, a sign, digits up to the first other
// character; no digits give 0), saturating instead of overflowing.
int32_t read_int(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\v' || *text == '\f' ||
           *text == '\r') {
        ++text;
    }
    bool negative = false;
    // At most one sign is consumed, so "-5" gives -5 while "--5" and "- 5" find no digit next and
    // give 0.
    if (*text == '+' || *text == '-') negative = (*text++ == '-');
    long long value = 0;
    while (*text >= '0' && *text <= '9') {
        // Digits stop accumulating once the value passes INT_MAX + 1, but the loop still consumes
        // them. The largest value that can arise is 2147483648 * 10 + 9, far inside long long. The
        // + 1 lets "-2147483648" come out exactly; "99999999999" stops at 9999999999 and is
        // clamped to INT_MAX below.
        if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (*text - '0');
        ++text;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int32_t>(value);
}

// Compares without regard to case. The cast to unsigned char is needed because std::tolower is
// undefined for negative values other than EOF, which a signed char can hold.
bool same_text(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b))) {
            return false;
        }
    }
    // The loop also ends when just one text runs out, so this is true only if both ended together:
    // "contact" doesn't match "contacts".
    return *a == *b;
}

// Replaces the whole parse state, not just the cursor, so parse.error and parse.reused are lost
// too. Copy the error out before calling this.
void clear_keys(harpmatrix* m) {
    m->p_keys.clear();
    m->nb_keys = 0;
    m->parse = harpmatrix_parse_state();
}

// Keeps the first fault only. Later ones are often consequences of it, since a refused line leaves
// the cursor where it was and the lines after it then land on the wrong record.
void fail(harpmatrix* m, const std::string& why) {
    if (m->parse.error.empty()) m->parse.error = why;
}

std::string str(long long v) {
    return std::to_string(v);
}

// Sizes the key table and the per-key bookkeeping together, so an index that is valid for p_keys
// is valid for those vectors too. The range checks come before any resize, so a huge count
// allocates nothing. Zero is accepted here and left for harpmatrix_validate to judge against
// min_keys.
void on_nb_keys(harpmatrix* m, int32_t v) {
    harpmatrix_parse_state& ps = m->parse;
    if (ps.nb_keys_given) return fail(m, "repeated nb_keys");
    if (v < 0) return fail(m, "negative nb_keys " + str(v));
    if (v > MAX_KEYS) return fail(m, "nb_keys " + str(v) + " above " + str(MAX_KEYS));
    ps.nb_keys_given = true;
    m->nb_keys = static_cast<uint32_t>(v);
    m->p_keys.clear();
    m->p_keys.resize(static_cast<size_t>(v));
    ps.nb_contacts_given.assign(static_cast<size_t>(v), 0);
    ps.nb_voices_given.assign(static_cast<size_t>(v), {});
    ps.oscillator_lines.assign(static_cast<size_t>(v), {});
}

// Creates the key and moves the cursor to it. Keys may come in any order, but each only once; a
// slot that is still null is how an undefined key is recognised later.
void on_index(harpmatrix* m, int32_t v) {
    harpmatrix_parse_state& ps = m->parse;
    if (!ps.nb_keys_given) return fail(m, "index before nb_keys");
    if (v < 0 || static_cast<uint32_t>(v) >= m->nb_keys) {
        // The count is widened to a signed type before subtracting, so with nb_keys 0 the message
        // reads "outside 0..-1" rather than showing a wrapped unsigned number.
        return fail(
            m, "index " + str(v) + " outside 0.." + str(static_cast<long long>(m->nb_keys) - 1));
    }
    if (m->p_keys[static_cast<size_t>(v)] != nullptr) return fail(m, "repeated index " + str(v));
    m->p_keys[static_cast<size_t>(v)] = std::make_unique<key>();
    ps.cur_key = v;
    // Contact and voice go back to -1 so that a nb_voices or oscillator line arriving before this
    // key's own contact line is refused instead of changing the previous key.
    ps.cur_contact = -1;
    ps.cur_voice = -1;
}

void on_nb_contacts(harpmatrix* m, int32_t v) {
    harpmatrix_parse_state& ps = m->parse;
    if (ps.cur_key < 0) return fail(m, "nb_contacts before index");
    const size_t k = static_cast<size_t>(ps.cur_key);
    if (ps.nb_contacts_given[k]) return fail(m, "repeated nb_contacts in key " + str(ps.cur_key));
    if (v < 0) return fail(m, "negative nb_contacts " + str(v) + " in key " + str(ps.cur_key));
    if (v > MAX_CONTACTS) return fail(m, "nb_contacts " + str(v) + " above " + str(MAX_CONTACTS));
    ps.nb_contacts_given[k] = 1;
    key* kk = m->p_keys[k].get();
    kk->nb_contacts = static_cast<uint32_t>(v);
    kk->p_contacts.clear();
    kk->p_contacts.resize(static_cast<size_t>(v));
    // on_oscillator and on_nb_voices index these by [key][contact] without a bounds check of their
    // own; they rely on both having one entry per contact from here on.
    ps.nb_voices_given[k].assign(static_cast<size_t>(v), 0);
    ps.oscillator_lines[k].assign(static_cast<size_t>(v), 0);
}

void on_contact(harpmatrix* m, int32_t v) {
    harpmatrix_parse_state& ps = m->parse;
    // The cursor test must come first: with cur_key at -1 the cast would give an enormous index.
    if (ps.cur_key < 0 || !ps.nb_contacts_given[static_cast<size_t>(ps.cur_key)]) {
        return fail(m, "contact before nb_contacts");
    }
    key* kk = m->p_keys[static_cast<size_t>(ps.cur_key)].get();
    if (v < 0 || static_cast<uint32_t>(v) >= kk->nb_contacts) {
        return fail(m, "contact " + str(v) + " outside 0.." +
                           str(static_cast<long long>(kk->nb_contacts) - 1) + " in key " +
                           str(ps.cur_key));
    }
    if (kk->p_contacts[static_cast<size_t>(v)] != nullptr) {
        return fail(m, "repeated contact " + str(v) + " in key " + str(ps.cur_key));
    }
    // From here cur_contact >= 0 implies that cur_key is valid, that both objects exist and that
    // the per-contact bookkeeping is sized. The functions for voices test only cur_contact and
    // depend on this.
    kk->p_contacts[static_cast<size_t>(v)] = std::make_unique<contact>();
    ps.cur_contact = v;
    ps.cur_voice = -1;
}

void on_nb_voices(harpmatrix* m, int32_t v) {
    harpmatrix_parse_state& ps = m->parse;
    if (ps.cur_contact < 0) return fail(m, "nb_voices before contact");
    const size_t k = static_cast<size_t>(ps.cur_key);
    const size_t j = static_cast<size_t>(ps.cur_contact);
    const std::string where = " in key " + str(ps.cur_key) + " contact " + str(ps.cur_contact);
    if (ps.nb_voices_given[k][j]) return fail(m, "repeated nb_voices" + where);
    if (v < 0) return fail(m, "negative nb_voices " + str(v) + where);
    if (v > MAX_VOICES) {
        return fail(m, "nb_voices " + str(v) + where + " above the limit of " + str(MAX_VOICES) +
                           " voices per contact");
    }
    ps.nb_voices_given[k][j] = 1;
    contact* c = m->p_keys[k]->p_contacts[j].get();
    c->nb_voices = static_cast<uint32_t>(v);
    // All three vectors get one entry per voice, and the other functions loop to nb_voices over
    // them unchecked. A tapering of 0 means no resistor line has come yet; harpmatrix_validate
    // looks for it.
    c->oscillators.assign(static_cast<size_t>(v), 0);
    c->tapering.assign(static_cast<size_t>(v), 0);
    c->conductance.assign(static_cast<size_t>(v), 0.0f);
    ps.cur_voice = -1;
}

// Each accepted oscillator line opens the next voice of the current contact, and a
// tapering_resistor line then applies to that voice. Voices have no number of their own in the
// text: their order is the order of these lines.
void on_oscillator(harpmatrix* m, int32_t v) {
    harpmatrix_parse_state& ps = m->parse;
    if (ps.cur_contact < 0 ||
        !ps.nb_voices_given[static_cast<size_t>(ps.cur_key)][static_cast<size_t>(ps.cur_contact)]) {
        return fail(m, "oscillator before nb_voices");
    }
    const size_t k = static_cast<size_t>(ps.cur_key);
    const size_t j = static_cast<size_t>(ps.cur_contact);
    contact* c = m->p_keys[k]->p_contacts[j].get();
    const std::string where = " in key " + str(ps.cur_key) + " contact " + str(ps.cur_contact);
    // cur_voice + 1 is the slot about to be filled. With nb_voices 2 the first two lines use slots
    // 0 and 1, and a third gives 2 >= 2 and is refused; with nb_voices 0 the very first line is.
    if (static_cast<uint32_t>(ps.cur_voice + 1) >= c->nb_voices) {
        return fail(m, "more oscillator lines than nb_voices " + str(c->nb_voices) + where);
    }
    const uint32_t nb_oscillators = m->limits.nb_oscillators;
    if (v < 0 || static_cast<uint32_t>(v) >= nb_oscillators) {
        return fail(m, "oscillator " + str(v) + " outside 0.." + str(nb_oscillators - 1) + where);
    }
    ++ps.cur_voice;
    c->oscillators[static_cast<size_t>(ps.cur_voice)] = static_cast<uint32_t>(v);
    // Counts the lines accepted for this contact, which lets harpmatrix_validate tell a missing
    // line from a voice that really names oscillator 0.
    ps.oscillator_lines[k][j] = ps.cur_voice + 1;
}

// Sets the resistance of the voice opened by the latest oscillator line; a second resistor line
// for the same voice overwrites the first. Values without digits read as 0 and oversized ones as
// INT_MAX, so the range check refuses both.
void on_tapering(harpmatrix* m, int32_t v) {
    harpmatrix_parse_state& ps = m->parse;
    if (ps.cur_contact < 0 || ps.cur_voice < 0) {
        return fail(m, "tapering_resistor before its oscillator");
    }
    const std::string where = " in key " + str(ps.cur_key) + " contact " + str(ps.cur_contact);
    if (v < MIN_TAPERING || v > MAX_TAPERING) {
        return fail(m, "tapering_resistor " + str(v) + " ohms" + where + " outside the limits " +
                           str(MIN_TAPERING) + ".." + str(MAX_TAPERING) + " ohms");
    }
    contact* c = m->p_keys[static_cast<size_t>(ps.cur_key)]
                     ->p_contacts[static_cast<size_t>(ps.cur_contact)]
                     .get();
    c->tapering[static_cast<size_t>(ps.cur_voice)] = static_cast<uint32_t>(v);
}

// Every instance loads the same few texts, and the parse (per line, per name) costs more than
// the rest of the wiring: a text that came out valid is kept, with what it gave, as a
// process-wide record never changed once made, and a later load of the same text under the same
// name and limits copies the keys from there (under the records' lock, off the audio thread).
// Each matrix gets its own copy.
struct parsed_text {
    std::string name;
    // Part of the lookup because the limits decide validity: a text accepted for one instrument
    // may lack keys or name missing oscillators for another.
    harpmatrix_limits limits;
    std::vector<char> bytes;
    // Resistances as the text gives them, before the random variation, with conductances still 0.
    std::vector<std::unique_ptr<key>> keys;
    harpmatrix_parse_state parse;
};

constexpr size_t MAX_PARSED_TEXTS = 4;  // the newest; a host reloading edited texts

std::mutex parsed_texts_lock;
std::vector<std::unique_ptr<const parsed_text>> parsed_texts;  // oldest first

// Must cover every field of harpmatrix_limits. A field added there but not here would let a record
// validated under other limits be reused.
bool same_limits(const harpmatrix_limits& a, const harpmatrix_limits& b) {
    return a.min_keys == b.min_keys && a.bass_keys == b.bass_keys &&
           a.nb_oscillators == b.nb_oscillators;
}

// Deep copy: a key can't be copied directly because it owns its contacts through unique_ptr, while
// a contact holds only plain vectors and can. Null slots stay null at both levels.
std::vector<std::unique_ptr<key>> copy_keys(const std::vector<std::unique_ptr<key>>& keys) {
    std::vector<std::unique_ptr<key>> out(keys.size());
    for (size_t k = 0; k < keys.size(); ++k) {
        if (keys[k] == nullptr) continue;
        out[k] = std::make_unique<key>();
        out[k]->nb_contacts = keys[k]->nb_contacts;
        out[k]->p_contacts.resize(keys[k]->p_contacts.size());
        for (size_t j = 0; j < keys[k]->p_contacts.size(); ++j) {
            if (keys[k]->p_contacts[j] != nullptr) {
                out[k]->p_contacts[j] = std::make_unique<contact>(*keys[k]->p_contacts[j]);
            }
        }
    }
    return out;
}

// Wires `m` from the record of this text, if there is one.
bool wire_from_record(harpmatrix* m, const char* bytes, size_t size) {
    // Held through the copying as well as the search, since keep_record on another thread may
    // erase, and so free, the record being read.
    std::lock_guard<std::mutex> hold(parsed_texts_lock);
    for (const std::unique_ptr<const parsed_text>& p : parsed_texts) {
        // The sizes are compared before memcmp, which would otherwise read past the shorter text.
        // The full bytes are compared, so a single edited character leads to a new parse.
        if (p->name == m->name && same_limits(p->limits, m->limits) && p->bytes.size() == size &&
            std::memcmp(p->bytes.data(), bytes, size) == 0) {
            m->p_keys = copy_keys(p->keys);
            m->nb_keys = static_cast<uint32_t>(m->p_keys.size());
            m->parse = p->parse;
            // Set after the parse state is copied, as that assignment would overwrite it.
            m->parse.reused = true;
            return true;
        }
    }
    return false;
}

// Call only for a validated matrix whose resistances haven't been varied yet; otherwise later
// loads would start from an already varied copy. The copy is made before taking the lock, which
// then covers only the list update.
void keep_record(const harpmatrix* m, const char* bytes, size_t size) {
    auto p = std::make_unique<parsed_text>();
    p->name = m->name;
    p->limits = m->limits;
    p->bytes.assign(bytes, bytes + size);
    p->keys = copy_keys(m->p_keys);
    p->parse = m->parse;
    std::lock_guard<std::mutex> hold(parsed_texts_lock);
    // Drops the oldest record once four are held, so the list never exceeds MAX_PARSED_TEXTS. A
    // lookup doesn't move a record, so age counts from when it was stored, not from its last use.
    if (parsed_texts.size() == MAX_PARSED_TEXTS) parsed_texts.erase(parsed_texts.begin());
    parsed_texts.push_back(std::move(p));
}

// Parses, and keeps the result only when the matrix comes out valid.
bool parse_and_validate(harpmatrix* m, const ini_data* text, std::string* why) {
    // Whatever an earlier load or a rejected text left behind would otherwise trip the "repeated
    // nb_keys" check.
    clear_keys(m);
    // Takes the smaller of the stated length and the buffer's real size, so the comparison and the
    // stored copy stay inside the buffer.
    const size_t bytes = std::min<size_t>(text->data_len, text->p_data.size());
    if (bytes > MAX_TEXT_BYTES) {
        *why = "text of " + str(static_cast<long long>(bytes)) + " bytes above the limit of " +
               str(static_cast<long long>(MAX_TEXT_BYTES)) + " bytes";
        return false;
    }
    // A hit skips validation too, since only texts that passed it under the same name and limits
    // are stored.
    if (wire_from_record(m, text->p_data.data(), bytes)) {
        why->clear();
        return true;
    }
    int long_line = 0;
    ini_parse(text, harpmatrix_handler, m, &long_line);
    // A fault found by the handler takes precedence over the long line.
    if (m->parse.error.empty() && long_line > 0) {
        // The parse ended there: what follows would be silently missing.
        m->parse.error = "line " + str(long_line) + " is longer than 199 characters";
    }
    *why = m->parse.error.empty() ? harpmatrix_validate(m) : m->parse.error;
    if (!why->empty()) {
        // The reason is already in *why, so wiping the parse state loses nothing. A refused text
        // leaves an empty matrix, never a partly wired one.
        clear_keys(m);
        return false;
    }
    keep_record(m, text->p_data.data(), bytes);
    return true;
}

}  // namespace

// The caller owns the result and releases it with harpmatrix_free. The matrix has no keys until a
// load succeeds.
harpmatrix* harpmatrix_create(const char* name, harpmatrix_limits limits) {
    harpmatrix* m = new harpmatrix;
    m->name = name != nullptr ? name : "";
    m->limits = limits;
    return m;
}

// Returns 1 in every case, so faults are reported through parse.error and not through the return
// value. Other sections and unknown names are passed over without a fault.
int harpmatrix_handler(void* user, const char* section, const char* name, const char* value) {
    harpmatrix* m = static_cast<harpmatrix*>(user);
    if (section == nullptr || name == nullptr || value == nullptr) return 1;
    if (!same_text(section, m->name.c_str())) return 1;
    const int32_t v = read_int(value);
    if (same_text(name, "nb_keys")) {
        on_nb_keys(m, v);
    } else if (same_text(name, "index")) {
        on_index(m, v);
    } else if (same_text(name, "nb_contacts")) {
        on_nb_contacts(m, v);
    } else if (same_text(name, "contact")) {
        on_contact(m, v);
    } else if (same_text(name, "nb_voices")) {
        on_nb_voices(m, v);
    } else if (same_text(name, "oscillator")) {
        on_oscillator(m, v);
    } else if (same_text(name, "tapering_resistor")) {
        on_tapering(m, v);
    }
    return 1;
}

// Checks what the line-by-line functions can't see: things that never came. Each pointer is tested
// before use, and all contacts of a key are known to exist before the checks on contacts 0 and 1
// read them.
std::string harpmatrix_validate(const harpmatrix* m) {
    if (m->nb_keys < m->limits.min_keys) {
        return "nb_keys " + str(m->nb_keys) + ", the manual needs " + str(m->limits.min_keys);
    }
    for (uint32_t k = 0; k < m->nb_keys; ++k) {
        const key* kk = m->p_keys[k].get();
        const std::string at = "key " + str(k);
        if (kk == nullptr) return at + " never defined";
        for (uint32_t j = 0; j < kk->nb_contacts; ++j) {
            const contact* c = kk->p_contacts[j].get();
            const std::string cat = at + " contact " + str(j);
            if (c == nullptr) return cat + " never defined";
            const auto& lines = m->parse.oscillator_lines;
            // Where the parse state has no entry for this contact, the voices are taken as given
            // and only their values are checked.
            const int32_t given = k < lines.size() && j < lines[k].size()
                                      ? lines[k][j]
                                      : static_cast<int32_t>(c->nb_voices);
            // Unset oscillators hold 0, a valid number, so the range check below wouldn't notice
            // them. Voices fill in order, so the count is also the first missing voice: one line
            // for nb_voices 2 reports voice 1.
            if (static_cast<uint32_t>(given) < c->nb_voices) {
                return cat + ": voice " + str(given) + " has no oscillator line";
            }
            for (uint32_t v = 0; v < c->nb_voices; ++v) {
                if (c->oscillators[v] >= m->limits.nb_oscillators) {
                    return cat + ": oscillator " + str(c->oscillators[v]) + " outside the bank";
                }
                // A zero would become an infinite conductance in
                // harpmatrix_update_conductance_from_tapering.
                if (c->tapering[v] == 0) return cat + ": voice " + str(v) + " has resistance 0";
            }
        }
        // The count is tested first because p_contacts is empty when nb_contacts is 0, which is
        // also the state of a key whose nb_contacts line never came.
        if (kk->nb_contacts < 1 || kk->p_contacts[0]->nb_voices == 0) {
            return at + " has no voice on contact 0";
        }
        // With bass_keys 12, keys 0 to 11 need this. For higher keys contact 1 may be absent or
        // without voices, as may contacts from 2 up on any key.
        if (k < m->limits.bass_keys && (kk->nb_contacts < 2 || kk->p_contacts[1]->nb_voices == 0)) {
            return at + " has no bass voice on contact 1";
        }
    }
    return std::string();
}

void harpmatrix_load_text(harpmatrix* m, const ini_data* text, const char* origin,
                          ostrel_rng* rng) {
    std::string why = "no text";
    // A null text skips the parse, leaving "no text" as the reason in the diagnostic.
    bool ok = text != nullptr && parse_and_validate(m, text, &why);
    if (!ok) {
        std::fprintf(stderr, "harpmatrix %s: %s rejected (%s); using the built-in wiring\n",
                     m->name.c_str(), origin != nullptr ? origin : "text", why.c_str());
        ini_data* builtin = ini_load_builtin(config_files[1]);
        std::string builtin_why = "no built-in text";
        // The built-in text goes through the same checks. If it fails too, the matrix stays
        // without keys and the two steps at the end have nothing to loop over.
        if (builtin == nullptr || !parse_and_validate(m, builtin, &builtin_why)) {
            std::fprintf(stderr, "harpmatrix %s: built-in wiring unusable (%s)\n", m->name.c_str(),
                         builtin_why.c_str());
        }
        if (builtin != nullptr) ini_data_free(builtin);
    }
    // Must come before the conductances, which are computed from the varied values. It also runs
    // after a reused record, so matrices sharing a text still draw their own variation.
    harpmatrix_randomize_contact_tapering(m, 10, rng);
    harpmatrix_update_conductance_from_tapering(m);
}

void harpmatrix_load_ini(harpmatrix* m, const char* config_file_name, ostrel_rng* rng) {
    ini_data* text = ini_load_data(config_file_name);
    harpmatrix_load_text(m, text, config_file_name, rng);
    if (text != nullptr) ini_data_free(text);
}

// Takes one draw per voice, in key, contact and voice order, so the same generator state gives the
// same result. Calling it again varies the already varied values further.
void harpmatrix_randomize_contact_tapering(harpmatrix* m, int percent_random, ostrel_rng* rng) {
    const double q = percent_random / 100.0;
    for (const std::unique_ptr<key>& k : m->p_keys) {
        if (k == nullptr) continue;
        for (const std::unique_ptr<contact>& c : k->p_contacts) {
            if (c == nullptr) continue;
            for (uint32_t v = 0; v < c->nb_voices; ++v) {
                const float u = static_cast<float>(rng_rand(rng)) / static_cast<float>(RNG_MAX);
                const double r = static_cast<double>(c->tapering[v]);
                // Maps u from 0..1 to a factor from 1 - q to 1 + q, then cuts to whole ohms. For
                // 100000 ohms and 10 percent, u = 0 gives 90000, 0.5 gives 100000 and 1 gives
                // 110000. The lowest accepted resistor, 47000, can't fall below about 42300, so no
                // zero arises.
                c->tapering[v] = static_cast<uint32_t>(r + q * r * (2.0 * u - 1.0));
            }
        }
    }
}

// Needs every resistance to be nonzero, and must be run again after any change to them. 100000
// ohms gives 0.00001 siemens.
void harpmatrix_update_conductance_from_tapering(harpmatrix* m) {
    for (const std::unique_ptr<key>& k : m->p_keys) {
        if (k == nullptr) continue;
        for (const std::unique_ptr<contact>& c : k->p_contacts) {
            if (c == nullptr) continue;
            for (uint32_t v = 0; v < c->nb_voices; ++v) {
                c->conductance[v] = static_cast<float>(1.0 / static_cast<double>(c->tapering[v]));
            }
        }
    }
}

// Accepts null. The matrix must come from harpmatrix_create, whose new this delete matches.
void harpmatrix_free(harpmatrix* m) {
    if (m == nullptr) return;
    clear_keys(m);
    delete m;
}
