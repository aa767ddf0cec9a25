// The report is shown only where a person can see it, run in the shipped
// program's own bytes: on a window station that is not visible, or in
// session 0 of Windows Vista and later, a failing run ends at once with its
// exit code and no box; wherever the system cannot tell, the box is shown.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "emu_support.h"

namespace {

constexpr uint32_t kInvalidHandle = 0xFFFFFFFF;
constexpr uint32_t kVisible = 1;  // WSF_VISIBLE
constexpr uint32_t kHidden = 0;

constexpr uint32_t kWindows98 = 0xC0000A04;
constexpr uint32_t kWindowsNt4 = 0x05650004;
constexpr uint32_t kWindowsXp = 0x0A280105;
constexpr uint32_t kWindowsVista = 0x17700006;
constexpr uint32_t kWindows7 = 0x1DB10106;
constexpr uint32_t kWindows10 = 0x23F00206;  // as an unmanifested program sees it

// A run whose file cannot be created, as the process's surroundings make it.
emu::Script failing_in(uint32_t version, uint32_t station_flags, uint32_t session) {
    emu::Script s = emu_test::with_arguments("missing\\out.txt");
    s.forced.push_back({"CreateFileA", kInvalidHandle, 3});
    s.version = version;
    s.window_station_flags = station_flags;
    s.session_id = session;
    return s;
}

// The run ends with the error's exit code, having given back what the
// run-time holds, and shows the report once or not at all.
void expect_end(const emu::Outcome& o, bool box_shown) {
    ASSERT_EQ(o.failure, "");
    EXPECT_EQ(o.exit_code, 3u);
    EXPECT_EQ(o.heaps_at_exit, 0);
    EXPECT_EQ(o.filter_at_exit, 0u);
    EXPECT_EQ(o.names().back(), "ExitProcess");
    if (box_shown)
        EXPECT_EQ(emu_test::report_of(o).text.substr(0, 21), "Runtime error   3 at ");
    else
        EXPECT_TRUE(o.named("MessageBoxA").empty()) << o.named("MessageBoxA").at(0).text;
}

struct Surroundings {
    const char* what;
    uint32_t version;
    uint32_t station_flags;
    uint32_t session;
    std::set<std::string> missing_functions;
    bool box_shown;
};

void PrintTo(const Surroundings& s, std::ostream* out) { *out << s.what; }

class Audience : public testing::TestWithParam<Surroundings> {};

TEST_P(Audience, TheReportIsShownOnlyWhereSomeoneCanSeeIt) {
    const Surroundings& c = GetParam();
    emu::Script s = failing_in(c.version, c.station_flags, c.session);
    s.missing_functions = c.missing_functions;
    emu::Outcome o = emu_test::run(s);
    expect_end(o, c.box_shown);

    // The station asked about is the process's own, and the session that of
    // its own id (the model holds the program to both); sessions are asked
    // about only where they keep services apart, from Vista on.
    bool vista_or_later = (c.version & 0x80000000u) == 0 && (c.version & 0xFF) >= 6;
    if (!vista_or_later) {
        EXPECT_TRUE(o.named("ProcessIdToSessionId").empty());
    }
    if ((c.version & 0x80000000u) != 0) {
        EXPECT_TRUE(o.named("GetProcessWindowStation").empty()) << "nothing to ask on 9x";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Audience,
    testing::Values(
        Surroundings{"a user's desktop", kWindows7, kVisible, 1, {}, true},
        Surroundings{"a hidden window station", kWindows7, kHidden, 1, {}, false},
        Surroundings{"a hidden window station of XP", kWindowsXp, kHidden, 0, {}, false},
        Surroundings{"session 0 of Vista", kWindowsVista, kVisible, 0, {}, false},
        Surroundings{"session 0 of Windows 10", kWindows10, kVisible, 0, {}, false},
        // Before Vista the user at the console works in session 0.
        Surroundings{"session 0 of XP", kWindowsXp, kVisible, 0, {}, true},
        Surroundings{"NT 4.0", kWindowsNt4, kVisible, 0, {"ProcessIdToSessionId"}, true},
        // Whatever its user32 says of a station, Windows 98 has none.
        Surroundings{"Windows 98 answering for a hidden station", kWindows98, kHidden, 1, {}, true},
        Surroundings{
            "Windows 98",
            kWindows98,
            kHidden,
            0,
            {"GetProcessWindowStation", "GetUserObjectInformationA", "ProcessIdToSessionId"},
            true},
        Surroundings{"Vista without the session function",
                     kWindowsVista,
                     kVisible,
                     0,
                     {"ProcessIdToSessionId"},
                     true},
        Surroundings{"Vista without the process id",
                     kWindowsVista,
                     kVisible,
                     0,
                     {"GetCurrentProcessId"},
                     true},
        Surroundings{"a hidden station without the station's flags",
                     kWindows7,
                     kHidden,
                     1,
                     {"GetUserObjectInformationA"},
                     true},
        Surroundings{"a hidden station without the session functions",
                     kWindows7,
                     kHidden,
                     1,
                     {"ProcessIdToSessionId", "GetCurrentProcessId"},
                     false},
        Surroundings{"session 0 without the station functions",
                     kWindows7,
                     kVisible,
                     0,
                     {"GetProcessWindowStation", "GetUserObjectInformationA"},
                     false}),
    [](const testing::TestParamInfo<Surroundings>& info) {
        return emu_test::test_name(info.param.what);
    });

// Where nobody could see the box, each call that tells so failing, with each
// code it can give, leaves the system unable to tell: the box is shown as
// it always was.
TEST(Audience, ACheckThatCannotBeMadeShowsTheBox) {
    struct Check {
        const char* call;
        int occurrence;
        uint32_t failure_result;
        std::vector<uint32_t> errors;
        uint32_t station_flags;
        uint32_t session;
    };
    const Check checks[] = {
        {"GetProcessWindowStation", 0, 0, {5}, kHidden, 1},
        {"GetUserObjectInformationA", 0, 0, {5, 6, 122}, kHidden, 1},
        {"ProcessIdToSessionId", 0, 0, {5, 87}, kVisible, 0},
        // The third library loaded: kernel32 for the code-page check, user32
        // for the box, then kernel32 for the session.
        {"LoadLibraryA", 2, 0, {126}, kVisible, 0},
    };
    for (const Check& check : checks) {
        for (uint32_t error : check.errors) {
            SCOPED_TRACE(std::string(check.call) + " failing with " + std::to_string(error));
            emu::Script s = failing_in(kWindows7, check.station_flags, check.session);
            s.forced.push_back({check.call, check.failure_result, error, check.occurrence});
            emu::Outcome o = emu_test::run(s);
            ASSERT_EQ(o.named(check.call).size(), static_cast<size_t>(check.occurrence) + 1)
                << "the call was made";
            expect_end(o, true);
        }
    }
}

// Without the box the run goes straight on to its end: from the last call
// that asked whether anyone can see it, only the run-time's own giving back
// and ExitProcess follow.
TEST(Audience, WithoutTheBoxTheRunEndsAtOnce) {
    for (const auto& [station_flags, session] : {std::pair{kHidden, 1u}, std::pair{kVisible, 0u}}) {
        SCOPED_TRACE(station_flags == kHidden ? "a hidden window station" : "session 0");
        emu::Outcome o = emu_test::run(failing_in(kWindows7, station_flags, session));
        expect_end(o, false);
        int asked = std::max(o.last_index_of("GetUserObjectInformationA"),
                             o.last_index_of("ProcessIdToSessionId"));
        ASSERT_GE(asked, 0);
        std::vector<std::string> names = o.names();
        std::vector<std::string> rest(names.begin() + asked + 1, names.end());
        EXPECT_EQ(rest, (std::vector<std::string>{"HeapDestroy", "SetUnhandledExceptionFilter",
                                                  "ExitProcess"}));
    }
}

}  // namespace
