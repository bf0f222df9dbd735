/*
 * Checks how programs and banks of them are turned into bytes, written to files and read back. The
 * fixtures build a registry of ten parameters with known values in a temporary directory, and the
 * bank fixture adds three distinguishable programs and the current settings. Successful reads must
 * reproduce what was saved. Refused ones must leave the target exactly as it was and say so on
 * standard error, so the tests copy the state first and capture that stream around the call.
 * Saving is also tried against full disks, links and permissions, where the file already there has
 * to survive.
 */
#include "program/program.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/control.h"
#include "instrument/instrument.h"
#include "support.h"

namespace {

// The user pointer leads to one float. Contour and Split share this pair of functions but get
// separate slots in SetUp.
float contour_get(void* user) {
    return *static_cast<float*>(user);
}
void contour_set(void* user, float v) {
    *static_cast<float*>(user) = v;
}

// The built-in registry with every parameter bound the way the instrument binds them: plain
// values, and a pair of functions for Contour and Split.
class ProgramTest : public testing::Test {
  protected:
    void SetUp() override {
        // Whatever loading the registry says is captured and dropped, so it cannot mix with the
        // output the tests count.
        testing::internal::CaptureStderr();
        registry_.reset(control_create("Mallowgrove"));
        control_load_ini(registry_.get(), "../control/confs/ostrel.ini", ostrel_parameter_names,
                         OSTREL_NB_PARAMETERS);
        testing::internal::GetCapturedStderr();
        // The loops and the value array below are sized for ten, so another count has to stop the
        // test here.
        ASSERT_EQ(registry_->nb_parameters, 10u);
        for (uint32_t i = 0; i < 10; ++i) {
            parameter* p = registry_->parameters[i].get();
            if (p->name == "Contour" || p->name == "Split") {
                p->get_parameter_value = contour_get;
                p->set_parameter_value = contour_set;
                // The comparison serves as an index: false, for Contour, picks slot 0 and true,
                // for Split, slot 1.
                p->user = &function_values_[p->name == "Split"];
            } else {
                p->value = &values_[i];
            }
            // Set after the binding, so the value travels through the pointer or function just
            // installed. Parameter 0 gets 0.05, parameter 7 gets 0.40 and parameter 9 gets 0.50.
            control_set_parameter(registry_.get(), static_cast<int>(i), 0.05f * (i + 1));
        }
    }

    // A program unlike the registry's snapshot in every entry.
    static program_ptr distinct_program(const char* name) {
        // Controllers run from 100 to 109, channels from 16 down to 7 and values from 0.03125 to
        // 0.59375. The values are multiples of 1/32, exact in a float, so they can be compared for
        // equality. Calls with the same name give equal programs, which lets a second one serve as
        // the untouched copy.
        program_ptr p(program_create(name, 10));
        for (int j = 0; j < 10; ++j) {
            p->midi_cc[j] = 100 + j;
            p->midi_channel[j] = 16 - j;
            p->parameter_value[j] = 0.0625f * j + 0.03125f;
        }
        return p;
    }

    // Uses expectations that do not stop the test, so a failure reports each field that differs.
    static void expect_same(const program& a, const program& b) {
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.nb_parameters, b.nb_parameters);
        EXPECT_EQ(a.midi_cc, b.midi_cc);
        EXPECT_EQ(a.midi_channel, b.midi_channel);
        EXPECT_EQ(a.parameter_value, b.parameter_value);
    }

    // Declared first, so the temporary directory is entered before the other members are built and
    // left after they are gone.
    test_support::ScopedTempCwd cwd_;
    control_ptr registry_;
    std::atomic<float> values_[10];
    float function_values_[2] = {0, 0};
};

