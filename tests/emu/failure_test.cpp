// Every way the output file and the memory manager can fail
// (tests/cases/failures.json), run in the shipped program's own bytes: the
// error number, the report and where its address field points, and what each
// failure leaves behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>

#include "emu_support.h"
#include "expectations.h"

namespace {

using emu_test::report_of;

// Where a run-time error is detected, as the rows name it: one of the three
// I/O checks ("open", "line", "close") or the memory request ("memory").
const char* const kPoints[] = {"open", "line", "close", "memory"};

// The first row that fails at a point.
const cases::Failure& first_row_at(const std::string& point) {
    for (const cases::Failure& f : cases::failures())
        if (f.check == point) return f;
    throw std::runtime_error("no row of failures.json fails at " + point);
}

// The code offset that the report shows for a point, from that row's run.
uint32_t offset_of(const std::string& point) {
    static std::map<std::string, uint32_t> found;
    auto known = found.find(point);
    if (known != found.end()) return known->second;
    emu::Outcome o = emu_test::run(emu_test::failing_as(first_row_at(point)));
    EXPECT_EQ(o.failure, "") << point;
    return found[point] = report_of(o).offset;
}

// Each point shows its own offset, which lies just after a call instruction
// in the code that ran; the three I/O checks call one routine.
TEST(ErrorAddress, EachPointIsJustAfterACallOfItsOwnThatRan) {
    std::set<uint32_t> offsets;
    std::set<uint32_t> check_routines;
    for (const std::string point : kPoints) {
        SCOPED_TRACE(point);
        emu::Outcome o = emu_test::run(emu_test::failing_as(first_row_at(point)));
        ASSERT_EQ(o.failure, "");
        uint32_t offset = report_of(o).offset;
        EXPECT_TRUE(offsets.insert(offset).second) << "the same offset as another point";
        EXPECT_LT(offset, emu_test::shipped().headers.size_of_code) << "outside the code";
        auto call = emu_test::call_before(offset);
        ASSERT_TRUE(call.has_value())
            << std::hex << "no call instruction ends at offset " << offset;
        EXPECT_TRUE(o.ran(call->rva)) << "the call before the offset did not run";
        if (point != "memory" && call->direct_target) check_routines.insert(*call->direct_target);
    }
    EXPECT_LE(check_routines.size(), 1u) << "the three checks call different routines";
}

class FailureTable : public testing::TestWithParam<cases::Failure> {};

TEST_P(FailureTable, EndsWithTheReportAndTheErrorNumberAsExitCode) {
    const cases::Failure& f = GetParam();
    emu::Outcome o = emu_test::run(emu_test::failing_as(f));
    ASSERT_EQ(o.failure, "");
    EXPECT_EQ(o.exit_code, f.exit_code);

    emu_test::Report report = report_of(o);
    char address[9];
    std::snprintf(address, sizeof address, "%08X", offset_of(f.check));
    EXPECT_EQ(report.text, f.report + address) << "the report of " << f.check;

    // The report comes before the run-time gives back what it holds, the
    // main routine's own clean-up does not run, and ExitProcess ends it all.
    EXPECT_TRUE(o.named("HeapFree").empty());
    if (o.index_of("HeapDestroy") >= 0) {
        EXPECT_LT(o.index_of("MessageBoxA"), o.index_of("HeapDestroy"));
    }
    EXPECT_LT(o.index_of("MessageBoxA"), o.last_index_of("SetUnhandledExceptionFilter"));
    EXPECT_EQ(o.names().back(), "ExitProcess");
    EXPECT_EQ(o.heaps_at_exit, 0);
    EXPECT_EQ(o.filter_at_exit, 0u);

    // What each failure leaves behind.
    cases::expect_left_behind(f, o);
    if (f.open_at_exit) {
        EXPECT_EQ(o.open_handles, *f.open_at_exit);
    }
    if (f.device_output) {
        std::string received;
        for (const auto& [device, bytes] : o.device_output) received += bytes;
        EXPECT_EQ(received, *f.device_output);
    }
    for (const emu::Call& close : o.named("CloseHandle"))
        EXPECT_EQ(close.args[0], o.named("CreateFileA").at(0).result)
            << "the handle that CreateFileA gave";
}

INSTANTIATE_TEST_SUITE_P(Table, FailureTable,
                         testing::ValuesIn(cases::for_harness(cases::failures(), "emu")),
                         emu_test::row_name<cases::Failure>);

}  // namespace
