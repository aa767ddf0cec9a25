// The argument count and argument 1, over command lines given byte for byte.
#include "runtime/arguments.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "fake_windows.h"
#include "runtime/memory.h"

namespace {

struct Split {
    const char* what;
    std::string command_line;
    int count;
    std::string argument1;
};

void PrintTo(const Split& s, std::ostream* out) { *out << s.what; }

class ArgumentsTest : public testing::TestWithParam<Split> {};

TEST_P(ArgumentsTest, CountsAndTakesArgumentOne) {
    const Split& c = GetParam();
    fake::reset();
    fake::script().command_line = c.command_line;
    EXPECT_EQ(verline::argument_count(), c.count);
    verline::ArgumentText* argument = verline::argument_text(1);
    EXPECT_EQ(std::string(argument->text), c.argument1);
    EXPECT_EQ(argument->length, c.argument1.size());
    verline::memory_release(argument);
    // Both operations read the command line afresh and never change it.
    EXPECT_EQ(fake::outcome().named("GetCommandLineA").size(), 2u);
    EXPECT_EQ(fake::script().command_line, c.command_line);
}

const std::string P = "prog.exe";

INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentsTest,
    testing::Values(
        Split{"blank and name", P + " out.txt", 1, "out.txt"}, Split{"nothing", P, 0, ""},
        Split{"separators alone", P + " \t \r\n\x01\x1f ", 0, ""},
        Split{"quoted name with blanks", P + " \"C:\\My Files\\v.txt\"", 1, "C:\\My Files\\v.txt"},
        Split{"three arguments", P + " out.txt second third", 3, "out.txt"},
        Split{"tab", P + "\tout.txt", 1, "out.txt"}, Split{"pair of quotes", P + " \"\"", 0, ""},
        Split{"pair then blank then name", P + " \"\" out.txt", 1, "out.txt"},
        Split{"pair then name", P + " \"\"out.txt", 1, "out.txt"},
        Split{"three quotes, name, quote", P + " \"\"\"out.txt\"", 1, "out.txt"},
        Split{"stretches join", P + " a\"b c\"d", 1, "ab cd"},
        Split{"pair inside token", P + " a\"\"b", 1, "ab"},
        Split{"close and reopen", P + " \"a\"\"b\"", 1, "ab"},
        Split{"unclosed stretch", P + " \"out.txt", 1, "out.txt"},
        Split{"one final quote", P + " \"", 0, ""}, Split{"quoted blank", P + " \" \"", 1, " "},
        Split{"backslash before closing quote", P + " \"C:\\dir\\\" x", 2, "C:\\dir\\"},
        Split{"unquoted program path with a blank", "C:\\My Dir\\prog.exe out.txt", 2,
              "Dir\\prog.exe"},
        Split{"quoted program path with a blank", "\"C:\\My Dir\\prog.exe\" out.txt", 1, "out.txt"},
        Split{"carriage return separates", P + "\rout.txt\rx", 2, "out.txt"},
        Split{"control byte separates", P + "\x07out.txt", 1, "out.txt"},
        Split{"separators inside a stretch are kept",
              P + " \"a\tb\x01"
                  "c\"",
              1,
              "a\tb\x01"
              "c"},
        Split{"bytes above 127 are ordinary", P + " \xe9t\xe9\xff.txt", 1, "\xe9t\xe9\xff.txt"},
        Split{"byte 127 is ordinary",
              P + " a\x7f"
                  "b",
              1,
              "a\x7f"
              "b"},
        Split{"pairs and separators before a name", P + " \"\" \"\"\t\"\"x", 1, "x"},
        Split{"empty program name", " out.txt", 0, ""},
        Split{"quoted empty program name", "\"\" out.txt", 0, ""},
        Split{"pair before program name is skipped", "\"\"prog.exe out.txt", 1, "out.txt"},
        Split{"counting stops at the first empty token", P + " a b \"\" \"", 2, "a"}),
    [](const testing::TestParamInfo<Split>& info) {
        std::string name;
        for (char c : std::string(info.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// Token N: any earlier empty token makes the result empty.
TEST(ArgumentN, LaterTokensAndEmptyEarlierTokens) {
    fake::reset();
    fake::script().command_line = "prog.exe a \"b c\" d";
    EXPECT_STREQ(verline::argument_text(2)->text, "b c");
    EXPECT_STREQ(verline::argument_text(3)->text, "d");
    EXPECT_STREQ(verline::argument_text(4)->text, "");
    EXPECT_STREQ(verline::argument_text(9)->text, "");
}

// Tokens longer than the 256-byte space are scanned whole; only the first
// 256 bytes are kept, and the length says how long the token really was.
TEST(LongTokens, AreScannedWholeAndMarked) {
    struct Case {
        size_t program, first, later;
    };
    for (Case c : {Case{300, 5, 0}, Case{5, 256, 0}, Case{5, 257, 0}, Case{5, 5000, 0},
                   Case{5, 3, 70000}, Case{40000, 40000, 40000}}) {
        SCOPED_TRACE(testing::Message() << c.program << "/" << c.first << "/" << c.later);
        std::string program(c.program, 'p'), first(c.first, 'a');
        std::string line = program + " " + first + " b";
        if (c.later) line += " " + std::string(c.later, 'z') + " c";
        fake::reset();
        fake::script().command_line = line;
        EXPECT_EQ(verline::argument_count(), c.later ? 4 : 2);
        verline::ArgumentText* argument = verline::argument_text(1);
        EXPECT_EQ(argument->length, c.first);
        size_t kept = std::min<size_t>(c.first, verline::kTokenSpace);
        EXPECT_EQ(std::string(argument->text), first.substr(0, kept));
    }
}

// Why an argument must not name the file: a text that is not the whole
// token, or one the code page changed, would name another file.
TEST(ArgumentRefusal, TheWholeTokenUnchangedIsTheOnlyNameUsed) {
    struct Case {
        uint32_t length;
        bool changed_by_code_page;
        int32_t refusal;
    };
    for (Case c :
         {Case{0, false, 0}, Case{256, false, 0}, Case{257, false, 206}, Case{70000, false, 206},
          Case{7, true, 1113}, Case{0, true, 1113}, Case{257, true, 206}}) {
        SCOPED_TRACE(testing::Message() << c.length << (c.changed_by_code_page ? " changed" : ""));
        verline::ArgumentText argument{};
        argument.length = c.length;
        argument.changed_by_code_page = c.changed_by_code_page;
        EXPECT_EQ(verline::argument_refusal(argument), c.refusal);
    }
}

}  // namespace