TEST_F(ProgramTest, BankCapturesTheRegistryAsInitImages) {
    program_bank_ptr bank(program_bank_create("DEFAULT PROG BANK", 2, registry_.get()));
    // Creating a bank also records its size in the registry; the empty bank at the end brings this
    // back to 0.
    EXPECT_EQ(registry_->nb_programs, 2u);
    ASSERT_EQ(bank->programs.size(), 2u);
    const program& p = *bank->programs[1];
    EXPECT_EQ(p.name, "INIT");
    ASSERT_EQ(p.nb_parameters, 10u);
    EXPECT_EQ(p.midi_cc[6], 7);  // Volume
    EXPECT_EQ(p.midi_channel[6], 1);
    EXPECT_EQ(p.parameter_value[7], 0.40f);  // Contour, through its function
    EXPECT_EQ(p.parameter_value[9], 0.50f);  // Split, through its function
    EXPECT_EQ(p.parameter_value[0], 0.05f);

    std::vector<uint8_t> image;
    program_to_memory(&p, &image);
    // Five bytes for the name with its NUL, four for the count, then three blocks of ten four-byte
    // entries: 5 + 4 + 120 = 129.
    ASSERT_EQ(image.size(), 129u);
    EXPECT_EQ(program_get_mem_size(&p), 129u);
    EXPECT_EQ(std::memcmp(image.data(), "INIT", 5), 0);
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 5, image.begin() + 9),
              (std::vector<uint8_t>{10, 0, 0, 0}));
    // Flute's controller 80 first, Volume's channel 1 in the channel block, little-endian.
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 9, image.begin() + 13),
              (std::vector<uint8_t>{80, 0, 0, 0}));
    // The channel block follows the 40 bytes of controllers, so Volume, parameter 6, has its
    // channel at byte 73.
    EXPECT_EQ(image[9 + 40 + 6 * 4], 1);
    float volume;
    // The values start 80 bytes after the count, which puts Volume's at byte 113. It is copied out
    // because that address need not be aligned for a float.
    std::memcpy(&volume, &image[9 + 80 + 6 * 4], 4);
    EXPECT_EQ(volume, 0.35f);

    program_bank_ptr empty(program_bank_create("EMPTY", 0, registry_.get()));
    EXPECT_TRUE(empty->programs.empty());
    EXPECT_EQ(registry_->nb_programs, 0u);
}

TEST_F(ProgramTest, FileRoundTripAndSavingOverAnExistingFile) {
    program_ptr saved = distinct_program("INIT");
    ASSERT_TRUE(program_to_file(saved.get(), "p.fxp"));
    // The file is the memory image and nothing more, hence the same 129 bytes.
    EXPECT_EQ(test_support::read_file("p.fxp").size(), 129u);

    program_ptr loaded(program_create("INIT", 10));
    // The target starts from the registry's values, which differ from the saved ones, so an entry
    // the load skipped would show.
    program_from_control(loaded.get(), registry_.get());
    ASSERT_TRUE(program_from_file(loaded.get(), "p.fxp"));
    expect_same(*loaded, *saved);

    // A name of another length loads too, since the whole file is read.
    program_ptr renamed = distinct_program("A much longer program name");
    renamed->parameter_value[3] = 1.0f;
    ASSERT_TRUE(program_to_file(renamed.get(), "p.fxp"));  // replaces the existing file
    ASSERT_TRUE(program_from_file(loaded.get(), "p.fxp"));
    expect_same(*loaded, *renamed);
    // The temporary file used while saving must not outlive a successful save.
    EXPECT_FALSE(std::filesystem::exists("p.fxp.tmp"));
}

