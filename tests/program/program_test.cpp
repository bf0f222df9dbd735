#include "program/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "control/control.h"
#include "support.h"

namespace {

struct Deleter {
    void operator()(control* c) const { control_free(c); }
    void operator()(program* p) const { program_free(p); }
    void operator()(program_bank* b) const { program_bank_free(b); }
};
using ControlPtr = std::unique_ptr<control, Deleter>;
using ProgramPtr = std::unique_ptr<program, Deleter>;
using BankPtr = std::unique_ptr<program_bank, Deleter>;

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
        testing::internal::CaptureStdout();
        registry_.reset(control_create("Mallowgrove"));
        control_load_ini(registry_.get(), "../control/confs/ostrel.ini");
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(registry_->nb_parameters, 10u);
        for (uint32_t i = 0; i < 10; ++i) {
            parameter* p = registry_->parameters[i];
            if (p->name == "Contour" || p->name == "Split") {
                p->get_parameter_value = contour_get;
                p->set_parameter_value = contour_set;
                p->user = &function_values_[p->name == "Split"];
            } else {
                p->value = &values_[i];
            }
            control_set_parameter(registry_.get(), static_cast<int>(i), 0.05f * (i + 1));
        }
    }

    // A program unlike the registry's snapshot in every entry.
    static ProgramPtr distinct_program(const char* name) {
        ProgramPtr p(program_create(name, 10));
        for (int j = 0; j < 10; ++j) {
            p->midi_cc[j] = 100 + j;
            p->midi_channel[j] = 16 - j;
            p->parameter_value[j] = -0.125f * j;
        }
        return p;
    }

    static void expect_same(const program& a, const program& b) {
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.nb_parameters, b.nb_parameters);
        EXPECT_EQ(a.midi_cc, b.midi_cc);
        EXPECT_EQ(a.midi_channel, b.midi_channel);
        EXPECT_EQ(a.parameter_value, b.parameter_value);
    }

    test_support::ScopedTempCwd cwd_;
    ControlPtr registry_;
    std::atomic<float> values_[10];
    float function_values_[2] = {0, 0};
};

TEST_F(ProgramTest, BankCapturesTheRegistryAsInitImages) {
    BankPtr bank(program_bank_create("DEFAULT PROG BANK", 2, registry_.get()));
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
    ASSERT_EQ(image.size(), 129u);
    EXPECT_EQ(program_get_mem_size(&p), 129u);
    EXPECT_EQ(std::memcmp(image.data(), "INIT", 5), 0);
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 5, image.begin() + 9),
              (std::vector<uint8_t>{10, 0, 0, 0}));
    // Flute's controller 80 first, Volume's channel 1 in the channel block, little-endian.
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 9, image.begin() + 13),
              (std::vector<uint8_t>{80, 0, 0, 0}));
    EXPECT_EQ(image[9 + 40 + 6 * 4], 1);
    float volume;
    std::memcpy(&volume, &image[9 + 80 + 6 * 4], 4);
    EXPECT_EQ(volume, 0.35f);

    BankPtr empty(program_bank_create("EMPTY", 0, registry_.get()));
    EXPECT_TRUE(empty->programs.empty());
    EXPECT_EQ(registry_->nb_programs, 0u);
}

TEST_F(ProgramTest, FileRoundTripAndSavingOverAnExistingFile) {
    ProgramPtr saved = distinct_program("INIT");
    ASSERT_TRUE(program_to_file(saved.get(), "p.fxp"));
    EXPECT_EQ(test_support::read_file("p.fxp").size(), 129u);

    ProgramPtr loaded(program_create("INIT", 10));
    program_from_control(loaded.get(), registry_.get());
    ASSERT_TRUE(program_from_file(loaded.get(), "p.fxp"));
    expect_same(*loaded, *saved);

    // A name of another length loads too, since the whole file is read.
    ProgramPtr renamed = distinct_program("A much longer program name");
    renamed->parameter_value[3] = 42.0f;
    ASSERT_TRUE(program_to_file(renamed.get(), "p.fxp"));  // replaces the existing file
    ASSERT_TRUE(program_from_file(loaded.get(), "p.fxp"));
    expect_same(*loaded, *renamed);
    EXPECT_FALSE(std::filesystem::exists("p.fxp.tmp"));
}

