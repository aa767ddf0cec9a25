// Every way the output file and the memory manager can fail, run in the
// shipped program's own bytes: the error number, the report and where its
// address field points, and what each failure leaves behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "emu_support.h"

namespace {

using emu_test::report_of;

constexpr uint32_t kInvalidHandle = 0xFFFFFFFF;

// Where a run-time error is detected: one of the three I/O checks, or the
// memory request.
enum class Point { open_check, line_check, close_check, memory_request };

const char* name_of(Point p) {
    switch (p) {
        case Point::open_check:
            return "the check after the open";
        case Point::line_check:
            return "the check after the line";
        case Point::close_check:
            return "the check after the close";
        case Point::memory_request:
            return "the memory request";
    }
    return "";
}

// One failure that reaches each point, to find where the point lies.
emu::Script reaching(Point p) {
    emu::Script s = emu_test::with_arguments("out.txt");
    switch (p) {
        case Point::open_check:
            s.forced.push_back({"CreateFileA", kInvalidHandle, 3});
            break;
        case Point::line_check:
            s.command_line = "verline.exe NUL";
            s.forced.push_back({"WriteFile", 0, 31});
            break;
        case Point::close_check:
            s.forced.push_back({"WriteFile", 0, 112});
            break;
        case Point::memory_request:
            s.forced.push_back({"HeapAlloc", 0, 0});
            break;
    }
    return s;
}

// The code offset that the report shows for a point, from one run.
uint32_t offset_of(Point p) {
    static std::map<Point, uint32_t> found;
    auto known = found.find(p);
    if (known != found.end()) return known->second;
    emu::Outcome o = emu_test::run(reaching(p));
    EXPECT_EQ(o.failure, "") << name_of(p);
    return found[p] = report_of(o).offset;
}

// Each point shows its own offset, which lies just after a call instruction
// in the code that ran; the three I/O checks call one routine.
TEST(ErrorAddress, EachPointIsJustAfterACallOfItsOwnThatRan) {
    std::set<uint32_t> offsets;
    std::set<uint32_t> check_routines;
    for (Point p :
         {Point::open_check, Point::line_check, Point::close_check, Point::memory_request}) {
        SCOPED_TRACE(name_of(p));
        emu::Outcome o = emu_test::run(reaching(p));
        ASSERT_EQ(o.failure, "");
        uint32_t offset = report_of(o).offset;
        EXPECT_TRUE(offsets.insert(offset).second) << "the same offset as another point";
        EXPECT_LT(offset, emu_test::shipped().headers.size_of_code) << "outside the code";
        auto call = emu_test::call_before(offset);
        ASSERT_TRUE(call.has_value())
            << std::hex << "no call instruction ends at offset " << offset;
        EXPECT_TRUE(o.ran(call->rva)) << "the call before the offset did not run";
        if (p != Point::memory_request && call->direct_target)
            check_routines.insert(*call->direct_target);
    }
    EXPECT_LE(check_routines.size(), 1u) << "the three checks call different routines";
}

struct Failure {
    const char* what;
    std::function<void(emu::Script&)> arrange;
    uint32_t error_number;
    const char* before_address;  // columns 1 to 21 of the report
    Point point;
    std::function<void(const emu::Outcome&)> verify;
};

void PrintTo(const Failure& f, std::ostream* out) { *out << f.what; }

class FailureTable : public testing::TestWithParam<Failure> {};

TEST_P(FailureTable, EndsWithTheReportAndTheErrorNumberAsExitCode) {
    const Failure& f = GetParam();
    emu::Script s = emu_test::with_arguments("out.txt");
    s.files["out.txt"] = "old";
    f.arrange(s);
    emu::Outcome o = emu_test::run(s);
    ASSERT_EQ(o.failure, "");
    EXPECT_EQ(o.exit_code, f.error_number);

    emu_test::Report report = report_of(o);
    char address[9];
    std::snprintf(address, sizeof address, "%08X", offset_of(f.point));
    EXPECT_EQ(report.text, f.before_address + std::string(address))
        << "the report of " << name_of(f.point);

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
    f.verify(o);
}

const auto nothing_written = [](const emu::Outcome& o) {
    EXPECT_EQ(o.files.at("out.txt"), "old");
    EXPECT_TRUE(o.named("GetFileType").empty());
    EXPECT_TRUE(o.named("WriteFile").empty());
    EXPECT_TRUE(o.named("CloseHandle").empty());
};

const auto create_fails_with = [](uint32_t code) {
    return [code](emu::Script& s) { s.forced.push_back({"CreateFileA", kInvalidHandle, code}); };
};

INSTANTIATE_TEST_SUITE_P(
    Table, FailureTable,
    testing::Values(
        Failure{"path not found", create_fails_with(3), 3, "Runtime error   3 at ",
                Point::open_check, nothing_written},
        Failure{"access denied", create_fails_with(5), 5, "Runtime error   5 at ",
                Point::open_check, nothing_written},
        Failure{"sharing violation", create_fails_with(32), 32, "Runtime error  32 at ",
                Point::open_check, nothing_written},
        Failure{"unknown device type",
                [](emu::Script& s) {
                    s.forced.push_back({"GetFileType", 0, 0});
                },
                105, "Runtime error 105 at ", Point::open_check,
                [](const emu::Outcome& o) {
                    ASSERT_EQ(o.named("CloseHandle").size(), 1u);
                    EXPECT_EQ(o.named("CloseHandle")[0].args[0],
                              o.named("CreateFileA").at(0).result);
                    EXPECT_TRUE(o.open_handles.empty());
                    EXPECT_TRUE(o.named("GetLastError").empty());
                    EXPECT_TRUE(o.named("WriteFile").empty());
                    EXPECT_EQ(o.files.at("out.txt"), "");
                }},
        Failure{"character device refuses the line",
                [](emu::Script& s) {
                    s.command_line = "verline.exe NUL";
                    s.forced.push_back({"WriteFile", 0, 31});
                },
                31, "Runtime error  31 at ", Point::line_check,
                [](const emu::Outcome& o) {
                    ASSERT_EQ(o.named("WriteFile").size(), 1u);
                    EXPECT_EQ(o.named("WriteFile")[0].text, "6.1\r\n");
                    EXPECT_TRUE(o.named("CloseHandle").empty());
                    EXPECT_EQ(o.open_handles, std::vector<std::string>{"NUL"});
                    EXPECT_EQ(o.files.at("out.txt"), "old");
                }},
        // Only a character device gets the line at its end: a pipe gets it at
        // the close, and a pipe that nobody reads fails the write there.
        Failure{"pipe without a reader refuses the line at the close",
                [](emu::Script& s) {
                    s.command_line = "verline.exe \\\\.\\pipe\\versions";
                    s.devices["\\\\.\\pipe\\versions"] = emu::kFileTypePipe;
                    s.forced.push_back({"WriteFile", 0, 232});
                },
                232, "Runtime error 232 at ", Point::close_check,
                [](const emu::Outcome& o) {
                    ASSERT_EQ(o.named("WriteFile").size(), 1u);
                    EXPECT_EQ(o.named("WriteFile")[0].text, "6.1\r\n");
                    EXPECT_TRUE(o.named("CloseHandle").empty()) << "the handle stays open";
                    EXPECT_EQ(o.open_handles, std::vector<std::string>{"\\\\.\\pipe\\versions"});
                    EXPECT_EQ(o.files.at("out.txt"), "old");
                }},
        Failure{"disk full during the close",
                [](emu::Script& s) {
                    s.forced.push_back({"WriteFile", 0, 112});
                },
                112, "Runtime error 112 at ", Point::close_check,
                [](const emu::Outcome& o) {
                    ASSERT_EQ(o.named("WriteFile").size(), 1u);
                    EXPECT_EQ(o.named("WriteFile")[0].text, "6.1\r\n");
                    EXPECT_TRUE(o.named("CloseHandle").empty()) << "the handle stays open";
                    EXPECT_EQ(o.open_handles, std::vector<std::string>{"out.txt"});
                    EXPECT_EQ(o.files.at("out.txt"), "");
                }},
        Failure{"CloseHandle fails",
                [](emu::Script& s) {
                    s.forced.push_back({"CloseHandle", 0, 6});
                },
                6, "Runtime error   6 at ", Point::close_check,
                [](const emu::Outcome& o) {
                    EXPECT_EQ(o.files.at("out.txt"), "6.1\r\n");
                    EXPECT_EQ(o.named("CloseHandle").size(), 1u);
                }},
        Failure{"CloseHandle returns neither 0 nor 1",
                [](emu::Script& s) {
                    s.forced.push_back({"CloseHandle", 2, 1006});
                },
                1006, "Runtime error1006 at ", Point::close_check,
                [](const emu::Outcome& o) { EXPECT_EQ(o.files.at("out.txt"), "6.1\r\n"); }},
        Failure{"name longer than its space",
                [](emu::Script& s) { s.command_line = "verline.exe " + std::string(300, 'n'); },
                206, "Runtime error 206 at ", Point::open_check,
                [](const emu::Outcome& o) {
                    EXPECT_TRUE(o.named("CreateFileA").empty());
                    EXPECT_EQ(o.files.size(), 1u);
                }},
        Failure{"name changed by the code page",
                [](emu::Script& s) {
                    s.command_line = "verline.exe Lukasz\\v.txt";
                    s.unicode_command_line = u"verline.exe \u0141ukasz\\v.txt";
                },
                1113, "Runtime error1113 at ", Point::open_check,
                [](const emu::Outcome& o) {
                    EXPECT_TRUE(o.named("CreateFileA").empty());
                    EXPECT_EQ(o.files.size(), 1u);
                }},
        Failure{"no heap",
                [](emu::Script& s) {
                    s.forced.push_back({"HeapCreate", 0, 8});
                },
                203, "Runtime error 203 at ", Point::memory_request, nothing_written},
        Failure{"no block",
                [](emu::Script& s) {
                    s.forced.push_back({"HeapAlloc", 0, 0});
                },
                203, "Runtime error 203 at ", Point::memory_request,
                [](const emu::Outcome& o) {
                    EXPECT_TRUE(o.named("CreateFileA").empty());
                    EXPECT_EQ(o.files.at("out.txt"), "old");
                    EXPECT_EQ(o.named("HeapDestroy").size(), 1u);
                }}),
    [](const testing::TestParamInfo<Failure>& info) {
        return emu_test::test_name(info.param.what);
    });

}  // namespace