TEST_F(ProgramTest, BadImagesChangeNothing) {
    program_ptr good = distinct_program("Stored");
    std::vector<uint8_t> image;
    program_to_memory(good.get(), &image);
    // "Stored" with its NUL takes 7 bytes here, so the count sits at byte 7 and the controllers
    // start at 11. The offsets in the helpers below depend on this name.
    ASSERT_EQ(image.size(), 7u + 4 + 120);
    // Returns a copy with one value replaced. Value 4, for instance, lies at 11 + 80 + 16 = byte
    // 107.
    auto with_value = [&](int j, float value) {
        std::vector<uint8_t> v = image;
        std::memcpy(&v[11 + 80 + 4 * j], &value, 4);
        return v;
    };
    // Changes the stated count but not the length of the data, so the two disagree.
    auto with_count = [&](uint32_t count) {
        std::vector<uint8_t> v = image;
        std::memcpy(&v[7], &count, 4);
        return v;
    };
    struct Case {
        const char* label;
        std::vector<uint8_t> data;
    };
    // The cuts fall inside each part of the layout, and the other cases keep the full length but
    // hold a count or value that must be refused. Both NaN and infinity are tried, as a range
    // check alone would clamp an infinity and might let a NaN through.
    const Case cases[] = {
        {"no NUL after the name", std::vector<uint8_t>(image.begin(), image.begin() + 6)},
        {"ends inside the count", std::vector<uint8_t>(image.begin(), image.begin() + 10)},
        {"one byte short", std::vector<uint8_t>(image.begin(), image.end() - 1)},
        {"count above the program's", with_count(11)},
        {"count below the program's", with_count(9)},
        {"huge count", with_count(0xFFFFFFFFu)},
        {"name only", std::vector<uint8_t>(image.begin(), image.begin() + 7)},
        {"a NaN value", with_value(4, std::nanf(""))},
        {"an infinite value", with_value(9, -INFINITY)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        program_ptr target = distinct_program("Target");
        // 9 lies outside the valid range on purpose: a refused read that still clamped the target
        // would be noticed.
        target->parameter_value[0] = 9.0f;
        program_ptr before = distinct_program("Target");
        before->parameter_value[0] = 9.0f;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(program_from_memory(target.get(), c.data.data(),
                                         static_cast<unsigned int>(c.data.size())));
        const std::string out = testing::internal::GetCapturedStderr();
        expect_same(*target, *before);
        // One newline means exactly one complete message for each refusal.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
    // The unchanged image must load, or the refusals above would prove nothing.
    program_ptr target = distinct_program("Target");
    EXPECT_TRUE(program_from_memory(target.get(), image.data(), 131));
    expect_same(*target, *good);

    // Finite values outside 0..1 are brought to the nearer end.
    std::vector<uint8_t> wide = with_value(0, 3.4e38f);
    // Overwrites the second value as well, so one read covers both ends: 3.4e38 becomes 1 and -0.5
    // becomes 0.
    const float low = -0.5f;
    std::memcpy(&wide[11 + 80 + 4], &low, 4);
    EXPECT_TRUE(program_from_memory(target.get(), wide.data(), 131));
    EXPECT_EQ(target->parameter_value[0], 1.0f);
    EXPECT_EQ(target->parameter_value[1], 0.0f);
    // The neighbour was in range and has to arrive unaltered.
    EXPECT_EQ(target->parameter_value[2], good->parameter_value[2]);
}

TEST_F(ProgramTest, CorruptTruncatedOrMissingFilesChangeNothing) {
    program_ptr good = distinct_program("INIT");
    std::vector<uint8_t> image;
    program_to_memory(good.get(), &image);
    std::vector<uint8_t> corrupt = image;
    // "INIT" with its NUL fills bytes 0 to 4, so this is the low byte of the little-endian count,
    // which goes from 10 to 200.
    corrupt[5] = 200;  // count
    // The kind of object to put at the path, needed because a missing file and an empty one have
    // the same bytes.
    enum class made { nothing, file, folder, named_pipe };
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        made what;
    };
    const Case cases[] = {
        {"missing", {}, made::nothing},
        {"empty", {}, made::file},
        {"truncated", std::vector<uint8_t>(image.begin(), image.begin() + 100), made::file},
        {"corrupt count", corrupt, made::file},
        {"larger than any program file", std::vector<uint8_t>(64 * 1024 + 1, 'x'), made::file},
        {"a folder", {}, made::folder},
#ifndef _WIN32
        // No writer ever comes: reading it as a file would wait forever.
        {"a named pipe", {}, made::named_pipe},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears whatever the previous case left, be it a file, a folder or a pipe, and does
        // nothing when the path is absent.
        std::filesystem::remove_all("bad.fxp");
        if (c.what == made::file) {
            ASSERT_TRUE(test_support::write_file("bad.fxp", c.bytes.data(), c.bytes.size()));
        } else if (c.what == made::folder) {
            ASSERT_TRUE(std::filesystem::create_directory("bad.fxp"));
        } else if (c.what == made::named_pipe) {
#ifndef _WIN32
            ASSERT_EQ(mkfifo("bad.fxp", 0600), 0);
#endif
        }
        program_ptr target = distinct_program("INIT");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(program_from_file(target.get(), "bad.fxp"));
        const std::string out = testing::internal::GetCapturedStderr();
        expect_same(*target, *distinct_program("INIT"));
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
}

TEST_F(ProgramTest, FailedSaveKeepsTheGoodFile) {
    program_ptr p = distinct_program("INIT");
    ASSERT_TRUE(program_to_file(p.get(), "keep.fxp"));
    const std::vector<unsigned char> before = test_support::read_file("keep.fxp");
    // Makes the program differ from the file, so a save that got through would change the bytes
    // compared at the end.
    p->parameter_value[0] = 1.0f;
    testing::internal::CaptureStderr();
    // Missing folders are not created on the way; the save fails and names the path as it was
    // given.
    EXPECT_FALSE(program_to_file(p.get(), "no/such/dir/x.fxp"));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("cannot write program file no/such/dir/x.fxp: "), std::string::npos)
        << said;
#ifndef _WIN32
    // A full disk: files may grow to 64 bytes, the image has 129. The capture of standard
    // error is a file too, under the same limit: the one line fits in it.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises this signal, which ends the process by default. Once it is
    // ignored, the write returns an error that the save can report.
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = saved;
    // Lowers the soft limit alone. The hard one stays, so the process may raise the limit again
    // without privileges.
    tight.rlim_cur = 64;
    testing::internal::CaptureStderr();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    // The result is kept and checked later, because a failing assertion would print while files
    // are still limited to 64 bytes. The expected message takes 51 of them with its newline.
    const bool saved_anyway = program_to_file(p.get(), "keep.fxp");
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    const std::string full = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(saved_anyway);
    EXPECT_NE(full.find("cannot write program file keep.fxp: File too large"), std::string::npos)
        << full;
#endif
    EXPECT_EQ(test_support::read_file("keep.fxp"), before);
    // keep.fxp has to be the sole entry in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file left behind";
}

#ifndef _WIN32
// Saving over a link changes the file behind it, keeps an existing file's permissions, gives a
// new one 0666 less the umask, and leaves a stray "<name>.tmp" alone.
TEST_F(ProgramTest, SavingKeepsLinksPermissionsAndOtherFiles) {
    namespace fs = std::filesystem;
    program_ptr p = distinct_program("INIT");
    std::vector<uint8_t> image;
    program_to_memory(p.get(), &image);
    fs::create_directory("patches");
    ASSERT_TRUE(program_to_file(p.get(), "patches/real.fxp"));
    // Gives the file a mode that can be recognised after the save, to show that replacing the
    // contents does not reset it.
    ASSERT_EQ(chmod("patches/real.fxp", 0640), 0);
    fs::create_symlink("patches/real.fxp", "link.fxp");
    fs::create_symlink("link.fxp", "link2.fxp");  // a chain of links, relative to each link
    const std::string stray = "someone's scratch file";
    // These files occupy the obvious temporary names beside the link and beside its target, so the
    // save has to choose another name.
    ASSERT_TRUE(test_support::write_file("link2.fxp.tmp", stray.data(), stray.size()));
    ASSERT_TRUE(test_support::write_file("patches/real.fxp.tmp", stray.data(), stray.size()));

    p->parameter_value[2] = 0.5f;
    program_to_memory(p.get(), &image);
    ASSERT_TRUE(program_to_file(p.get(), "link2.fxp"));
    // Both links must remain links: renaming a new file over the given path would have replaced
    // the link and left real.fxp old.
    EXPECT_TRUE(fs::is_symlink("link2.fxp"));
    EXPECT_TRUE(fs::is_symlink("link.fxp"));
    EXPECT_EQ(test_support::read_file("patches/real.fxp"),
              std::vector<unsigned char>(image.begin(), image.end()));
    struct stat st;
    ASSERT_EQ(stat("patches/real.fxp", &st), 0);
    // The mask drops the file-type bits that stat puts in the same field.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    for (const char* name : {"link2.fxp.tmp", "patches/real.fxp.tmp"}) {
        const std::vector<unsigned char> kept = test_support::read_file(name);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), stray) << name;
    }
    // Just real.fxp and its stray neighbour, with no temporary file of the save's own.
    EXPECT_EQ(std::distance(fs::directory_iterator("patches"), fs::directory_iterator()), 2);

    // The umask belongs to the whole process, so it is put back before anything is asserted. With
    // 027, 0666 becomes 0640.
    const mode_t mask = umask(027);
    const bool created = program_to_file(p.get(), "new.fxp");
    umask(mask);
    ASSERT_TRUE(created);
    ASSERT_EQ(stat("new.fxp", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A link to a file not yet there: the file is created where the link points.
    fs::create_symlink("patches/later.fxp", "dangling.fxp");
    ASSERT_TRUE(program_to_file(p.get(), "dangling.fxp"));
    EXPECT_TRUE(fs::is_symlink("dangling.fxp"));
    EXPECT_EQ(test_support::read_file("patches/later.fxp").size(), image.size());
}

// A link another user planted in a sticky folder open to all (/tmp) is not followed: the save
// is refused in one line and the file it names is untouched (lchown needs root).
TEST_F(ProgramTest, ALinkPlantedByAnotherUserInASharedFolderIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "links of another user need root (lchown)";
    const std::string text = "my notes";
    ASSERT_TRUE(test_support::write_file("important.txt", text.data(), text.size()));
    ASSERT_EQ(mkdir("shared", 01777), 0);
    // mkdir's mode is reduced by the umask, so the sticky bit and write access for others are set
    // again explicitly.
    ASSERT_EQ(chmod("shared", 01777), 0);
    // The target is relative to the folder holding the link, so it leads to important.txt one
    // level up.
    ASSERT_EQ(symlink("../important.txt", "shared/patch.fxp"), 0);
    // Changes the owner of the link itself; chown would follow it and change the notes file
    // instead.
    ASSERT_EQ(lchown("shared/patch.fxp", 4242, 4242), 0);
    program_ptr p = distinct_program("INIT");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(program_to_file(p.get(), "shared/patch.fxp"));
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out,
              "cannot write program file shared/patch.fxp: the link 'shared/patch.fxp' belongs "
              "to another user (uid 4242) in the shared folder 'shared', and is not followed\n");
    const std::vector<unsigned char> kept = test_support::read_file("important.txt");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), text);
    EXPECT_TRUE(std::filesystem::is_symlink("shared/patch.fxp"));
    // The link is still the folder's one entry, so the refusal left no temporary file there.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("shared"),
                            std::filesystem::directory_iterator()),
              1);
}
#endif

