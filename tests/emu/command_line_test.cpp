// The command line as the shipped program splits it: which name reaches
// CreateFileA, or that no argument makes it touch nothing.
#include <gtest/gtest.h>

#include "emu_support.h"

namespace {

// The bytes that a token's space holds.
constexpr size_t kTokenSpace = 256;

class CommandLine : public testing::TestWithParam<cases::CommandLine> {};

TEST_P(CommandLine, GivesArgumentOneToCreateFileAOrTouchesNothing) {
    const cases::CommandLine& c = GetParam();
    emu::Script script;
    script.command_line = c.line;
    emu::Outcome o = emu_test::run(script);
    ASSERT_EQ(o.failure, "");
    if (c.count == 0) {
        EXPECT_EQ(o.exit_code, 0u);
        // The Unicode line is asked whether the ANSI copy lost an argument.
        EXPECT_EQ(o.names(), cases::calls_of("no argument"));
        EXPECT_TRUE(o.files.empty());
        EXPECT_EQ(o.heaps_at_exit, 0);
        return;
    }
    if (c.argument1.size() > kTokenSpace) {
        // A file name longer than the 256 bytes of a token cannot be held
        // whole; the program creates nothing and ends with error 206.
        EXPECT_EQ(o.exit_code, 206u);
        EXPECT_TRUE(o.named("CreateFileA").empty());
        EXPECT_TRUE(o.files.empty());
        EXPECT_EQ(emu_test::report_of(o).text.substr(0, 21), "Runtime error 206 at ");
        return;
    }
    EXPECT_EQ(o.exit_code, 0u);
    ASSERT_EQ(o.named("CreateFileA").size(), 1u);
    EXPECT_EQ(o.named("CreateFileA")[0].text, c.argument1);
    EXPECT_EQ(o.files, (std::map<std::string, std::string>{{c.argument1, "6.1\r\n"}}));
    // The count and argument 1 each read the command line afresh.
    EXPECT_EQ(o.named("GetCommandLineA").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLine,
                         testing::ValuesIn(cases::for_harness(cases::command_lines(), "emu")),
                         emu_test::row_name<cases::CommandLine>);

}  // namespace
