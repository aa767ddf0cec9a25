// Whole runs of the program, each in a child process, from its entry point
// to ExitProcess.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "expectations.h"
#include "fake_windows.h"
#include "runtime/memory.h"
#include "runtime/startup.h"
#include "runtime/text_file.h"
#include "tables.h"

namespace {

using Names = std::vector<std::string>;

using cases::test_name;

fake::Script with_argument(const std::string& arguments) {
    fake::Script s;
    s.command_line = "C:\\tools\\verline.exe " + arguments;
    return s;
}

// The report as MessageBoxA showed it, and where its address field points.
struct Shown {
    std::string text;
    uint32_t offset;
};

Shown report_of(const fake::Outcome& o) {
    auto boxes = o.named("MessageBoxA");
    EXPECT_EQ(boxes.size(), 1u);
    if (boxes.empty()) return {};
    const fake::Call& box = boxes[0];
    EXPECT_EQ(box.args[0], 0u) << "no owner window";
    EXPECT_EQ(box.args[1], 0u) << "type MB_OK";
    size_t bar = box.text.find('|');
    EXPECT_EQ(box.text.substr(bar + 1), "Error");
    std::string text = box.text.substr(0, bar);
    EXPECT_EQ(text.size(), 29u);
    return {text, static_cast<uint32_t>(std::stoul(text.substr(21, 8), nullptr, 16))};
}

// The program's code at an offset shown in the report.
const unsigned char* code_at(uint32_t offset) {
    return reinterpret_cast<const unsigned char*>(&verline::program_main) +
           static_cast<int32_t>(offset);
}

// True when the offset is the return address of a direct call of `target`.
bool follows_call_of(uint32_t offset, const void* target) {
    const unsigned char* after = code_at(offset);
    if (after[-5] != 0xE8) return false;  // call rel32
    int32_t displacement;
    std::memcpy(&displacement, after - 4, 4);
    return after + displacement == target;
}

const void* io_check_code() { return reinterpret_cast<const void*>(&verline::io_check); }

// The names of the calls a run made before its exit path loaded the user
// interface library for the report.
std::multiset<std::string> main_routine_calls(const fake::Outcome& o) {
    std::multiset<std::string> names;
    for (const fake::Call& call : o.calls) {
        if (call.name == "LoadLibraryA" && call.text == "user32.dll") break;
        names.insert(call.name);
    }
    return names;
}

TEST(Program, WritesTheLineAndMakesExactlyTheseCalls) {
    fake::Outcome o = run_program(with_argument("out.txt"));
    ASSERT_EQ(o.failure, "");
    EXPECT_EQ(o.exit_code, 0u);
    EXPECT_EQ(o.files["out.txt"], "6.1\r\n");
    EXPECT_EQ(o.names(), cases::calls_of("a normal run"));

    // Argument 1 is compared with the Unicode command line before the open.
    EXPECT_EQ(o.named("LoadLibraryA")[0].text, "kernel32.dll");
    EXPECT_EQ(o.named("GetProcAddress")[0].text, "GetCommandLineW");
    EXPECT_EQ(o.named("GetProcAddress")[1].text, "MultiByteToWideChar");
    fake::Call to_unicode = o.named("MultiByteToWideChar")[0];
    EXPECT_EQ(to_unicode.text, "out.txt");
    // The ANSI code page, no flags, the text's own length, room for 256 units.
    EXPECT_EQ(to_unicode.args, (std::vector<uint64_t>{0, 0, 7, 256}));

    fake::Call create = o.named("CreateFileA")[0];
    EXPECT_EQ(create.text, "out.txt");
    EXPECT_EQ(create.args, (std::vector<uint64_t>{0x40000000, 1, 0, 2, 0x80, 0}));
    fake::Call write = o.named("WriteFile")[0];
    EXPECT_EQ(write.text, "6.1\r\n");
    EXPECT_EQ(write.args[1], 5u);
    EXPECT_NE(write.args[2], 0u) << "a place for the count written";
    EXPECT_EQ(write.args[3], 0u) << "no overlapped structure";
    EXPECT_EQ(o.named("CloseHandle")[0].args[0], write.args[0]);
    // The handler is installed first and the earlier one put back last.
    EXPECT_NE(o.calls.front().args[0], 0u);
    EXPECT_EQ(o.named("SetUnhandledExceptionFilter")[1].args[0], 0u);
}

TEST(Program, EmptiesAnExistingFileAndIgnoresTheLeftOverLastError) {
    fake::Script s = with_argument("out.txt");
    s.files["out.txt"] = std::string(1000, 'o');
    fake::Outcome o = run_program(s);
    EXPECT_EQ(o.exit_code, 0u);
    EXPECT_EQ(o.files["out.txt"], "6.1\r\n");
    // CreateFileA left 183 (already exists) behind; nothing asks for it.
    EXPECT_TRUE(o.named("GetLastError").empty());
}

TEST(Program, UsesArgumentOneAloneWithItsBlanksAndWithoutQuotes) {
    fake::Outcome o = run_program(with_argument("\"C:\\My Files\\v.txt\" second \"\" third"));
    EXPECT_EQ(o.exit_code, 0u);
    ASSERT_EQ(o.named("CreateFileA").size(), 1u);
    EXPECT_EQ(o.named("CreateFileA")[0].text, "C:\\My Files\\v.txt");
}

TEST(Program, WithoutAnArgumentTouchesNothing) {
    for (const char* rest : {"", "   ", "\"\"", "\t\"\" \"\" ", "\"", " \"\" \""}) {
        SCOPED_TRACE(rest);
        fake::Outcome o = run_program(with_argument(rest));
        ASSERT_EQ(o.failure, "");
        EXPECT_EQ(o.exit_code, 0u);
        // The Unicode line is asked whether the ANSI copy lost an argument.
        EXPECT_EQ(o.names(), cases::calls_of("no argument"));
        ASSERT_EQ(o.named("GetProcAddress").size(), 1u);
        EXPECT_EQ(o.named("GetProcAddress")[0].text, "GetCommandLineW");
        EXPECT_TRUE(o.files.empty());
    }
}

class VersionTest : public testing::TestWithParam<cases::Version> {};

TEST_P(VersionTest, WritesMajorFullStopMinorCrLf) {
    fake::Script s = with_argument("v.txt");
    s.version = GetParam().value;
    fake::Outcome o = run_program(s);
    EXPECT_EQ(o.exit_code, 0u);
    EXPECT_EQ(o.files["v.txt"], GetParam().line);
    EXPECT_EQ(o.named("GetVersion").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, VersionTest,
                         testing::ValuesIn(cases::for_harness(cases::versions(), "unit")),
                         [](const testing::TestParamInfo<cases::Version>& info) {
                             return test_name(info.param.what);
                         });

// A run whose command line is verline.exe and `arguments`, with out.txt
// holding "old" before it, made to fail as a row of failures.json says.
fake::Script failing_as(const cases::Failure& f) {
    fake::Script s = with_argument(f.arguments);
    if (f.unicode_arguments)
        s.unicode_command_line = u"C:\\tools\\verline.exe " + *f.unicode_arguments;
    s.files["out.txt"] = "old";
    for (const auto& [name, type] : f.devices)
        s.devices[name] = type == "pipe" ? FILE_TYPE_PIPE : FILE_TYPE_CHAR;
    s.faults = f.faults;
    return s;
}

// The offset that the report shows for a place where an error is detected:
// "open", "line" or "close" (the three I/O checks) or "memory", from the
// first row that fails there. Each row finds them for itself, as it may run
// alone.
uint32_t check_offset(const std::string& check) {
    static std::map<std::string, uint32_t> found;
    if (found.count(check) != 0) return found[check];
    for (const cases::Failure& f : cases::failures())
        if (f.check == check) return found[check] = report_of(run_program(failing_as(f))).offset;
    ADD_FAILURE() << "no row of failures.json fails at " << check;
    return 0;
}

class FailureTest : public testing::TestWithParam<cases::Failure> {};

TEST_P(FailureTest, EndsWithTheReportAndTheErrorNumber) {
    const cases::Failure& f = GetParam();
    fake::Outcome o = run_program(failing_as(f));
    ASSERT_EQ(o.failure, "");
    EXPECT_EQ(o.exit_code, f.exit_code);
    EXPECT_EQ(o.named("ExitProcess").size(), 1u);

    Shown shown = report_of(o);
    EXPECT_EQ(shown.text.substr(0, 21), f.report);
    const void* detector =
        f.check == "memory" ? reinterpret_cast<const void*>(&verline::memory_get) : io_check_code();
    EXPECT_TRUE(follows_call_of(shown.offset, detector))
        << "offset " << std::hex << shown.offset << " is not just after a call of the "
        << (f.check == "memory" ? "memory request" : "I/O check");
    // Each place has an offset of its own, the same whichever failure reaches it.
    EXPECT_EQ(shown.offset, check_offset(f.check));
    for (const char* other : {"open", "line", "close", "memory"})
        if (other != f.check) EXPECT_NE(check_offset(other), shown.offset) << other;

    // The report comes before the run-time gives back what it holds (a heap
    // that was never made is not destroyed), and the main routine's own
    // clean-up does not run.
    if (cases::fault_for(f.faults, "HeapCreate", 0) == nullptr) {
        EXPECT_LT(o.index_of("MessageBoxA"), o.index_of("HeapDestroy"));
    } else {
        EXPECT_EQ(o.index_of("HeapDestroy"), -1);
    }
    EXPECT_TRUE(o.named("HeapFree").empty());
    EXPECT_EQ(o.names().back(), "ExitProcess");
    // What each failure leaves behind.
    cases::expect_left_behind(f, o);
    if (f.device_output) {
        EXPECT_EQ(o.device_output, *f.device_output);
    }
    for (const fake::Call& close : o.named("CloseHandle"))
        EXPECT_EQ(close.args[0], 0xF11Eu) << "the handle that CreateFileA gave";
    if (f.check == "memory") {
        // The main routine stopped before it asked for the version (the
        // exit path asks, to tell whether anyone can see the report).
        EXPECT_EQ(main_routine_calls(o).count("GetVersion"), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FailureTest,
                         testing::ValuesIn(cases::for_harness(cases::failures(), "unit")),
                         [](const testing::TestParamInfo<cases::Failure>& info) {
                             return test_name(info.param.what);
                         });

TEST(Program, ACharacterDeviceGetsTheLineAtTheLineEnd) {
    fake::Outcome o = run_program(with_argument("NUL"));
    EXPECT_EQ(o.exit_code, 0u);
    EXPECT_EQ(o.device_output, "6.1\r\n");
    EXPECT_EQ(o.names(), cases::calls_of("a normal run"));
}

TEST(Program, ADiskFileOrAPipeGetsTheLineInOneWriteAtTheClose) {
    for (DWORD type : {FILE_TYPE_DISK, FILE_TYPE_PIPE, DWORD{7}}) {
        SCOPED_TRACE(type);
        fake::Script s = with_argument("out.txt");
        s.file_type = type;
        fake::Outcome o = run_program(s);
        EXPECT_EQ(o.exit_code, 0u);
        ASSERT_EQ(o.named("WriteFile").size(), 1u);
        EXPECT_EQ(o.named("WriteFile")[0].text, "6.1\r\n");
        EXPECT_EQ(o.index_of("WriteFile") + 1, o.index_of("CloseHandle"));
    }
}

TEST(Program, AnArgumentThatFillsItsSpaceExactlyIsUsedWhole) {
    std::string name(256, 'n');
    fake::Outcome o = run_program(with_argument(name + " " + std::string(9000, 'z')));
    EXPECT_EQ(o.exit_code, 0u);
    EXPECT_EQ(o.named("CreateFileA").at(0).text, name);
}

// The names of the libraries a run loaded, in order.
Names libraries_loaded(const fake::Outcome& o) {
    Names names;
    for (const fake::Call& call : o.named("LoadLibraryA")) names.push_back(call.text);
    return names;
}

TEST(Program, LoadsTheUserInterfaceOnlyToShowTheReport) {
    fake::Script failing = with_argument("out.txt");
    failing.faults = {{"CreateFileA", 3}};
    fake::Outcome o = run_program(failing);
    // kernel32 for the code-page check before the open; then user32 for the
    // box, and kernel32 again to ask for the session.
    EXPECT_EQ(libraries_loaded(o), (Names{"kernel32.dll", "user32.dll", "kernel32.dll"}));
    EXPECT_EQ(o.named("GetProcAddress")[2].text, "MessageBoxA");
    EXPECT_LT(o.last_index_of("GetProcAddress"), o.index_of("MessageBoxA"));

    // A run that ends normally never loads it.
    EXPECT_EQ(libraries_loaded(run_program(with_argument("out.txt"))), Names{"kernel32.dll"});
}

TEST(Program, WithoutTheMessageBoxTheExitCodeStillTells) {
    for (bool no_library : {true, false}) {
        SCOPED_TRACE(no_library ? "no user32" : "no MessageBoxA");
        fake::Script s = with_argument("out.txt");
        s.faults = {{"CreateFileA", 5}};
        // The second library loaded: kernel32 for the code-page check, then
        // user32 for the box.
        if (no_library) s.faults.push_back({"LoadLibraryA", 126, {}, 1});
        if (!no_library) s.missing_functions = {"MessageBoxA"};
        fake::Outcome o = run_program(s);
        ASSERT_EQ(o.failure, "");
        EXPECT_EQ(o.exit_code, 5u);
        EXPECT_TRUE(o.named("MessageBoxA").empty());
        EXPECT_EQ(o.names().back(), "ExitProcess");
        EXPECT_NE(o.index_of("HeapDestroy"), -1);
    }
}

// Whether the report is shown: only where a person can see it. A box that
// nobody can see would hold the process for ever.
class AudienceTest : public testing::TestWithParam<cases::Audience> {};

TEST_P(AudienceTest, TheReportIsShownOnlyWhereSomeoneCanSeeIt) {
    const cases::Audience& c = GetParam();
    fake::Script s = with_argument("missing\\out.txt");
    s.faults = c.faults;
    s.faults.push_back({"CreateFileA", 3});
    s.version = c.version.value;
    s.window_station_flags = c.station_visible ? WSF_VISIBLE : 0;
    s.session_id = c.session;
    s.missing_functions = c.missing;
    fake::Outcome o = run_program(s);
    ASSERT_EQ(o.failure, "");
    // The same end either way: the error number, all the run-time holds
    // given back, then ExitProcess.
    EXPECT_EQ(o.exit_code, 3u);
    EXPECT_NE(o.index_of("HeapDestroy"), -1);
    EXPECT_EQ(o.names().back(), "ExitProcess");
    if (c.box_shown) {
        EXPECT_EQ(report_of(o).text.substr(0, 21), "Runtime error   3 at ");
    } else {
        EXPECT_TRUE(o.named("MessageBoxA").empty());
    }
    cases::expect_questions_asked(c, o);

    // What was asked, with what: the flags of the process's own station, and
    // the session of the process's own id.
    for (const fake::Call& call : o.named("GetUserObjectInformationA")) {
        EXPECT_EQ(call.args[1], static_cast<uint64_t>(UOI_FLAGS));
        EXPECT_EQ(call.args[2], sizeof(USEROBJECTFLAGS));
        EXPECT_NE(call.args[3], 0u) << "a place for the length needed";
    }
    for (const fake::Call& call : o.named("ProcessIdToSessionId")) {
        EXPECT_EQ(o.named("GetCurrentProcessId").size(), 1u);
        EXPECT_EQ(call.args[0], 0x1D4u) << "the process's own id";
    }
    // Nothing of this before the error: the normal path is unchanged.
    for (const char* name : {"GetProcessWindowStation", "GetUserObjectInformationA",
                             "GetCurrentProcessId", "ProcessIdToSessionId"}) {
        int at = o.index_of(name);
        if (at != -1) EXPECT_GT(at, o.index_of("CreateFileA")) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AudienceTest,
                         testing::ValuesIn(cases::for_harness(cases::audience(), "unit")),
                         [](const testing::TestParamInfo<cases::Audience>& info) {
                             return test_name(info.param.what);
                         });

// A command line as the caller wrote it (Unicode) and the ANSI copy that the
// code page's best fit made of it; GetCommandLineA gives the copy.
fake::Script with_command_lines(const std::u16string& unicode, const std::string& ansi) {
    fake::Script s;
    s.unicode_command_line = unicode;
    s.command_line = ansi;
    // A file of someone else's under every name the copy could stand for.
    for (const char* name : {"y.txt", "a", "v.txt", "Lukasz\\v.txt", "?.txt", "Pawel"})
        s.files[name] = "old";
    return s;
}

class CodePageTest : public testing::TestWithParam<cases::CodePage> {};

TEST_P(CodePageTest, OnlyTheNameTheCallerWroteIsCreated) {
    const cases::CodePage& c = GetParam();
    fake::Script s = with_command_lines(c.unicode, c.ansi);
    s.version = c.version.value;
    fake::Outcome o = run_program(s);
    ASSERT_EQ(o.failure, "");
    EXPECT_EQ(o.exit_code, c.exit_code);
    if ((c.version.value & 0x80000000u) != 0) {
        // The command line of Windows 95, 98 and ME is ANSI to begin with:
        // nothing is compared.
        EXPECT_TRUE(o.named("LoadLibraryA").empty());
        EXPECT_TRUE(o.named("GetCommandLineW").empty());
    }
    if (c.file) {
        ASSERT_EQ(o.named("CreateFileA").size(), 1u);
        EXPECT_EQ(o.named("CreateFileA")[0].text, *c.file);
        EXPECT_EQ(o.files[*c.file], c.version.line);
        return;
    }
    EXPECT_TRUE(o.named("CreateFileA").empty());
    EXPECT_EQ(o.files, s.files) << "no file created or changed";
    if (c.exit_code == 0) {
        EXPECT_TRUE(o.named("MessageBoxA").empty());
        EXPECT_TRUE(o.named("HeapAlloc").empty()) << "no argument taken";
        return;
    }
    Shown shown = report_of(o);
    EXPECT_EQ(shown.text.substr(0, 21), "Runtime error1113 at ");
    // Reported where a failed create is: at the check after the open.
    fake::Script missing_folder = with_argument("out.txt");
    missing_folder.faults = {{"CreateFileA", 3}};
    EXPECT_EQ(shown.offset, report_of(run_program(missing_folder)).offset);
}

INSTANTIATE_TEST_SUITE_P(Table, CodePageTest,
                         testing::ValuesIn(cases::for_harness(cases::code_page(), "unit")),
                         [](const testing::TestParamInfo<cases::CodePage>& info) {
                             return test_name(info.param.what);
                         });

TEST(Program, ALostArgumentIsNotSoughtWithoutGetCommandLineW) {
    // The ANSI copy has no argument, the command line the caller wrote has one.
    fake::Script s =
        with_command_lines(u"\"C:\\a\uFF02b\\v.exe\" v.txt", "\"C:\\a\"b\\v.exe\" v.txt");
    s.missing_functions = {"GetCommandLineW"};
    fake::Outcome o = run_program(s);
    ASSERT_EQ(o.failure, "");
    EXPECT_EQ(o.exit_code, 0u);
    EXPECT_TRUE(o.named("GetCommandLineW").empty());
    EXPECT_TRUE(o.named("HeapAlloc").empty()) << "no argument taken";
    EXPECT_EQ(o.files, s.files);
}

TEST(Program, ANameThatCannotBeCheckedIsNotUsed) {
    for (int refusal = 0; refusal < 3; ++refusal) {
        SCOPED_TRACE(refusal);
        fake::Script s = with_argument("out.txt");
        if (refusal == 0) s.missing_functions = {"GetCommandLineW"};
        if (refusal == 1) s.missing_functions = {"MultiByteToWideChar"};
        if (refusal == 2) s.faults = {{"MultiByteToWideChar", 87}};
        fake::Outcome o = run_program(s);
        ASSERT_EQ(o.failure, "");
        EXPECT_EQ(o.exit_code, 1113u);
        EXPECT_TRUE(o.named("CreateFileA").empty());
        EXPECT_TRUE(o.files.empty());
    }
}

TEST(Program, AnOverLongNameIsRefusedForItsLengthWithoutTheCheck) {
    std::string name(257, 'n');
    fake::Script s = with_argument(name);
    s.unicode_command_line = u"C:\\tools\\verline.exe \u0141" + std::u16string(256, u'n');
    fake::Outcome o = run_program(s);
    EXPECT_EQ(o.exit_code, 206u);
    EXPECT_EQ(main_routine_calls(o).count("LoadLibraryA"), 0u) << "the check is not made";
    EXPECT_TRUE(o.named("CreateFileA").empty());
}

class ExceptionTest : public testing::TestWithParam<cases::Exception> {};

TEST_P(ExceptionTest, RunsThePendingCleanUpThenReportsTheFaultingAddress) {
    fake::Script s = with_argument("out.txt");
    s.exception_in_get_version = GetParam().code;
    s.exception_offset = 0x00001234;
    fake::Outcome o = run_program(s);
    ASSERT_EQ(o.failure, "");
    EXPECT_EQ(o.exit_code, GetParam().error_number);
    Shown shown = report_of(o);
    char expected[32];
    std::snprintf(expected, sizeof expected, "Runtime error %3u at 00001234",
                  GetParam().error_number);
    EXPECT_EQ(shown.text, expected);
    // The release of the argument text ran before the report; the file was
    // neither written nor closed.
    ASSERT_EQ(o.named("HeapFree").size(), 1u);
    EXPECT_EQ(o.named("HeapFree")[0].args[2], o.named("HeapAlloc").at(0).args[3]);
    EXPECT_LT(o.index_of("HeapFree"), o.index_of("MessageBoxA"));
    EXPECT_TRUE(o.named("WriteFile").empty());
    EXPECT_TRUE(o.named("CloseHandle").empty());
    EXPECT_EQ(o.names().back(), "ExitProcess");
    EXPECT_LT(o.index_of("MessageBoxA"), o.index_of("HeapDestroy"));
}

INSTANTIATE_TEST_SUITE_P(Table, ExceptionTest,
                         testing::ValuesIn(cases::for_harness(cases::exceptions(), "unit")),
                         [](const testing::TestParamInfo<cases::Exception>& info) {
                             return test_name(info.param.what);
                         });

}  // namespace