// The bank form of the saved state and the .fxb file around it: what is written reads back
// whole, the settings-only form of earlier builds still reads (the bank untouched), and any
// damage is refused with the bank, the settings and the chosen number exactly as they were.
class BankTest : public ProgramTest {
  protected:
    void SetUp() override {
        // The base fixture comes first, since the bank is created from its registry.
        ProgramTest::SetUp();
        bank_.reset(program_bank_create("Factory", 3, registry_.get()));
        for (uint32_t i = 0; i < 3; ++i) {
            // Name, first value and one controller differ from program to program, so programs
            // read back in the wrong order are noticed.
            bank_->programs[i]->name = "Program " + std::to_string(i);
            bank_->programs[i]->parameter_value[0] = 0.1f * static_cast<float>(i + 1);
            bank_->programs[i]->midi_cc[1] = 20 + static_cast<int32_t>(i);
        }
        settings_ = distinct_program("Sounding");
        program_from_control(settings_.get(), registry_.get());
    }
    // A copy of the bank's programs, the settings and the chosen number, to compare.
    struct image {
        // Programs are held by value, so later changes to the bank do not reach the copy.
        std::vector<program> programs;
        program settings;
        uint32_t current;
        bool operator==(const image& o) const {
            auto same = [](const program& a, const program& b) {
                return a.name == b.name && a.midi_cc == b.midi_cc &&
                       a.midi_channel == b.midi_channel && a.parameter_value == b.parameter_value;
            };
            // Sizes are compared first, because the loop below indexes both vectors by the length
            // of one.
            if (programs.size() != o.programs.size() || current != o.current ||
                !same(settings, o.settings))
                return false;
            for (size_t i = 0; i < programs.size(); ++i)
                if (!same(programs[i], o.programs[i])) return false;
            return true;
        }
    };
    // The chosen number is passed in because neither the bank nor the settings hold it; each test
    // keeps its own.
    image now(uint32_t current) const {
        image i{{}, *settings_, current};
        for (const auto& p : bank_->programs) i.programs.push_back(*p);
        return i;
    }
    program_bank_ptr bank_;
    program_ptr settings_;
};