TEST_F(ProgramTest, BadImagesChangeNothing) {
    ProgramPtr good = distinct_program("Stored");
    std::vector<uint8_t> image;
    program_to_memory(good.get(), &image);
    ASSERT_EQ(image.size(), 7u + 4 + 120);
    auto with_count = [&](uint32_t count) {
        std::vector<uint8_t> v = image;
        std::memcpy(&v[7], &count, 4);
        return v;
    };
    struct Case {
        const char* label;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        {"no NUL after the name", std::vector<uint8_t>(image.begin(), image.begin() + 6)},
        {"ends inside the count", std::vector<uint8_t>(image.begin(), image.begin() + 10)},
        {"one byte short", std::vector<uint8_t>(image.begin(), image.end() - 1)},
        {"count above the program's", with_count(11)},
        {"count below the program's", with_count(9)},
        {"huge count", with_count(0xFFFFFFFFu)},
        {"name only", std::vector<uint8_t>(image.begin(), image.begin() + 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ProgramPtr target = distinct_program("Target");
        target->parameter_value[0] = 9.0f;
        ProgramPtr before = distinct_program("Target");
        before->parameter_value[0] = 9.0f;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(program_from_memory(target.get(), c.data.data(),
                                         static_cast<unsigned int>(c.data.size())));
        const std::string out = testing::internal::GetCapturedStdout();
        expect_same(*target, *before);
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
    ProgramPtr target = distinct_program("Target");
    EXPECT_TRUE(program_from_memory(target.get(), image.data(), 131));
    expect_same(*target, *good);
}

TEST_F(ProgramTest, CorruptTruncatedOrMissingFilesChangeNothing) {
    ProgramPtr good = distinct_program("INIT");
    std::vector<uint8_t> image;
    program_to_memory(good.get(), &image);
    std::vector<uint8_t> corrupt = image;
    corrupt[5] = 200;  // count
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        bool write;
    };
    const Case cases[] = {
        {"missing", {}, false},
        {"empty", {}, true},
        {"truncated", std::vector<uint8_t>(image.begin(), image.begin() + 100), true},
        {"corrupt count", corrupt, true},
        {"larger than any program file", std::vector<uint8_t>(64 * 1024 + 1, 'x'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove("bad.fxp");
        if (c.write) {
            ASSERT_TRUE(test_support::write_file("bad.fxp", c.bytes.data(), c.bytes.size()));
        }
        ProgramPtr target = distinct_program("INIT");
        testing::internal::CaptureStdout();
        EXPECT_FALSE(program_from_file(target.get(), "bad.fxp"));
        const std::string out = testing::internal::GetCapturedStdout();
        expect_same(*target, *distinct_program("INIT"));
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
}

TEST_F(ProgramTest, FailedSaveKeepsTheGoodFile) {
    ProgramPtr p = distinct_program("INIT");
    ASSERT_TRUE(program_to_file(p.get(), "keep.fxp"));
    const std::vector<unsigned char> before = test_support::read_file("keep.fxp");
    // The temporary cannot be created: the target stays as it was.
    std::filesystem::create_directory("keep.fxp.tmp");
    p->parameter_value[0] = 5.0f;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(program_to_file(p.get(), "keep.fxp"));
    EXPECT_FALSE(program_to_file(p.get(), "no/such/dir/x.fxp"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(test_support::read_file("keep.fxp"), before);
}

TEST_F(ProgramTest, StateRoundTripsAndAppliesAssignments) {
    ProgramPtr saved = distinct_program("Session");
    std::vector<uint8_t> state;
    program_to_state(saved.get(), &state);
    std::vector<uint8_t> image;
    program_to_memory(saved.get(), &image);
    ASSERT_EQ(state.size(), 8 + image.size());
    EXPECT_EQ(std::string(state.begin(), state.begin() + 4), "MGst");
    EXPECT_EQ(std::vector<uint8_t>(state.begin() + 4, state.begin() + 8),
              (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), state.begin() + 8));

    ProgramPtr loaded(program_create("INIT", 10));
    ASSERT_TRUE(program_from_state(loaded.get(), state.data(), state.size()));
    expect_same(*loaded, *saved);

    // Assignments reach the registry; its values stay where they were.
    const float volume_before = control_get_parameter(registry_.get(), 6);
    program_apply_assignments(loaded.get(), registry_.get());
    for (uint32_t j = 0; j < 10; ++j) {
        EXPECT_EQ(registry_->parameters[j]->midi_cc.load(), 100 + j);
        EXPECT_EQ(registry_->parameters[j]->midi_channel.load(), 16 - j);
    }
    EXPECT_EQ(control_get_parameter(registry_.get(), 6), volume_before);
}

TEST_F(ProgramTest, TruncatedPaddedOrForeignStatesChangeNothing) {
    ProgramPtr good = distinct_program("Session");
    std::vector<uint8_t> state;
    program_to_state(good.get(), &state);
    auto patched = [&](size_t at, uint8_t byte) {
        std::vector<uint8_t> v = state;
        v[at] = byte;
        return v;
    };
    std::vector<uint8_t> padded = state;
    padded.push_back(0);
    struct Case {
        const char* label;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        {"empty", {}},
        {"header cut", std::vector<uint8_t>(state.begin(), state.begin() + 6)},
        {"header alone", std::vector<uint8_t>(state.begin(), state.begin() + 8)},
        {"image cut by one byte", std::vector<uint8_t>(state.begin(), state.end() - 1)},
        {"one byte more", padded},
        {"foreign magic", patched(0, 'X')},
        {"later version", patched(4, 2)},
        {"bare image without header", std::vector<uint8_t>(state.begin() + 8, state.end())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ProgramPtr target = distinct_program("Target");
        testing::internal::CaptureStdout();
        EXPECT_FALSE(program_from_state(target.get(), c.data.data(), c.data.size()));
        const std::string out = testing::internal::GetCapturedStdout();
        expect_same(*target, *distinct_program("Target"));
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
}

TEST_F(ProgramTest, BankFileOperationsDoNothing) {
    BankPtr bank(program_bank_create("DEFAULT PROG BANK", 1, registry_.get()));
    const std::string text = "untouched";
    ASSERT_TRUE(test_support::write_file("bank.fxb", text.data(), text.size()));
    ProgramPtr before = distinct_program("x");
    program_from_control(before.get(), registry_.get());
    bank_to_file(bank.get(), "bank.fxb");
    bank_to_file(bank.get(), "new.fxb");
    bank_from_file(bank.get(), "bank.fxb");
    bank_from_memory(bank.get(), text.data(), static_cast<unsigned int>(text.size()));
    EXPECT_FALSE(std::filesystem::exists("new.fxb"));
    const std::vector<unsigned char> after = test_support::read_file("bank.fxb");
    EXPECT_EQ(std::string(after.begin(), after.end()), text);
    EXPECT_EQ(bank->programs.size(), 1u);
    EXPECT_EQ(bank->programs[0]->midi_cc, before->midi_cc);
    EXPECT_EQ(bank->programs[0]->parameter_value, before->parameter_value);
}

}  // namespace
