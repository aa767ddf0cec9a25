// Processor exceptions delivered to the shipped program's own filter, as
// Windows delivers them: the filter runs the pending clean-up, resumes the
// program on its exit path, and the report shows where the exception arose.
#include <gtest/gtest.h>

#include <cstdio>

#include "emu_support.h"
#include "exception_dispatch.h"

namespace {

class ExceptionInGetVersion : public testing::TestWithParam<cases::Exception> {};

// GetVersion raises the exception, after the argument text was taken and
// before anything was written.
TEST_P(ExceptionInGetVersion, RunsThePendingCleanUpThenReportsWhereItArose) {
    emu::Script script = emu_test::with_arguments("out.txt");
    script.raised.push_back({"GetVersion", GetParam().code, 0});
    emu::Outcome o = emu_test::run(script);
    ASSERT_EQ(o.failure, "");
    EXPECT_EQ(o.exit_code, GetParam().error_number);
    ASSERT_EQ(o.exceptions.size(), 1u);
    EXPECT_EQ(o.exceptions[0].verdict, emu::kContinueExecution);

    char expected[40];
    std::snprintf(expected, sizeof expected, "Runtime error %3u at %08X", GetParam().error_number,
                  emu_test::code_offset(o, o.exceptions[0].address));
    EXPECT_EQ(emu_test::report_of(o).text, expected);

    // The argument text went back before the report; the file was neither
    // written nor closed.
    ASSERT_EQ(o.named("HeapFree").size(), 1u);
    EXPECT_EQ(o.named("HeapFree")[0].args[2], o.named("HeapAlloc").at(0).result);
    EXPECT_LT(o.index_of("HeapFree"), o.index_of("MessageBoxA"));
    EXPECT_LT(o.index_of("MessageBoxA"), o.index_of("HeapDestroy"));
    EXPECT_TRUE(o.named("WriteFile").empty());
    EXPECT_TRUE(o.named("CloseHandle").empty());
    EXPECT_EQ(o.files["out.txt"], "");
    EXPECT_EQ(o.names().back(), "ExitProcess");
    EXPECT_EQ(o.heaps_at_exit, 0);
    EXPECT_EQ(o.filter_at_exit, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, ExceptionInGetVersion,
                         testing::ValuesIn(cases::for_harness(cases::exceptions(), "emu")),
                         emu_test::row_name<cases::Exception>);

// A real fault in the program's own code: a command line with no zero at its
// end makes the scan read past the end of its memory.
TEST(ProcessorException, AnAccessViolationInTheProgramsOwnCodeIsError216AtThatPlace) {
    emu::Script script = emu_test::with_arguments("out.txt");
    script.command_line_terminated = false;
    emu::Outcome o = emu_test::run(script);
    ASSERT_EQ(o.failure, "");
    EXPECT_EQ(o.exit_code, 216u);
    ASSERT_EQ(o.exceptions.size(), 1u);
    EXPECT_EQ(o.exceptions[0].code, emu::kAccessViolation);
    uint32_t offset = emu_test::code_offset(o, o.exceptions[0].address);
    EXPECT_LT(offset, emu_test::shipped().headers.size_of_code) << "inside the program's code";
    char expected[40];
    std::snprintf(expected, sizeof expected, "Runtime error 216 at %08X", offset);
    EXPECT_EQ(emu_test::report_of(o).text, expected);
    EXPECT_TRUE(o.named("CreateFileA").empty());
    EXPECT_EQ(o.names().back(), "ExitProcess");
    EXPECT_EQ(o.heaps_at_exit, 0);
}

// Windows functions guard their work with exception registrations of their
// own, at the head of the thread's chain in their frames. When one of them
// faults, the program resumes on its exit path above those frames: the exit
// path's calls run with the chain the entry point found, not with a record
// in the abandoned frames below, which those calls overwrite.
TEST(ProcessorException, AfterAFaultInsideAGuardedCallTheExitPathRunsWithTheEntryPointsChain) {
    for (const char* guarded : {"GetVersion", "GetFileType", "WriteFile", "CloseHandle"}) {
        SCOPED_TRACE(guarded);
        emu::Script script = emu_test::with_arguments("out.txt");
        script.raised.push_back({guarded, emu::kAccessViolation, 0, true});
        emu::Outcome o = emu_test::run(script);
        ASSERT_EQ(o.failure, "");
        EXPECT_EQ(o.exit_code, 216u);
        ASSERT_EQ(o.exceptions.size(), 1u);
        // The entry point's first call shows the chain it found.
        uint32_t entry_chain = o.calls.at(0).exception_list;
        EXPECT_NE(o.exceptions[0].exception_list, entry_chain)
            << "the function's own registration heads the chain where the fault arises";
        // The calls of the exit path, from the resume to ExitProcess.
        ASSERT_TRUE(o.exceptions[0].resumed_after_calls.has_value());
        size_t resumed = *o.exceptions[0].resumed_after_calls;
        ASSERT_LT(resumed, o.calls.size());
        for (size_t i = resumed; i < o.calls.size(); ++i)
            EXPECT_EQ(o.calls[i].exception_list, entry_chain) << o.calls[i].name;
        EXPECT_EQ(emu_test::report_of(o).text.substr(0, 21), "Runtime error 216 at ");
        EXPECT_EQ(o.names().back(), "ExitProcess");
    }
}

// A second exception after such a fault, on the exit path, is dispatched
// through a sound chain: it reaches the filter, which leaves it to the system.
TEST(ProcessorException, ASecondExceptionAfterAFaultInsideAGuardedCallFindsASoundChain) {
    emu::Script script = emu_test::with_arguments("out.txt");
    script.raised.push_back({"GetVersion", emu::kAccessViolation, 0, true});
    script.raised.push_back({"MessageBoxA", emu::kAccessViolation});
    emu::Outcome o = emu_test::run(script);
    ASSERT_EQ(o.exceptions.size(), 2u);
    EXPECT_EQ(o.exceptions[1].exception_list, o.calls.at(0).exception_list);
    ASSERT_TRUE(o.exceptions[1].verdict.has_value()) << o.failure;
    EXPECT_NE(*o.exceptions[1].verdict, emu::kContinueExecution);
}

// An exception on the exit path itself is left to the system: the filter
// does not send the program round again.
TEST(ProcessorException, ASecondExceptionOnTheExitPathIsLeftToTheSystem) {
    emu::Script script = emu_test::with_arguments("out.txt");
    script.raised.push_back({"GetVersion", emu::kAccessViolation, 0});
    script.raised.push_back({"MessageBoxA", emu::kAccessViolation});
    emu::Outcome o = emu_test::run(script);
    ASSERT_EQ(o.exceptions.size(), 2u);
    EXPECT_EQ(o.exceptions[0].verdict, emu::kContinueExecution);
    EXPECT_NE(o.exceptions[1].verdict, emu::kContinueExecution);
    EXPECT_FALSE(o.exited);
    EXPECT_EQ(o.named("MessageBoxA").size(), 1u);
}

}  // namespace