TEST_F(BankTest, TheBankStateRoundTripsAndEveryDamageChangesNothing) {
    std::vector<uint8_t> state;
    program_bank_to_state(bank_.get(), 2, settings_.get(), &state);
    // Four bytes of magic, then version 2 as a little-endian number. The casts of damage below
    // rely on what follows: the chosen number at byte 8, the program count at 12 and the first
    // image's length at 16.
    ASSERT_EQ(std::memcmp(state.data(), "MGst\x02\0\0\0", 8), 0);
    const image saved = now(2);

    // Read into a bank and settings that differ everywhere.
    for (auto& p : bank_->programs) {
        p->name = "other";
        p->parameter_value.assign(p->parameter_value.size(), 0.75f);
    }
    settings_->parameter_value.assign(settings_->parameter_value.size(), 0.25f);
    // Both outputs start at the opposite of what is expected, so a call that left them unset would
    // fail.
    uint32_t current = 0;
    bool whole = false;
    ASSERT_TRUE(program_bank_from_state(bank_.get(), &current, settings_.get(), state.data(),
                                        state.size(), &whole));
    EXPECT_TRUE(whole);
    EXPECT_TRUE(now(current) == saved);

    // Each damage, from a pristine copy: nothing may change.
    const image before = now(current);
    // Each entry alters a fresh copy of the good state. The bank has three programs, so a chosen
    // number of 3 is the first one out of range. The last entry writes a NaN into the final four
    // bytes, so a reader that stored programs as it went would already have changed the earlier
    // ones.
    struct damage {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> apply;
    } damages[] = {
        {"cut by one byte", [](std::vector<uint8_t>& s) { s.pop_back(); }},
        {"one byte more", [](std::vector<uint8_t>& s) { s.push_back(0); }},
        {"header only", [](std::vector<uint8_t>& s) { s.resize(16); }},
        {"another program count", [](std::vector<uint8_t>& s) { s[12] = 4; }},
        {"a chosen number past the bank", [](std::vector<uint8_t>& s) { s[8] = 3; }},
        {"an image's length past the end", [](std::vector<uint8_t>& s) { s[16] = 0xFF; }},
        {"a version this build does not know", [](std::vector<uint8_t>& s) { s[4] = 9; }},
        {"another plug-in's magic", [](std::vector<uint8_t>& s) { s[0] = 'X'; }},
        {"a non-finite value in the last program",
         [](std::vector<uint8_t>& s) { std::memcpy(s.data() + s.size() - 4, "\0\0\xC0\x7F", 4); }},
    };
    for (const damage& d : damages) {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> bad = state;
        d.apply(bad);
        // Standard output is captured too, since messages belong on standard error and nothing may
        // appear here.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(program_bank_from_state(bank_.get(), &current, settings_.get(), bad.data(),
                                             bad.size(), &whole));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_FALSE(said.empty()) << "refused without a word";
        EXPECT_TRUE(now(current) == before);
    }
}

