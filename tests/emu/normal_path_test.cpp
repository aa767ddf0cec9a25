// The shipped program's own bytes on its normal path: the calls it makes,
// the file it leaves, and what it gives back before it exits.
#include <gtest/gtest.h>

#include "emu_support.h"

namespace {

using emu_test::run;
using emu_test::with_arguments;

constexpr uint32_t kGenericWrite = 0x40000000;
constexpr uint32_t kFileShareRead = 1;
constexpr uint32_t kCreateAlways = 2;
constexpr uint32_t kFileAttributeNormal = 0x80;

TEST(NormalPath, WritesTheLineWithTheseCallsAndTheseArguments) {
    emu::Outcome o = run(with_arguments("out.txt"));
    ASSERT_EQ(o.failure, "");
    EXPECT_EQ(o.exit_code, 0u);
    EXPECT_EQ(o.files, (std::map<std::string, std::string>{{"out.txt", "6.1\r\n"}}));
    EXPECT_EQ(o.names(), cases::calls_of("a normal run"));

    emu::Call create = o.named("CreateFileA").at(0);
    EXPECT_EQ(create.text, "out.txt");
    EXPECT_EQ(create.args[1], kGenericWrite);
    EXPECT_EQ(create.args[2], kFileShareRead);
    EXPECT_EQ(create.args[3], 0u) << "no security attributes";
    EXPECT_EQ(create.args[4], kCreateAlways);
    EXPECT_EQ(create.args[5], kFileAttributeNormal);
    EXPECT_EQ(create.args[6], 0u) << "no template file";
    uint32_t handle = create.result;
    EXPECT_EQ(o.named("GetFileType").at(0).args[0], handle);

    // The whole line goes out in one write, during the close.
    emu::Call write = o.named("WriteFile").at(0);
    EXPECT_EQ(write.args[0], handle);
    EXPECT_EQ(write.text, "6.1\r\n");
    EXPECT_EQ(write.args[2], 5u);
    EXPECT_NE(write.args[3], 0u) << "a place for the count written";
    EXPECT_EQ(write.args[4], 0u) << "no overlapped structure";
    EXPECT_EQ(o.named("CloseHandle").at(0).args[0], handle);
    EXPECT_EQ(o.named("ExitProcess").at(0).args[0], 0u);
    EXPECT_TRUE(o.open_handles.empty());
    EXPECT_TRUE(o.exceptions.empty());
}

// The handler goes in before the program's first own call, and the exit
// path gives back the heap and the handler that was there before.
TEST(NormalPath, InstallsItsHandlerFirstAndGivesBackWhatItHolds) {
    emu::Script script = with_arguments("out.txt");
    script.previous_filter = 0x7FF00FC0;
    emu::Outcome o = run(script);
    ASSERT_EQ(o.failure, "");
    ASSERT_FALSE(o.calls.empty());
    EXPECT_EQ(o.calls.front().name, "SetUnhandledExceptionFilter");
    uint32_t filter = o.calls.front().args[0];
    EXPECT_GE(filter, o.code_start);
    EXPECT_LT(filter, o.image_base + emu_test::shipped().headers.size_of_image);
    EXPECT_EQ(o.heaps_at_exit, 0);
    EXPECT_EQ(o.filter_at_exit, 0x7FF00FC0u);
    EXPECT_LT(o.last_index_of("HeapDestroy"), o.index_of("ExitProcess"));
    // The argument text goes back before the heap does.
    ASSERT_EQ(o.named("HeapFree").size(), 1u);
    EXPECT_EQ(o.named("HeapFree")[0].args[2], o.named("HeapAlloc").at(0).result);
    EXPECT_LT(o.index_of("HeapFree"), o.index_of("HeapDestroy"));
    EXPECT_LT(o.index_of("CloseHandle"), o.index_of("HeapFree"));
}

// CREATE_ALWAYS over an existing file succeeds and leaves
// ERROR_ALREADY_EXISTS behind, which nothing may take for a failure.
TEST(NormalPath, EmptiesAnExistingFileAndIgnoresTheCodeTheOpenLeavesBehind) {
    emu::Script script = with_arguments("out.txt");
    script.files["out.txt"] = std::string(1000, 'o');
    script.files["other.txt"] = "untouched";
    emu::Outcome o = run(script);
    ASSERT_EQ(o.failure, "");
    EXPECT_EQ(o.exit_code, 0u);
    EXPECT_EQ(o.files["out.txt"], "6.1\r\n");
    EXPECT_EQ(o.files["other.txt"], "untouched");
    EXPECT_TRUE(o.named("GetLastError").empty());
}

// A character device gets the whole line in one write at the line end, and
// the close writes nothing more; a pipe, like a disk file, gets it at the close.
TEST(NormalPath, DevicesAndPipesGetTheLineInOneWrite) {
    struct Case {
        const char* name;
        uint32_t type;
    };
    for (Case c : {Case{"NUL", emu::kFileTypeChar}, Case{"COM1", emu::kFileTypeChar},
                   Case{"\\\\.\\pipe\\versions", emu::kFileTypePipe}}) {
        SCOPED_TRACE(c.name);
        emu::Script script = with_arguments(c.name);
        script.devices[c.name] = c.type;
        emu::Outcome o = run(script);
        ASSERT_EQ(o.failure, "");
        EXPECT_EQ(o.exit_code, 0u);
        EXPECT_EQ(o.device_output[c.name], "6.1\r\n");
        EXPECT_EQ(o.named("WriteFile").size(), 1u);
        EXPECT_EQ(o.named("CloseHandle").size(), 1u);
        EXPECT_TRUE(o.files.empty());
    }
}

}  // namespace
