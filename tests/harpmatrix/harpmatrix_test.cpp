/*
 * Checks how a harping-matrix text becomes wiring and resistances. A layout describes the expected
 * wiring; render writes it as text, replace_first damages or alters that text, load parses it into
 * a fresh matrix, and wiring_of reads the result back as a layout for comparison. Refusals are
 * observed through captured stderr together with the wiring that the matrix ends up with. The
 * tests that go through harpmatrix_load_ini work in a temporary directory, since that path may
 * find a file on disk.
 */
#include "harpmatrix/harpmatrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ini/ini.h"
#include "instrument/instrument.h"
#include "support.h"

namespace {

// The instrument's wiring: the manual's keys, the bass keys, the bank's oscillators.
const harpmatrix_limits kLimits{OSTREL_MANUAL_KEYS, OSTREL_BASS_KEYS, OSTREL_NB_OSCILLATORS};

// keys[k][j] = oscillators of contact j of key k, in voice order.
using layout = std::vector<std::vector<std::vector<int>>>;

// Key k sounds oscillator k and its octaves, 12 apart, with fewer octaves higher up: key 20 gets
// 20, 32, 44, 56 and key 48 gets 48, 60. The lowest twelve keys carry their own oscillator on a
// separate contact 1, so key 0 has 12, 24, 36 on contact 0 and 0 on contact 1. The highest
// oscillator used is 60.
layout builtin_layout() {
    layout keys(49);
    for (int k = 0; k < 49; ++k) {
        if (k < 12) {
            keys[size_t(k)] = {{k + 12, k + 24, k + 36}, {k}};
        } else if (k < 24) {
            keys[size_t(k)] = {{k, k + 12, k + 24, k + 36}};
        } else if (k < 36) {
            keys[size_t(k)] = {{k, k + 12, k + 24}};
        } else {
            keys[size_t(k)] = {{k, k + 12}};
        }
    }
    return keys;
}

// The text as the built-in one is written.
std::string render(const layout& keys) {
    // Separators and blank lines matter here, because one test compares this output byte for byte
    // with the built-in text. The counts are taken from the layout, so an edited layout still
    // gives a text whose counts agree with its entries.
    std::string t = "[OSTREL_MANUAL]\nnb_keys=" + std::to_string(keys.size()) + "\n";
    for (size_t k = 0; k < keys.size(); ++k) {
        t += "##############\nindex=" + std::to_string(k) +
             "\nnb_contacts=" + std::to_string(keys[k].size()) + "\n";
        for (size_t j = 0; j < keys[k].size(); ++j) {
            t += "\ncontact=" + std::to_string(j) +
                 "\nnb_voices=" + std::to_string(keys[k][j].size()) + "\n";
            for (int o : keys[k][j]) {
                t += "oscillator=" + std::to_string(o) + "\ntapering_resistor=100000\n";
            }
        }
    }
    return t + "\n";
}

// Only the earliest match changes, so an edit lands on the lowest key that contains the text:
// "nb_voices=3" is contact 0 of key 0. A pattern that is not found fails the test, which keeps a
// case from passing or failing on an unaltered text unnoticed.
std::string replace_first(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// p_data receives exactly the bytes of the string, without a terminating zero, and data_len is set
// to the same count.
ini_data text_of(const std::string& s) {
    ini_data d;
    d.filename = "test text";
    d.p_data.assign(s.begin(), s.end());
    d.data_len = static_cast<uint32_t>(s.size());
    return d;
}

// Each call seeds its own generator, so equal text, name and seed must give equal resistances
// however many loads came before.
harpmatrix_ptr load(const std::string& text, uint32_t seed = 1,
                    const char* name = "OSTREL_MANUAL") {
    harpmatrix_ptr m(harpmatrix_create(name, kLimits));
    ostrel_rng rng;
    rng_seed(&rng, seed);
    ini_data d = text_of(text);
    harpmatrix_load_text(m.get(), &d, "test text", &rng);
    return m;
}

// Copies the oscillator numbers into plain nested vectors, so one == compares keys, contacts,
// voices and their order. Resistances are left out, as they vary with the seed.
std::vector<std::vector<std::vector<int>>> wiring_of(const harpmatrix* m) {
    layout keys;
    for (const auto& k : m->p_keys) {
        keys.emplace_back();
        for (const auto& c : k->p_contacts) {
            keys.back().emplace_back(c->oscillators.begin(), c->oscillators.end());
        }
    }
    return keys;
}

// Lines of a diagnostic text.
int diagnostic_lines(const std::string& said) {
    // Counts newline characters, so a last line without one would not be counted.
    return static_cast<int>(std::count(said.begin(), said.end(), '\n'));
}

// This ties render to the real built-in text. The other tests start from render(builtin_layout())
// as their known good text, so when this one fails their results say little about the built-in
// copy.
TEST(HarpMatrix, BuiltInTextIsTheRuleOfTheManual) {
    const std::string builtin(reinterpret_cast<const char*>(ostrel_harping_matrix),
                              ostrel_harping_matrix_len);
    EXPECT_EQ(render(builtin_layout()), builtin);
}

TEST(HarpMatrix, BuiltInLoadWiresAndVariesEveryVoice) {
    test_support::ScopedTempCwd cwd;
    harpmatrix_ptr m(harpmatrix_create("OSTREL_MANUAL", kLimits));
    ostrel_rng rng;
    rng_seed(&rng, 77);
    harpmatrix_load_ini(m.get(), "../harpmatrix/ostrel.ini", &rng);
    ASSERT_EQ(m->nb_keys, 49u);
    EXPECT_EQ(wiring_of(m.get()), builtin_layout());
    int voices = 0;
    // Starting from opposite extremes lets the first voice set both bounds.
    uint32_t lo = UINT32_MAX, hi = 0;
    for (const auto& k : m->p_keys) {
        for (const auto& c : k->p_contacts) {
            for (uint32_t v = 0; v < c->nb_voices; ++v, ++voices) {
                lo = std::min(lo, c->tapering[v]);
                hi = std::max(hi, c->tapering[v]);
                ASSERT_GE(c->tapering[v], 90000u);
                ASSERT_LE(c->tapering[v], 110000u);
                ASSERT_EQ(c->conductance[v], static_cast<float>(1.0 / c->tapering[v]));
            }
        }
    }
    // 12 keys with 3 + 1 voices, 12 with 4, 12 with 3 and 13 with 2 make 48 + 48 + 36 + 26 = 158.
    EXPECT_EQ(voices, 158);
    EXPECT_LT(lo, 92000u);  // the draws spread over the range
    EXPECT_GT(hi, 108000u);
    // One draw per voice, the first voice (key 0, contact 0, voice 0) taking the first.
    ostrel_rng counted;
    // A second generator with the same seed replays the draws made by the load.
    rng_seed(&counted, 77);
    const float u = static_cast<float>(rng_rand(&counted)) / 32767.0f;
    // The draw u in 0..1 is stretched to -1..1 and scaled to 10 %: u = 0 gives 90000 ohms, u = 0.5
    // gives 100000 and u = 1 gives 110000. The cast drops the fraction.
    EXPECT_EQ(m->p_keys[0]->p_contacts[0]->tapering[0],
              static_cast<uint32_t>(100000.0 + 0.1 * 100000.0 * (2.0 * u - 1.0)));
    // Starts at 1 because the first voice's draw is already taken above. The states then match
    // only if the load advanced its generator as far as 158 draws do.
    for (int d = 1; d < voices; ++d) rng_rand(&counted);
    EXPECT_EQ(rng.state, counted.state);
}

TEST(HarpMatrix, SeedsDecideTheResistances) {
    const std::string text = render(builtin_layout());
    // Returns a copy of the values, not a reference into the matrix. Key 20 has four voices on
    // this contact, so two seeds are unlikely to agree on all of them.
    auto taper = [](const harpmatrix_ptr& m) { return m->p_keys[20]->p_contacts[0]->tapering; };
    EXPECT_EQ(taper(load(text, 5)), taper(load(text, 5)));
    EXPECT_NE(taper(load(text, 5)), taper(load(text, 6)));
    harpmatrix_ptr m = load(text, 5);
    ostrel_rng rng;
    harpmatrix_randomize_contact_tapering(m.get(), 0, &rng);  // q = 0 keeps them exactly
    EXPECT_EQ(taper(m), taper(load(text, 5)));
}

// A text loaded before (same bytes, name and limits) is wired from that load's record, with its
// own resistance draws; any difference parses afresh.
TEST(HarpMatrix, ATextLoadedBeforeIsWiredFromItsRecord) {
    layout keys = builtin_layout();
    // Replaces the usual third oscillator, 54, by 6. With wiring that differs from the built-in, a
    // fallback to the built-in text cannot pass for a reuse of the record.
    keys[30][0] = {30, 42, 6};
    const std::string text = render(keys);
    harpmatrix_ptr first = load(text, 9);
    EXPECT_EQ(wiring_of(first.get()), keys);
    // The same seed as the first load, so the resistances must match too, although this load takes
    // its wiring from the record.
    harpmatrix_ptr again = load(text, 9);
    EXPECT_TRUE(again->parse.reused);
    EXPECT_EQ(wiring_of(again.get()), keys);
    for (size_t k = 0; k < keys.size(); ++k) {
        for (size_t j = 0; j < keys[k].size(); ++j) {
            const contact& a = *first->p_keys[k]->p_contacts[j];
            const contact& b = *again->p_keys[k]->p_contacts[j];
            ASSERT_EQ(a.tapering, b.tapering) << k << " " << j;
            ASSERT_EQ(a.conductance, b.conductance) << k << " " << j;
            // Its own storage: changing one matrix leaves the other.
            EXPECT_NE(a.tapering.data(), b.tapering.data());
        }
    }
    // Another seed on the same text gives other resistances, which shows that the record does not
    // fix them.
    EXPECT_NE(load(text, 10)->p_keys[30]->p_contacts[0]->tapering,
              first->p_keys[30]->p_contacts[0]->tapering);
    // Each row departs from the recorded load: one extra newline, another name with its matching
    // section, or a smaller bass_keys. All three remain valid, since keys that carry the bass
    // contact still satisfy a lower requirement, so the wiring must come out the same without
    // reuse.
    const struct {
        std::string text;
        const char* name;
        harpmatrix_limits limits;
    } afresh[] = {
        {text + "\n", "OSTREL_MANUAL", kLimits},
        {replace_first(text, "[OSTREL_MANUAL]", "[OTHER]"), "OTHER", kLimits},
        {text, "OSTREL_MANUAL", {kLimits.min_keys, kLimits.bass_keys - 1, kLimits.nb_oscillators}}};
    for (const auto& a : afresh) {
        harpmatrix_ptr m(harpmatrix_create(a.name, a.limits));
        ostrel_rng rng;
        ini_data d = text_of(a.text);
        harpmatrix_load_text(m.get(), &d, "test text", &rng);
        EXPECT_FALSE(m->parse.reused) << a.name;
        EXPECT_EQ(wiring_of(m.get()), keys) << a.name;
    }
}

TEST(HarpMatrix, SectionAndNamesIgnoreCaseOtherSectionsIgnored) {
    layout keys = builtin_layout();
    // The extra oscillator 36 makes the wiring differ from the built-in. Should a changed spelling
    // go unrecognised and the text be refused, the fallback would then show in the comparison.
    keys[48][0] = {48, 60, 36};
    std::string text = render(keys);
    text = replace_first(text, "[OSTREL_MANUAL]", "[ostrel_Manual]");
    text = replace_first(text, "index=48", "INDEX=48");
    text = replace_first(text, "oscillator=60", "Oscillator=60");
    // Inside the manual's own section these lines would repeat nb_keys and index 0, which is
    // refused; here they must have no effect.
    text += "[OTHER]\nnb_keys=3\nindex=0\noscillator=5\n";
    harpmatrix_ptr m = load(text);
    EXPECT_EQ(wiring_of(m.get()), keys);
}

// Every broken text is refused as a whole: one line, then the built-in wiring.
TEST(HarpMatrix, BrokenTextsFallBackToTheBuiltIn) {
    const std::string good = render(builtin_layout());
    // Edits the layout before rendering, so the counts in the text stay consistent. Removing a key
    // writes nb_keys=48 with 48 keys, and the refusal then comes from the wiring rule and not from
    // a count mismatch.
    auto with_layout = [](void (*edit)(layout&)) {
        layout keys = builtin_layout();
        edit(keys);
        return render(keys);
    };
    // Pads with short comment lines, which leaves the content valid and makes the total size the
    // only reason to refuse it.
    std::string big = good;
    while (big.size() <= 64 * 1024) big += "; padding the text past its limit\n";
    // Most rows break one thing in the good text: nb_keys=50, for example, promises a key 49 that
    // no index line defines. A row without a third entry keeps says empty, and an empty string is
    // found in any output, so only the general checks apply to it.
    const struct {
        const char* what;
        std::string text;
        const char* says = "";  // part of the diagnostic
    } cases[] = {
        {"index at its count", replace_first(good, "index=48", "index=49")},
        {"negative index", replace_first(good, "index=48", "index=-1")},
        {"negative nb_keys", replace_first(good, "nb_keys=49", "nb_keys=-49")},
        {"negative nb_voices", replace_first(good, "nb_voices=1", "nb_voices=-1")},
        {"repeated index", replace_first(good, "index=1\n", "index=0\n")},
        {"repeated nb_voices", replace_first(good, "nb_voices=3\n", "nb_voices=3\nnb_voices=3\n")},
        {"repeated nb_keys", replace_first(good, "nb_keys=49\n", "nb_keys=49\nnb_keys=49\n")},
        {"more oscillator lines", replace_first(good, "nb_voices=3", "nb_voices=2")},
        {"voice without oscillator", replace_first(good, "nb_voices=3", "nb_voices=4")},
        {"key never defined", replace_first(good, "nb_keys=49", "nb_keys=50")},
        {"contact never defined", replace_first(good, "nb_contacts=2", "nb_contacts=3")},
        {"contact at its count", replace_first(good, "contact=1", "contact=2")},
        {"oscillator before nb_voices", replace_first(good, "nb_voices=3\n", "")},
        {"index before nb_keys", replace_first(good, "nb_keys=49\n", "")},
        {"48 keys", with_layout([](layout& k) { k.pop_back(); })},
        {"no voice on contact 0", with_layout([](layout& k) { k[30][0].clear(); })},
        {"bass key without contact 1", with_layout([](layout& k) { k[11].pop_back(); })},
        {"bass contact without voice", with_layout([](layout& k) { k[0][1].clear(); })},
        {"oscillator 61", with_layout([](layout& k) { k[48][0][1] = 61; })},
        {"negative oscillator", replace_first(good, "oscillator=60", "oscillator=-60")},
        {"resistance 0", replace_first(good, "tapering_resistor=100000", "tapering_resistor=0")},
        // Varied by up to 10 %, 1 ohm truncates to 0 for about half the draws.
        {"resistance 1", replace_first(good, "tapering_resistor=100000", "tapering_resistor=1")},
        // Absurd but well-formed values, refused by the limit they pass.
        {"resistance below 47 kilo-ohm",
         replace_first(good, "tapering_resistor=100000", "tapering_resistor=46999"),
         "tapering_resistor 46999 ohms in key 0 contact 0 outside the limits 47000..10000000"},
        {"resistance above 10 mega-ohm",
         replace_first(good, "tapering_resistor=100000", "tapering_resistor=10000001"),
         "outside the limits 47000..10000000 ohms"},
        {"9 voices on a contact", replace_first(good, "nb_voices=3", "nb_voices=9"),
         "nb_voices 9 in key 0 contact 0 above the limit of 8 voices per contact"},
        {"1024 voices on a contact", replace_first(good, "nb_voices=3", "nb_voices=1024"),
         "above the limit of 8 voices"},
        {"text past 64 KiB", big, "bytes above the limit of 65536 bytes"},
        {"resistance without digits",
         replace_first(good, "tapering_resistor=100000", "tapering_resistor=ohms")},
        {"resistance before oscillator",
         replace_first(good, "oscillator=12\n", "tapering_resistor=5\noscillator=12\n")},
        {"huge count", replace_first(good, "nb_keys=49", "nb_keys=2000000000")},
        {"empty text", ""},
        // The parse ends at a line past 199 characters: even a comment at the very end.
        {"over-long last line", good + "; " + std::string(198, 'x') + "\n",
         "is longer than 199 characters"},
    };
    for (const auto& c : cases) {
        // The capture must start before the load, which is when the diagnostic is written, and is
        // read once per case so that each count covers a single text.
        testing::internal::CaptureStderr();
        harpmatrix_ptr m = load(c.text);
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(diagnostic_lines(out), 1) << c.what << ": " << out;
        EXPECT_NE(out.find("built-in"), std::string::npos) << c.what << ": " << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.what << ": " << out;
        // Comparing the whole wiring shows that nothing from the refused text is left behind, even
        // when the fault sits in the last key.
        EXPECT_EQ(wiring_of(m.get()), builtin_layout()) << c.what;
    }
    // The control case: the unedited text loads silently, so the lines counted above are due to
    // the edits.
    testing::internal::CaptureStderr();
    harpmatrix_ptr ok = load(good);
    EXPECT_EQ(diagnostic_lines(testing::internal::GetCapturedStderr()), 0);
}

// The limits themselves are accepted: 8 voices on a contact, 47 kilo-ohm and 10 mega-ohm.
TEST(HarpMatrix, TextAtTheLimitsIsAccepted) {
    layout keys = builtin_layout();
    // The first four are the key's usual oscillators; 1 to 4 fill the contact up to eight voices.
    keys[13][0] = {13, 25, 37, 49, 1, 2, 3, 4};
    std::string text = render(keys);
    text = replace_first(text, "tapering_resistor=100000", "tapering_resistor=47000");
    // The same search hits the next voice, because the line above has already changed the first
    // match. Voice 0 of key 0 thus gets 47000 ohms and voice 1 gets 10000000.
    text = replace_first(text, "tapering_resistor=100000", "tapering_resistor=10000000");
    testing::internal::CaptureStderr();
    harpmatrix_ptr m = load(text);
    EXPECT_EQ(diagnostic_lines(testing::internal::GetCapturedStderr()), 0);
    EXPECT_EQ(wiring_of(m.get()), keys);
    const contact* first = m->p_keys[0]->p_contacts[0].get();
    // The limits apply to the value written in the text, not to the varied one: 47000 less 10 % is
    // 42300, below the limit and still accepted.
    EXPECT_GE(first->tapering[0], 42300u);  // varied by up to 10 %
    EXPECT_LE(first->tapering[0], 51700u);
    EXPECT_GE(first->tapering[1], 9000000u);
}

// A readable file at the path wins over the built-in copy; a broken one is refused.
TEST(HarpMatrix, OverrideFile) {
    test_support::ScopedTempCwd cwd;
    namespace fs = std::filesystem;
    fs::create_directories(fs::path(cwd.path()) / "harpmatrix");
    fs::create_directories(fs::path(cwd.path()) / "work");
    // From work, the relative path used below leads to the harpmatrix directory beside it, so the
    // override stays inside the temporary directory.
    fs::current_path(fs::path(cwd.path()) / "work");
    layout keys = builtin_layout();
    // Adds 28 to the usual 40 and 52, so the wiring shows whether the file or the built-in copy
    // was used.
    keys[40][0] = {40, 52, 28};
    std::string text = render(keys);
    ASSERT_TRUE(test_support::write_file("../harpmatrix/ostrel.ini", text.data(), text.size()));
    ostrel_rng rng;
    harpmatrix_ptr m(harpmatrix_create("OSTREL_MANUAL", kLimits));
    harpmatrix_load_ini(m.get(), "../harpmatrix/ostrel.ini", &rng);
    EXPECT_EQ(wiring_of(m.get()), keys);
    // The first match is in key 4, whose contact 0 holds 16, 28 and 40, and not the voice added to
    // key 40. Oscillator 99 lies past the bank, so the whole file must be refused.
    text = replace_first(text, "oscillator=28", "oscillator=99");
    ASSERT_TRUE(test_support::write_file("../harpmatrix/ostrel.ini", text.data(), text.size()));
    // A fresh matrix loads the rewritten file from the same path, so the expected built-in wiring
    // cannot be a remnant of the earlier load.
    harpmatrix_ptr broken(harpmatrix_create("OSTREL_MANUAL", kLimits));
    testing::internal::CaptureStderr();
    harpmatrix_load_ini(broken.get(), "../harpmatrix/ostrel.ini", &rng);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("oscillator 99"), std::string::npos) << out;
    EXPECT_EQ(wiring_of(broken.get()), builtin_layout());
}

}  // namespace
