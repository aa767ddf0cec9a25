// The report is shown only where a person can see it, run in the shipped
// program's own bytes: on a window station that is not visible, or in
// session 0 of Windows Vista and later, a failing run ends at once with its
// exit code and no box; wherever the system cannot tell, the box is shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "emu_support.h"
#include "expectations.h"

namespace {

constexpr uint32_t kVisible = 1;  // WSF_VISIBLE
constexpr uint32_t kHidden = 0;

// A run whose file cannot be created, as the process's surroundings make it.
emu::Script failing_in(uint32_t version, uint32_t station_flags, uint32_t session) {
    emu::Script s = emu_test::with_arguments("missing\\out.txt");
    s.faults.push_back({"CreateFileA", 3});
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

class Audience : public testing::TestWithParam<cases::Audience> {};

TEST_P(Audience, TheReportIsShownOnlyWhereSomeoneCanSeeIt) {
    const cases::Audience& c = GetParam();
    emu::Script s = failing_in(c.version.value, c.station_visible ? kVisible : kHidden, c.session);
    s.missing_functions = c.missing;
    s.faults.insert(s.faults.end(), c.faults.begin(), c.faults.end());
    emu::Outcome o = emu_test::run(s);
    expect_end(o, c.box_shown);
    // The station asked about is the process's own, and the session that of
    // its own id (the model holds the program to both); what the row's
    // Windows cannot answer is not asked.
    cases::expect_questions_asked(c, o);
}

INSTANTIATE_TEST_SUITE_P(Table, Audience,
                         testing::ValuesIn(cases::for_harness(cases::audience(), "emu")),
                         emu_test::row_name<cases::Audience>);

// Without the box the run goes straight on to its end: from the last call
// that asked whether anyone can see it, only the run-time's own giving back
// and ExitProcess follow.
TEST(Audience, WithoutTheBoxTheRunEndsAtOnce) {
    for (const auto& [station_flags, session] : {std::pair{kHidden, 1u}, std::pair{kVisible, 0u}}) {
        SCOPED_TRACE(station_flags == kHidden ? "a hidden window station" : "session 0");
        emu::Outcome o =
            emu_test::run(failing_in(cases::version("Windows 7").value, station_flags, session));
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
