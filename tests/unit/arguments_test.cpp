// The argument count and argument 1, over command lines given byte for byte.
#include "runtime/arguments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fake_windows.h"
#include "runtime/memory.h"
#include "tables.h"

namespace {

class ArgumentsTest : public testing::TestWithParam<cases::CommandLine> {};

// Tokens longer than the 256-byte space are scanned whole; only the first
// 256 bytes are kept, and the length says how long the token really was.
TEST_P(ArgumentsTest, CountsAndTakesArgumentOne) {
    const cases::CommandLine& c = GetParam();
    fake::reset();
    fake::script().command_line = c.line;
    EXPECT_EQ(verline::argument_count(), c.count);
    verline::ArgumentText* argument = verline::argument_text(1);
    EXPECT_EQ(argument->length, c.argument1.size());
    size_t kept = std::min<size_t>(c.argument1.size(), verline::kTokenSpace);
    EXPECT_EQ(std::string(argument->text), c.argument1.substr(0, kept));
    verline::memory_release(argument);
    // Both operations read the command line afresh and never change it.
    EXPECT_EQ(fake::outcome().named("GetCommandLineA").size(), 2u);
    EXPECT_EQ(fake::script().command_line, c.line);
}

INSTANTIATE_TEST_SUITE_P(Table, ArgumentsTest,
                         testing::ValuesIn(cases::for_harness(cases::command_lines(), "unit")),
                         [](const testing::TestParamInfo<cases::CommandLine>& info) {
                             return cases::test_name(info.param.what);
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
