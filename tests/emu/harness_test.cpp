// The harness itself, on doctored copies of the shipped file: it refuses an
// import it does not model, naming it, it finds a broken chain of exception
// registrations, and a moved image whose relocations were lost does not get
// through as a good run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "emu_support.h"
#include "exception_dispatch.h"
#include "pe_file.h"

namespace {

using emu_test::write_copy;

// The shipped file's bytes with one string replaced by another of its length.
std::vector<uint8_t> replaced(const std::string& from, const std::string& to) {
    std::vector<uint8_t> bytes = emu_test::shipped().bytes;
    auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    EXPECT_NE(at, bytes.end()) << from;
    EXPECT_EQ(from.size(), to.size());
    if (at != bytes.end() && from.size() == to.size()) std::copy(to.begin(), to.end(), at);
    return bytes;
}

TEST(Harness, FailsOnAnImportItDoesNotModelAndNamesIt) {
    struct Case {
        std::string from, to, named;
    };
    for (const Case& c :
         {Case{std::string("GetVersion\0", 11), std::string("GetVersiom\0", 11),
               "import not modelled: kernel32.dll!GetVersiom"},
          // The import's DLL name is the constants' "kernel32.dll"
          // (scripts/pe_compact.py), which the code loads too.
          Case{"kernel32.dll", "kernel33.dll", "import not modelled: kernel33.dll!"}}) {
        SCOPED_TRACE(c.to);
        std::string path = write_copy(replaced(c.from, c.to), "unmodelled-import.exe");
        emu::Outcome o = emu::run_program(path, emu_test::with_arguments("out.txt"));
        EXPECT_NE(o.failure.find(c.named), std::string::npos) << o.failure;
        EXPECT_TRUE(o.calls.empty());
        std::remove(path.c_str());
    }
}

// Without the exit path's first instruction that writes fs:[0], the only one
// in the program, the chain still starts in the frames of a function that
// faulted: the harness finds it broken at the exit path's first call, and
// when it dispatches the next exception, which it does not hand to the
// program.
TEST(Harness, FindsTheChainOfRegistrationsBrokenWhenItStartsInAbandonedFrames) {
    const std::vector<uint8_t> write_fs0 = {0x64, 0xA3, 0, 0, 0, 0};  // mov %eax, %fs:0
    std::vector<uint8_t> bytes = emu_test::shipped().bytes;
    auto at = std::search(bytes.begin(), bytes.end(), write_fs0.begin(), write_fs0.end());
    ASSERT_NE(at, bytes.end());
    EXPECT_EQ(std::search(at + 1, bytes.end(), write_fs0.begin(), write_fs0.end()), bytes.end());
    std::fill_n(at, write_fs0.size(), 0x90);  // nop
    std::string path = write_copy(bytes, "no-chain-restore.exe");

    emu::Script script = emu_test::with_arguments("out.txt");
    script.raised.push_back({"GetVersion", emu::kAccessViolation, 0, true});
    emu::Outcome one = emu::run_program(path, script);
    EXPECT_EQ(one.exceptions.size(), 1u);
    EXPECT_NE(one.failure.find(" called from "), std::string::npos) << one.failure;
    EXPECT_NE(one.failure.find("chain of exception registrations is broken"), std::string::npos)
        << one.failure;

    script.raised.push_back({"MessageBoxA", emu::kAccessViolation});
    emu::Outcome o = emu::run_program(path, script);
    EXPECT_NE(o.failure.find("chain of exception registrations is broken"), std::string::npos)
        << o.failure;
    ASSERT_EQ(o.exceptions.size(), 2u);
    EXPECT_FALSE(o.exceptions[1].verdict.has_value());
    EXPECT_NE(o.named("MessageBoxA").at(0).exception_list, o.calls.at(0).exception_list);
    std::remove(path.c_str());
}

// With its relocation directory emptied, a moved image still holds the
// addresses of its preferred base, where nothing is mapped.
TEST(Harness, AMovedImageWithoutItsRelocationsDoesNotRunCleanly) {
    std::vector<uint8_t> bytes = emu_test::shipped().bytes;
    uint32_t directory =
        emu_test::shipped().headers.pe_offset + 24 + 96 + 8 * pe::kBaseRelocationDirectory;
    std::fill_n(bytes.begin() + directory, 8, 0);
    std::string path = write_copy(bytes, "no-relocations.exe");

    emu::Script script = emu_test::with_arguments("out.txt");
    script.load_base = 0x12340000;
    emu::Outcome moved = emu::run_program(path, script);
    EXPECT_TRUE(moved.failure != "" || moved.exit_code != 0) << "a clean run without relocations";
    EXPECT_FALSE(moved.exceptions.empty());
    EXPECT_EQ(moved.files.count("out.txt"), 0u);

    // At its preferred base the same file needs no relocation and runs.
    emu::Outcome at_home = emu::run_program(path, emu_test::with_arguments("out.txt"));
    EXPECT_EQ(at_home.failure, "");
    EXPECT_EQ(at_home.files["out.txt"], "6.1\r\n");
    std::remove(path.c_str());
}

}  // namespace
