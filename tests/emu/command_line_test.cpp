// The command line as the shipped program splits it: which name reaches
// CreateFileA, or that no argument makes it touch nothing.
#include <gtest/gtest.h>

#include "emu_support.h"

namespace {

using Names = std::vector<std::string>;

struct Split {
    const char* what;
    std::string command_line;
    std::string argument1;  // empty: no argument, nothing is touched
};

void PrintTo(const Split& s, std::ostream* out) { *out << s.what; }

class CommandLine : public testing::TestWithParam<Split> {};

TEST_P(CommandLine, GivesArgumentOneToCreateFileAOrTouchesNothing) {
    const Split& c = GetParam();
    emu::Script script;
    script.command_line = c.command_line;
    emu::Outcome o = emu_test::run(script);
    ASSERT_EQ(o.failure, "");
    EXPECT_EQ(o.exit_code, 0u);
    if (c.argument1.empty()) {
        // The Unicode line is asked whether the ANSI copy lost an argument.
        EXPECT_EQ(emu_test::windows_calls(o),
                  (Names{"GetCommandLineA", "GetVersion", "LoadLibraryA", "GetProcAddress",
                         "GetCommandLineW", "ExitProcess"}));
        EXPECT_TRUE(o.files.empty());
        EXPECT_EQ(o.heaps_at_exit, 0);
        return;
    }
    ASSERT_EQ(o.named("CreateFileA").size(), 1u);
    EXPECT_EQ(o.named("CreateFileA")[0].text, c.argument1);
    EXPECT_EQ(o.files, (std::map<std::string, std::string>{{c.argument1, "6.1\r\n"}}));
    // The count and argument 1 each read the command line afresh.
    EXPECT_EQ(o.named("GetCommandLineA").size(), 2u);
}

const std::string P = "prog.exe";

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    testing::Values(
        Split{"blank and name", P + " out.txt", "out.txt"}, Split{"nothing", P, ""},
        Split{"separators alone", P + " \t \r\n\x01\x1f ", ""},
        Split{"quoted name with blanks", P + " \"C:\\My Files\\v.txt\"", "C:\\My Files\\v.txt"},
        Split{"three arguments", P + " out.txt second third", "out.txt"},
        Split{"tab", P + "\tout.txt", "out.txt"}, Split{"pair of quotes", P + " \"\"", ""},
        Split{"pairs and separators", P + "\t\"\" \"\" ", ""},
        Split{"pair then blank then name", P + " \"\" out.txt", "out.txt"},
        Split{"pair then name", P + " \"\"out.txt", "out.txt"},
        Split{"three quotes name quote", P + " \"\"\"out.txt\"", "out.txt"},
        Split{"stretches join", P + " a\"b c\"d", "ab cd"},
        Split{"pair inside a token", P + " a\"\"b", "ab"},
        Split{"close and reopen", P + " \"a\"\"b\"", "ab"},
        Split{"unclosed stretch", P + " \"out.txt", "out.txt"},
        Split{"one final quote", P + " \"", ""},
        Split{"pair then one final quote", P + " \"\" \"", ""},
        Split{"quoted blank", P + " \" \"", " "},
        Split{"backslash before closing quote", P + " \"C:\\dir\\\" x", "C:\\dir\\"},
        Split{"carriage return separates", P + "\rout.txt\rx", "out.txt"},
        Split{"control byte separates", P + "\x07out.txt", "out.txt"},
        Split{"separators inside a stretch are kept",
              P + " \"a\tb\x01"
                  "c\"",
              "a\tb\x01"
              "c"},
        Split{"bytes above 127 are ordinary", P + " \xe9t\xe9\xff.txt", "\xe9t\xe9\xff.txt"},
        Split{"unquoted program path with a blank", "C:\\My Dir\\prog.exe out.txt",
              "Dir\\prog.exe"},
        Split{"quoted program path with a blank", "\"C:\\My Dir\\prog.exe\" out.txt", "out.txt"},
        Split{"argument filling its 256 byte space", P + " " + std::string(256, 'n'),
              std::string(256, 'n')}),
    [](const testing::TestParamInfo<Split>& info) { return emu_test::test_name(info.param.what); });

// The longest command line Windows passes: 32,767 bytes with its zero.
constexpr size_t kLongestCommandLine = 32766;

std::string padded(std::string line, char filler) {
    while (line.size() + 2 <= kLongestCommandLine) line += std::string(" ") + filler;
    return line;
}

TEST(LongCommandLine, ManyArgumentsAfterTheFirst) {
    emu::Script script;
    script.command_line = padded("verline.exe out.txt", 'x');
    ASSERT_GE(script.command_line.size(), kLongestCommandLine - 1);
    emu::Outcome o = emu_test::run(script);
    ASSERT_EQ(o.failure, "");
    EXPECT_EQ(o.exit_code, 0u);
    EXPECT_EQ(o.files["out.txt"], "6.1\r\n");
}

TEST(LongCommandLine, OneLongArgumentAfterTheFirst) {
    emu::Script script = emu_test::with_arguments("out.txt ");
    script.command_line += std::string(kLongestCommandLine - script.command_line.size(), 'z');
    emu::Outcome o = emu_test::run(script);
    ASSERT_EQ(o.failure, "");
    EXPECT_EQ(o.exit_code, 0u);
    EXPECT_EQ(o.files["out.txt"], "6.1\r\n");
}

TEST(LongCommandLine, ALongProgramNameIsPassedOver) {
    emu::Script script;
    script.command_line = std::string(kLongestCommandLine - 8, 'p') + " out.txt";
    emu::Outcome o = emu_test::run(script);
    ASSERT_EQ(o.failure, "");
    EXPECT_EQ(o.exit_code, 0u);
    EXPECT_EQ(o.files["out.txt"], "6.1\r\n");
}

// A file name longer than the 256 bytes of a token cannot be held whole; the
// program creates nothing and ends with error 206.
TEST(LongCommandLine, AnArgumentOneTooLongToHoldIsError206AndCreatesNothing) {
    for (size_t length : {size_t{257}, kLongestCommandLine - 12}) {
        SCOPED_TRACE(length);
        emu::Script script = emu_test::with_arguments(std::string(length, 'n'));
        emu::Outcome o = emu_test::run(script);
        ASSERT_EQ(o.failure, "");
        EXPECT_EQ(o.exit_code, 206u);
        EXPECT_TRUE(o.named("CreateFileA").empty());
        EXPECT_TRUE(o.files.empty());
        EXPECT_EQ(emu_test::report_of(o).text.substr(0, 21), "Runtime error 206 at ");
    }
}

}  // namespace
