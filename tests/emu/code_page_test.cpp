// The shipped program's own bytes with a Unicode command line beside the ANSI
// copy that a code page's best fit made of it: on the Windows NT family only
// a name that came through the copy unchanged is created; any other ends the
// run with 1113 before anything is created.
#include <gtest/gtest.h>

#include "emu_support.h"

namespace {

constexpr uint32_t kWindows7 = 0x1DB10106;
constexpr uint32_t kWindows98 = 0xC0000A04;
constexpr uint32_t kNameChanged = 1113;

struct Case {
    const char* what;
    std::u16string unicode;  // the command line as the caller wrote it
    std::string ansi;        // what GetCommandLineA gives
    const char* created;     // the file written, or nullptr when the name is refused
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

emu::Script with_command_lines(const Case& c, uint32_t version) {
    emu::Script s;
    s.command_line = c.ansi;
    s.unicode_command_line = c.unicode;
    s.version = version;
    // Someone else's file under every name that a best fit below could make.
    for (const char* name : {"y.txt", "a", "v.txt", "Lukasz\\v.txt", "?.txt", "Pawel"})
        s.files[name] = "old";
    return s;
}

class CodePage : public testing::TestWithParam<Case> {};

TEST_P(CodePage, OnlyTheNameTheCallerWroteIsCreated) {
    const Case& c = GetParam();
    emu::Script s = with_command_lines(c, kWindows7);
    emu::Outcome o = emu_test::run(s);
    ASSERT_EQ(o.failure, "");
    ASSERT_EQ(o.named("MultiByteToWideChar").size(), 1u);
    if (c.created != nullptr) {
        EXPECT_EQ(o.exit_code, 0u);
        ASSERT_EQ(o.named("CreateFileA").size(), 1u);
        EXPECT_EQ(o.named("CreateFileA")[0].text, c.created);
        EXPECT_EQ(o.files.at(c.created), "6.1\r\n");
        return;
    }
    EXPECT_EQ(o.exit_code, kNameChanged);
    EXPECT_TRUE(o.named("CreateFileA").empty());
    EXPECT_EQ(o.files, s.files) << "no file created or changed";
    EXPECT_EQ(emu_test::report_of(o).text.substr(0, 21), "Runtime error1113 at ");
}

INSTANTIATE_TEST_SUITE_P(
    Table, CodePage,
    testing::Values(
        Case{"fullwidth reverse solidus made a path separator", u"v.exe out\\x\uFF3C..\uFF3Cy.txt",
             "v.exe out\\x\\..\\y.txt", nullptr},
        Case{"fullwidth quotation mark inside quotes closed the stretch",
             u"v.exe \"a\uFF02 b.txt\"", "v.exe \"a\" b.txt\"", nullptr},
        Case{"fullwidth quotation mark outside quotes opened one", u"v.exe a\uFF02b.txt c",
             "v.exe a\"b.txt c", nullptr},
        Case{"a name that fits the code page only by best fit", u"v.exe \u0141ukasz\\v.txt",
             "v.exe Lukasz\\v.txt", nullptr},
        Case{"a look-alike as the last character", u"v.exe Pawe\u0142", "v.exe Pawel", nullptr},
        Case{"no look-alike: the default character", u"v.exe \u4E2D.txt", "v.exe ?.txt", nullptr},
        Case{"an argument longer than the space in Unicode alone",
             u"v.exe " + std::u16string(5000, u'n'), "v.exe " + std::string(256, 'n'), nullptr},
        Case{"a character of the code page", u"v.exe \u00E9.txt", "v.exe \xE9.txt", "\xE9.txt"},
        Case{"the program's path outside the code page", u"\"C:\\\u0141prog\\v.exe\" v.txt",
             "\"C:\\Lprog\\v.exe\" v.txt", "v.txt"},
        Case{"later arguments outside the code page", u"v.exe v.txt \u0141 a\uFF02 b",
             "v.exe v.txt L a\" b", "v.txt"}),
    [](const testing::TestParamInfo<Case>& info) { return emu_test::test_name(info.param.what); });

TEST(CodePageOnWindows9x, TheCommandLineIsTakenAsItIs) {
    emu::Script s = with_command_lines(
        {"", u"v.exe \u0141ukasz\\v.txt", "v.exe Lukasz\\v.txt", nullptr}, kWindows98);
    emu::Outcome o = emu_test::run(s);
    ASSERT_EQ(o.failure, "");
    EXPECT_EQ(o.exit_code, 0u);
    EXPECT_EQ(o.files.at("Lukasz\\v.txt"), "4.10\r\n");
    EXPECT_TRUE(o.named("LoadLibraryA").empty());
    EXPECT_TRUE(o.named("GetProcAddress").empty());
}

// Where the ANSI copy and the line the caller wrote disagree on whether
// there is an argument 1, the run is refused as a changed name is; where
// neither has one, or the system's command line is ANSI to begin with,
// nothing is touched.
struct CountCase {
    const char* what;
    std::u16string unicode;
    std::string ansi;
    uint32_t version;
    uint32_t exit_code;
};

void PrintTo(const CountCase& c, std::ostream* out) { *out << c.what; }

class ArgumentCount : public testing::TestWithParam<CountCase> {};

TEST_P(ArgumentCount, DisagreeingLinesAreRefusedBeforeAnythingIsCreated) {
    const CountCase& c = GetParam();
    emu::Script s = with_command_lines({c.what, c.unicode, c.ansi, nullptr}, c.version);
    emu::Outcome o = emu_test::run(s);
    ASSERT_EQ(o.failure, "");
    EXPECT_EQ(o.exit_code, c.exit_code);
    EXPECT_TRUE(o.named("CreateFileA").empty());
    EXPECT_EQ(o.files, s.files) << "no file created or changed";
    if (c.exit_code == 0) {
        EXPECT_TRUE(o.named("MessageBoxA").empty());
        return;
    }
    // Reported where a name that the code page changed is.
    emu::Outcome changed = emu_test::run(
        with_command_lines({"", u"v.exe \u0141.txt", "v.exe L.txt", nullptr}, kWindows7));
    EXPECT_EQ(emu_test::report_of(o).text, emu_test::report_of(changed).text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentCount,
    testing::Values(CountCase{"a fullwidth quotation mark in the program's folder hid the argument",
                              u"\"C:\\a\uFF02b\\v.exe\" v.txt", "\"C:\\a\"b\\v.exe\" v.txt",
                              kWindows7, kNameChanged},
                    CountCase{"an ideographic space in the program's path made an argument",
                              u"C:\\a\u3000b\\v.exe", "C:\\a b\\v.exe", kWindows7, kNameChanged},
                    CountCase{"neither line has an argument", u"\"C:\\\u0141\\v.exe\" \"\"",
                              "\"C:\\L\\v.exe\" \"\"", kWindows7, 0},
                    CountCase{"Windows 98 takes its command line as it is",
                              u"\"C:\\a\uFF02b\\v.exe\" v.txt", "\"C:\\a\"b\\v.exe\" v.txt",
                              kWindows98, 0}),
    [](const testing::TestParamInfo<CountCase>& info) {
        return emu_test::test_name(info.param.what);
    });

// When the check cannot be made, the name is not used.
TEST(CodePageCheck, ANameThatCannotBeCheckedIsRefused) {
    const std::vector<emu::Forced> failures = {
        {"LoadLibraryA", 0, 126},
        {"GetProcAddress", 0, 127, 0},
        {"GetProcAddress", 0, 127, 1},
        {"MultiByteToWideChar", 0, 87},
    };
    for (const emu::Forced& failure : failures) {
        SCOPED_TRACE(failure.call + " " + std::to_string(failure.occurrence));
        emu::Script s = emu_test::with_arguments("out.txt");
        s.forced.push_back(failure);
        emu::Outcome o = emu_test::run(s);
        ASSERT_EQ(o.failure, "");
        EXPECT_EQ(o.exit_code, kNameChanged);
        EXPECT_TRUE(o.named("CreateFileA").empty());
        EXPECT_TRUE(o.files.empty());
    }
}

}  // namespace
