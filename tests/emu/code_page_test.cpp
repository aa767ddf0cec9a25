// The shipped program's own bytes with a Unicode command line beside the ANSI
// copy that a code page's best fit made of it: on the Windows NT family only
// a name that came through the copy unchanged is created; any other ends the
// run with 1113 before anything is created.
#include <gtest/gtest.h>

#include "emu_support.h"

namespace {

constexpr uint32_t kNameChanged = 1113;

emu::Script with_command_lines(const std::u16string& unicode, const std::string& ansi,
                               uint32_t version) {
    emu::Script s;
    s.command_line = ansi;
    s.unicode_command_line = unicode;
    s.version = version;
    // Someone else's file under every name that a best fit below could make.
    for (const char* name : {"y.txt", "a", "v.txt", "Lukasz\\v.txt", "?.txt", "Pawel"})
        s.files[name] = "old";
    return s;
}

class CodePage : public testing::TestWithParam<cases::CodePage> {};

TEST_P(CodePage, OnlyTheNameTheCallerWroteIsCreated) {
    const cases::CodePage& c = GetParam();
    emu::Script s = with_command_lines(c.unicode, c.ansi, c.version.value);
    emu::Outcome o = emu_test::run(s);
    ASSERT_EQ(o.failure, "");
    EXPECT_EQ(o.exit_code, c.exit_code);
    bool windows_9x = (c.version.value & 0x80000000u) != 0;
    if (windows_9x) {
        // The command line of Windows 95, 98 and ME is ANSI to begin with:
        // nothing is compared.
        EXPECT_TRUE(o.named("LoadLibraryA").empty());
        EXPECT_TRUE(o.named("GetProcAddress").empty());
    } else if (c.argument_in_copy) {
        EXPECT_EQ(o.named("MultiByteToWideChar").size(), 1u);
    }
    if (c.file) {
        ASSERT_EQ(o.named("CreateFileA").size(), 1u);
        EXPECT_EQ(o.named("CreateFileA")[0].text, *c.file);
        EXPECT_EQ(o.files.at(*c.file), c.version.line);
        return;
    }
    EXPECT_TRUE(o.named("CreateFileA").empty());
    EXPECT_EQ(o.files, s.files) << "no file created or changed";
    if (c.exit_code == 0) {
        EXPECT_TRUE(o.named("MessageBoxA").empty());
        return;
    }
    // Reported where a name that the code page changed is.
    static const emu::Outcome changed = emu_test::run(
        with_command_lines(u"v.exe \u0141.txt", "v.exe L.txt", cases::version("Windows 7").value));
    EXPECT_EQ(emu_test::report_of(o).text, emu_test::report_of(changed).text);
    EXPECT_EQ(emu_test::report_of(o).text.substr(0, 21), "Runtime error1113 at ");
}

INSTANTIATE_TEST_SUITE_P(Table, CodePage,
                         testing::ValuesIn(cases::for_harness(cases::code_page(), "emu")),
                         emu_test::row_name<cases::CodePage>);

// When the check cannot be made, the name is not used.
TEST(CodePageCheck, ANameThatCannotBeCheckedIsRefused) {
    const std::vector<cases::Fault> failures = {
        {"LoadLibraryA", 126},
        {"GetProcAddress", 127, {}, 0},
        {"GetProcAddress", 127, {}, 1},
        {"MultiByteToWideChar", 87},
    };
    for (const cases::Fault& failure : failures) {
        SCOPED_TRACE(failure.call + " " + std::to_string(failure.occurrence));
        emu::Script s = emu_test::with_arguments("out.txt");
        s.faults.push_back(failure);
        emu::Outcome o = emu_test::run(s);
        ASSERT_EQ(o.failure, "");
        EXPECT_EQ(o.exit_code, kNameChanged);
        EXPECT_TRUE(o.named("CreateFileA").empty());
        EXPECT_TRUE(o.files.empty());
    }
}

}  // namespace