TEST_F(BankTest, TheSettingsAloneOfEarlierBuildsStillRead) {
    program_ptr older = distinct_program("Older");
    older->parameter_value[3] = 0.5f;
    std::vector<uint8_t> state;
    program_to_state(older.get(), &state);
    const image before = now(1);
    uint32_t current = 1;
    // Starts as true, so the call has to clear it to report that just the settings were read.
    bool whole = true;
    ASSERT_TRUE(program_bank_from_state(bank_.get(), &current, settings_.get(), state.data(),
                                        state.size(), &whole));
    EXPECT_FALSE(whole);
    // The older form carries no chosen number, so the caller's stays as it was.
    EXPECT_EQ(current, 1u);
    EXPECT_EQ(settings_->parameter_value, older->parameter_value);
    EXPECT_EQ(settings_->name, "Older");
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(bank_->programs[i]->name, before.programs[i].name);
}

TEST_F(BankTest, BankFilesAreStandardFxbAndRefuseWhatIsNotOurs) {
    constexpr uint32_t kId = 0x4D616C6Cu;  // 'Mall'
    ASSERT_TRUE(bank_to_file(bank_.get(), 1, settings_.get(), kId, 1, "bank.fxb"));
    const std::vector<unsigned char> file = test_support::read_file("bank.fxb");
    // The fixed header takes 160 bytes; the length is asserted before the reads below index into
    // it.
    ASSERT_GE(file.size(), 160u);
    // The big-endian header hosts read: magic, the size after it, opaque bank, version 1, our
    // identifier, the program count, and the chunk's size.
    auto be = [&](size_t at) {
        return static_cast<uint32_t>(file[at]) << 24 | static_cast<uint32_t>(file[at + 1]) << 16 |
               static_cast<uint32_t>(file[at + 2]) << 8 | file[at + 3];
    };
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "CcnK");
    // The size field counts what comes after itself, leaving out the magic and its own four bytes.
    EXPECT_EQ(be(4), file.size() - 8);
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 12), "FBCh");
    EXPECT_EQ(be(12), 1u);
    EXPECT_EQ(be(16), kId);
    EXPECT_EQ(be(24), 3u);
    // The chunk's size ends the header and the chunk runs to the end of the file, with no padding.
    EXPECT_EQ(be(156), file.size() - 160);
    EXPECT_EQ(std::string(file.begin() + 160, file.begin() + 164), "MGst");

    const image saved = now(1);
    // Spoils the names in memory, so that equality after the load can come just from the file.
    for (auto& p : bank_->programs) p->name = "changed";
    uint32_t current = 0;
    ASSERT_TRUE(bank_from_file(bank_.get(), &current, settings_.get(), kId, "bank.fxb"));
    EXPECT_TRUE(now(current) == saved);

    // Another plug-in's bank, a cut file, and a file of ours holding one program only.
    std::vector<unsigned char> other = file;
    // The identifier fills bytes 16 to 19, so this turns 'Mall' into 'Malx' and leaves the rest
    // valid.
    other[19] = 'x';
    std::vector<unsigned char> cut(file.begin(), file.end() - 1);
    std::vector<uint8_t> single;
    program_to_state(settings_.get(), &single);
    // Puts a settings-only state behind a bank header. As a saved state that form is accepted, but
    // a bank file must hold a bank.
    std::vector<unsigned char> one(file.begin(), file.begin() + 160);
    one.insert(one.end(), single.begin(), single.end());
    const uint32_t total = static_cast<uint32_t>(one.size() - 8),
                   chunk = static_cast<uint32_t>(single.size());
    // Rewrites both sizes with the high byte first, so the header agrees with the shorter chunk
    // and the refusal must come from the content.
    for (int k = 0; k < 4; ++k) {
        one[4 + k] = static_cast<unsigned char>(total >> (24 - 8 * k));
        one[156 + k] = static_cast<unsigned char>(chunk >> (24 - 8 * k));
    }
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
    } refused[] = {{"other.fxb", other}, {"cut.fxb", cut}, {"one.fxb", one}};
    const image before = now(current);
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(test_support::write_file(r.name, r.bytes.data(), r.bytes.size()));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(bank_from_file(bank_.get(), &current, settings_.get(), kId, r.name));
        // The message has to name the file, so the user can tell which one was refused.
        EXPECT_NE(testing::internal::GetCapturedStderr().find(r.name), std::string::npos);
        EXPECT_TRUE(now(current) == before);
    }
}

}  // namespace
