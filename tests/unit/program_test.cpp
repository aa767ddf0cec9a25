// Whole runs of the program, each in a child process, from its entry point
// to ExitProcess.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fake_windows.h"
#include "runtime/memory.h"
#include "runtime/startup.h"
#include "runtime/text_file.h"

namespace {

using Names = std::vector<std::string>;

// A test name from a row's description.
std::string test_name(const std::string& what) {
    std::string name;
    for (char c : what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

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

// Every call of a normal run on the Windows NT family, in order.
const Names kNormalRun = {"SetUnhandledExceptionFilter", "GetCommandLineA", "HeapCreate",
                          "HeapAlloc", "GetCommandLineA", "GetVersion",
                          // the check that argument 1 came through the code page unchanged
                          "LoadLibraryA", "GetProcAddress", "GetProcAddress", "GetCommandLineW",
                          "MultiByteToWideChar", "CreateFileA", "GetFileType", "WriteFile",
                          "CloseHandle", "HeapFree", "HeapDestroy", "SetUnhandledExceptionFilter",
                          "ExitProcess"};

TEST(Program, WritesTheLineAndMakesExactlyTheseCalls) {
    fake::Outcome o = run_program(with_argument("out.txt"));
    ASSERT_EQ(o.failure, "");
    EXPECT_EQ(o.exit_code, 0u);
    EXPECT_EQ(o.files["out.txt"], "6.1\r\n");
    EXPECT_EQ(o.names(), kNormalRun);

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
        EXPECT_EQ(o.names(), (Names{"SetUnhandledExceptionFilter", "GetCommandLineA", "GetVersion",
                                    "LoadLibraryA", "GetProcAddress", "GetCommandLineW",
                                    "SetUnhandledExceptionFilter", "ExitProcess"}));
        ASSERT_EQ(o.named("GetProcAddress").size(), 1u);
        EXPECT_EQ(o.named("GetProcAddress")[0].text, "GetCommandLineW");
        EXPECT_TRUE(o.files.empty());
    }
}

struct Version {
    DWORD value;
    std::string line;
};

void PrintTo(const Version& v, std::ostream* out) { *out << std::hex << v.value; }

class VersionTest : public testing::TestWithParam<Version> {};

TEST_P(VersionTest, WritesMajorFullStopMinorCrLf) {
    fake::Script s = with_argument("v.txt");
    s.version = GetParam().value;
    fake::Outcome o = run_program(s);
    EXPECT_EQ(o.exit_code, 0u);
    EXPECT_EQ(o.files["v.txt"], GetParam().line);
    EXPECT_EQ(o.named("GetVersion").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Values, VersionTest,
    testing::Values(Version{0x00000004, "4.0\r\n"}, Version{0x00000A04, "4.10\r\n"},
                    Version{0x00005A04, "4.90\r\n"}, Version{0x00000206, "6.2\r\n"},
                    Version{0x0000FFFF, "255.255\r\n"}, Version{0x00000000, "0.0\r\n"},
                    Version{0xC0000A04, "4.10\r\n"}, Version{0x80000004, "4.0\r\n"},
                    Version{0x23F00206, "6.2\r\n"}, Version{0x0ECE0205, "5.2\r\n"}));

// Every way the output file can fail, with what each leaves behind.
struct Failure {
    const char* what;
    std::function<void(fake::Script&)> arrange;
    uint32_t exit_code;
    int check;  // which I/O check ends the run: 1 after the open, 2 after the line, 3 after the
                // close
    std::function<void(const fake::Outcome&)> verify;
};

void PrintTo(const Failure& f, std::ostream* out) { *out << f.what; }

class FailureTest : public testing::TestWithParam<Failure> {};

// The offset that the report shows for I/O check 1, 2 or 3, from a run that
// fails there. Each row finds them for itself, as it may run alone.
uint32_t check_offset(int check) {
    static uint32_t found[4];
    if (found[check] != 0) return found[check];
    fake::Script s = with_argument("out.txt");
    if (check == 1) s.create_error = 3;
    if (check == 2) {
        s.file_type = FILE_TYPE_CHAR;
        s.write_error = 31;
    }
    if (check == 3) s.write_error = 112;
    return found[check] = report_of(run_program(s)).offset;
}

TEST_P(FailureTest, EndsWithTheReportAndTheErrorNumber) {
    const Failure& f = GetParam();
    fake::Script s = with_argument("out.txt");
    s.files["out.txt"] = "old";
    f.arrange(s);
    fake::Outcome o = run_program(s);
    ASSERT_EQ(o.failure, "");
    EXPECT_EQ(o.exit_code, f.exit_code);
    EXPECT_EQ(o.named("ExitProcess").size(), 1u);

    Shown shown = report_of(o);
    if (f.exit_code < 1000) {  // longer numbers are checked by their rows
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "Runtime error %3u at ", f.exit_code);
        EXPECT_EQ(shown.text.substr(0, 21), prefix);
    }
    EXPECT_TRUE(follows_call_of(shown.offset, io_check_code()))
        << "offset " << std::hex << shown.offset << " is not just after a call of the I/O check";
    // Each check has an offset of its own, the same whichever failure reaches it.
    EXPECT_EQ(shown.offset, check_offset(f.check));
    for (int other = 1; other <= 3; ++other)
        if (other != f.check) EXPECT_NE(check_offset(other), shown.offset) << "check " << other;

    // The report comes before the run-time gives back what it holds, and the
    // main routine's own clean-up does not run.
    EXPECT_LT(o.index_of("MessageBoxA"), o.index_of("HeapDestroy"));
    EXPECT_TRUE(o.named("HeapFree").empty());
    EXPECT_EQ(o.names().back(), "ExitProcess");
    f.verify(o);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailureTest,
    testing::Values(
        Failure{"path not found", [](fake::Script& s) { s.create_error = 3; }, 3, 1,
                [](const fake::Outcome& o) {
                    EXPECT_EQ(o.files.at("out.txt"), "old");
                    EXPECT_TRUE(o.named("GetFileType").empty());
                    EXPECT_TRUE(o.named("WriteFile").empty());
                    EXPECT_EQ(report_of(o).text.substr(0, 21), "Runtime error   3 at ");
                }},
        Failure{"access denied", [](fake::Script& s) { s.create_error = 5; }, 5, 1,
                [](const fake::Outcome& o) { EXPECT_EQ(o.files.at("out.txt"), "old"); }},
        Failure{"sharing violation", [](fake::Script& s) { s.create_error = 32; }, 32, 1,
                [](const fake::Outcome& o) { EXPECT_EQ(o.files.at("out.txt"), "old"); }},
        Failure{"an error number above 255 reaches the exit code whole",
                [](fake::Script& s) { s.create_error = 0x12345; }, 0x12345, 1,
                [](const fake::Outcome& o) {
                    EXPECT_EQ(report_of(o).text.substr(0, 21), "Runtime erro74565 at ");
                }},
        Failure{"unknown device type", [](fake::Script& s) { s.file_type = FILE_TYPE_UNKNOWN; },
                105, 1,
                [](const fake::Outcome& o) {
                    EXPECT_EQ(o.named("CloseHandle").size(), 1u);
                    EXPECT_TRUE(o.named("GetLastError").empty());
                    EXPECT_TRUE(o.named("WriteFile").empty());
                    EXPECT_EQ(report_of(o).text.substr(0, 21), "Runtime error 105 at ");
                }},
        Failure{"character device refuses the line",
                [](fake::Script& s) {
                    s.file_type = FILE_TYPE_CHAR;
                    s.write_error = 31;
                },
                31, 2,
                [](const fake::Outcome& o) {
                    EXPECT_EQ(o.named("WriteFile").size(), 1u);
                    EXPECT_TRUE(o.named("CloseHandle").empty());
                    EXPECT_EQ(o.device_output, "");
                }},
        Failure{"disk full during the close", [](fake::Script& s) { s.write_error = 112; }, 112, 3,
                [](const fake::Outcome& o) {
                    EXPECT_EQ(o.named("WriteFile").size(), 1u);
                    EXPECT_EQ(o.named("WriteFile")[0].text, "6.1\r\n");
                    EXPECT_TRUE(o.named("CloseHandle").empty()) << "the handle stays open";
                    EXPECT_EQ(o.files.at("out.txt"), "");
                }},
        Failure{"CloseHandle fails",
                [](fake::Script& s) {
                    s.close_result = FALSE;
                    s.close_error = 6;
                },
                6, 3,
                [](const fake::Outcome& o) {
                    EXPECT_EQ(o.files.at("out.txt"), "6.1\r\n");
                    EXPECT_EQ(o.named("CloseHandle").size(), 1u);
                }},
        Failure{"CloseHandle returns neither 0 nor 1",
                [](fake::Script& s) {
                    s.close_result = 2;
                    s.close_error = 1006;
                },
                1006, 3,
                [](const fake::Outcome& o) {
                    EXPECT_EQ(o.files.at("out.txt"), "6.1\r\n");
                    EXPECT_EQ(report_of(o).text.substr(0, 21), "Runtime error1006 at ");
                }},
        Failure{
            "argument longer than its space",
            [](fake::Script& s) { s.command_line = "verline.exe " + std::string(257, 'n') + " x"; },
            206, 1,
            [](const fake::Outcome& o) {
                EXPECT_TRUE(o.named("CreateFileA").empty());
                EXPECT_EQ(o.files.size(), 1u);
                EXPECT_EQ(o.files.at("out.txt"), "old");
            }}),
    [](const testing::TestParamInfo<Failure>& info) { return test_name(info.param.what); });

TEST(Program, ACharacterDeviceGetsTheLineAtTheLineEnd) {
    fake::Script s = with_argument("NUL");
    s.file_type = FILE_TYPE_CHAR;
    fake::Outcome o = run_program(s);
    EXPECT_EQ(o.exit_code, 0u);
    EXPECT_EQ(o.device_output, "6.1\r\n");
    EXPECT_EQ(o.names(), kNormalRun);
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

TEST(Program, RefusedMemoryIsError203BeforeAnyFileIsTouched) {
    for (bool refuse_heap : {true, false}) {
        SCOPED_TRACE(refuse_heap ? "no heap" : "no block");
        fake::Script s = with_argument("out.txt");
        if (refuse_heap)
            s.refuse_heap = true;
        else
            s.refuse_allocation = 0;
        fake::Outcome o = run_program(s);
        ASSERT_EQ(o.failure, "");
        EXPECT_EQ(o.exit_code, 203u);
        EXPECT_TRUE(o.named("CreateFileA").empty());
        // The main routine stopped before it asked for the version (the
        // exit path asks, to tell whether anyone can see the report).
        EXPECT_EQ(main_routine_calls(o).count("GetVersion"), 0u);
        EXPECT_TRUE(o.files.empty());
        Shown shown = report_of(o);
        EXPECT_EQ(shown.text.substr(0, 21), "Runtime error 203 at ");
        EXPECT_TRUE(
            follows_call_of(shown.offset, reinterpret_cast<const void*>(&verline::memory_get)));
        EXPECT_EQ(o.names().back(), "ExitProcess");
    }
}

// The names of the libraries a run loaded, in order.
Names libraries_loaded(const fake::Outcome& o) {
    Names names;
    for (const fake::Call& call : o.named("LoadLibraryA")) names.push_back(call.text);
    return names;
}

TEST(Program, LoadsTheUserInterfaceOnlyToShowTheReport) {
    fake::Script failing = with_argument("out.txt");
    failing.create_error = 3;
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
        s.create_error = 5;
        s.refuse_user32 = no_library;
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
struct AudienceCase {
    std::string what;
    DWORD version;
    DWORD window_station_flags;
    DWORD session_id;
    std::set<std::string> missing_functions;
    std::set<std::string> failing_functions;
    bool box_shown;
};

void PrintTo(const AudienceCase& c, std::ostream* out) { *out << c.what; }

class AudienceTest : public testing::TestWithParam<AudienceCase> {};

constexpr DWORD kWindows98 = 0xC0000A04;
constexpr DWORD kWindowsXp = 0x0A280105;
constexpr DWORD kWindowsVista = 0x17700006;
constexpr DWORD kWindows7 = 0x1DB10106;
constexpr DWORD kHidden = 0;  // a window station's flags without WSF_VISIBLE

TEST_P(AudienceTest, TheReportIsShownOnlyWhereSomeoneCanSeeIt) {
    const AudienceCase& c = GetParam();
    fake::Script s = with_argument("missing\\out.txt");
    s.create_error = 3;
    s.version = c.version;
    s.window_station_flags = c.window_station_flags;
    s.session_id = c.session_id;
    s.missing_functions = c.missing_functions;
    s.failing_functions = c.failing_functions;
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

    // What was asked, with what: the flags of the process's own station, and
    // the session of the process's own id.
    for (const fake::Call& call : o.named("GetUserObjectInformationA")) {
        EXPECT_EQ(call.args[1], static_cast<uint64_t>(UOI_FLAGS));
        EXPECT_EQ(call.args[2], sizeof(USEROBJECTFLAGS));
        EXPECT_NE(call.args[3], 0u) << "a place for the length needed";
    }
    // Sessions keep services apart from users only from Vista on.
    bool vista_or_later = (c.version & 0x80000000u) == 0 && (c.version & 0xFF) >= 6;
    if (!vista_or_later) {
        EXPECT_TRUE(o.named("ProcessIdToSessionId").empty());
    }
    if ((c.version & 0x80000000u) != 0) {
        EXPECT_TRUE(o.named("GetProcessWindowStation").empty()) << "nothing to ask on 9x";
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

INSTANTIATE_TEST_SUITE_P(
    Cases, AudienceTest,
    testing::Values(
        AudienceCase{"a user's desktop", kWindows7, WSF_VISIBLE, 1, {}, {}, true},
        AudienceCase{"a hidden window station", kWindows7, kHidden, 1, {}, {}, false},
        AudienceCase{"a hidden window station on XP", kWindowsXp, kHidden, 0, {}, {}, false},
        AudienceCase{"session 0 of Vista", kWindowsVista, WSF_VISIBLE, 0, {}, {}, false},
        AudienceCase{"session 0 of Windows 7", kWindows7, WSF_VISIBLE, 0, {}, {}, false},
        // Before Vista the user at the console works in session 0 too.
        AudienceCase{"session 0 of XP", kWindowsXp, WSF_VISIBLE, 0, {}, {}, true},
        AudienceCase{"Windows 98", kWindows98, WSF_VISIBLE, 0, {}, {}, true},
        // Whatever its user32 says of a station, Windows 98 has none.
        AudienceCase{
            "Windows 98 answering for a hidden station", kWindows98, kHidden, 1, {}, {}, true},
        AudienceCase{"Windows 98 without window stations",
                     kWindows98,
                     kHidden,
                     0,
                     {"GetProcessWindowStation", "GetUserObjectInformationA"},
                     {},
                     true},
        AudienceCase{"no GetProcessWindowStation",
                     kWindows7,
                     kHidden,
                     1,
                     {"GetProcessWindowStation"},
                     {},
                     true},
        AudienceCase{"no GetUserObjectInformationA",
                     kWindows7,
                     kHidden,
                     1,
                     {"GetUserObjectInformationA"},
                     {},
                     true},
        AudienceCase{"GetProcessWindowStation failing",
                     kWindows7,
                     kHidden,
                     1,
                     {},
                     {"GetProcessWindowStation"},
                     true},
        AudienceCase{"GetUserObjectInformationA failing",
                     kWindows7,
                     kHidden,
                     1,
                     {},
                     {"GetUserObjectInformationA"},
                     true},
        AudienceCase{"no ProcessIdToSessionId",
                     kWindowsVista,
                     WSF_VISIBLE,
                     0,
                     {"ProcessIdToSessionId"},
                     {},
                     true},
        AudienceCase{"no GetCurrentProcessId",
                     kWindowsVista,
                     WSF_VISIBLE,
                     0,
                     {"GetCurrentProcessId"},
                     {},
                     true},
        AudienceCase{"ProcessIdToSessionId failing",
                     kWindowsVista,
                     WSF_VISIBLE,
                     0,
                     {},
                     {"ProcessIdToSessionId"},
                     true},
        // Each check alone suffices where the other cannot be made.
        AudienceCase{"a hidden station without the session functions",
                     kWindows7,
                     kHidden,
                     1,
                     {"ProcessIdToSessionId", "GetCurrentProcessId"},
                     {},
                     false},
        AudienceCase{"session 0 without the station functions",
                     kWindows7,
                     WSF_VISIBLE,
                     0,
                     {"GetProcessWindowStation", "GetUserObjectInformationA"},
                     {},
                     false}),
    [](const testing::TestParamInfo<AudienceCase>& info) { return test_name(info.param.what); });

// A command line as the caller wrote it (Unicode) and the ANSI copy that the
// code page's best fit made of it; GetCommandLineA gives the copy.
struct CodePageCase {
    const char* what;
    std::u16string unicode;
    std::string ansi;
    const char* created;  // the file written, or nullptr when the name is refused
};

void PrintTo(const CodePageCase& c, std::ostream* out) { *out << c.what; }

fake::Script with_command_lines(const CodePageCase& c) {
    fake::Script s;
    s.unicode_command_line = c.unicode;
    s.command_line = c.ansi;
    // A file of someone else's under every name the copy could stand for.
    for (const char* name : {"y.txt", "a", "v.txt", "Lukasz\\v.txt", "?.txt", "Pawel"})
        s.files[name] = "old";
    return s;
}

class CodePageTest : public testing::TestWithParam<CodePageCase> {};

TEST_P(CodePageTest, OnlyTheNameTheCallerWroteIsCreated) {
    const CodePageCase& c = GetParam();
    fake::Script s = with_command_lines(c);
    fake::Outcome o = run_program(s);
    ASSERT_EQ(o.failure, "");
    if (c.created != nullptr) {
        EXPECT_EQ(o.exit_code, 0u);
        ASSERT_EQ(o.named("CreateFileA").size(), 1u);
        EXPECT_EQ(o.named("CreateFileA")[0].text, c.created);
        EXPECT_EQ(o.files[c.created], "6.1\r\n");
        return;
    }
    EXPECT_EQ(o.exit_code, 1113u);
    EXPECT_TRUE(o.named("CreateFileA").empty());
    EXPECT_EQ(o.files, s.files) << "no file created or changed";
    Shown shown = report_of(o);
    EXPECT_EQ(shown.text.substr(0, 21), "Runtime error1113 at ");
    // Reported where a failed create is: at the check after the open.
    fake::Script missing_folder = with_argument("out.txt");
    missing_folder.create_error = 3;
    EXPECT_EQ(shown.offset, report_of(run_program(missing_folder)).offset);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CodePageTest,
    testing::Values(
        CodePageCase{"fullwidth reverse solidus made a path separator",
                     u"v.exe out\\x\uFF3C..\uFF3Cy.txt", "v.exe out\\x\\..\\y.txt", nullptr},
        CodePageCase{"fullwidth quotation mark closed the quoted stretch",
                     u"v.exe \"a\uFF02 b.txt\"", "v.exe \"a\" b.txt\"", nullptr},
        CodePageCase{"division slash", u"v.exe \u2215v.txt", "v.exe /v.txt", nullptr},
        CodePageCase{"a letter's look-alike names another folder", u"v.exe \u0141ukasz\\v.txt",
                     "v.exe Lukasz\\v.txt", nullptr},
        CodePageCase{"a look-alike as the last character", u"v.exe Pawe\u0142", "v.exe Pawel",
                     nullptr},
        CodePageCase{"no look-alike: the default character", u"v.exe \u4E2D.txt", "v.exe ?.txt",
                     nullptr},
        CodePageCase{"ideographic space split the argument", u"v.exe v\u3000x.txt", "v.exe v x.txt",
                     nullptr},
        CodePageCase{"a fullwidth mark outside quotes", u"v.exe a\uFF02b", "v.exe a\"b", nullptr},
        CodePageCase{"a character of the code page", u"v.exe \u00E9.txt", "v.exe \xE9.txt",
                     "\xE9.txt"},
        CodePageCase{"a quoted name with blanks", u"v.exe \"My Files\\v.txt\"",
                     "v.exe \"My Files\\v.txt\"", "My Files\\v.txt"},
        CodePageCase{"the program's own path outside the code page",
                     u"\"C:\\\u0141prog\\v.exe\" v.txt", "\"C:\\Lprog\\v.exe\" v.txt", "v.txt"},
        CodePageCase{"a later argument outside the code page", u"v.exe v.txt \u0141 \uFF02 x",
                     "v.exe v.txt L \" x", "v.txt"},
        // The program's own path decides where token 0 ends.
        CodePageCase{"a fullwidth quotation mark in the program's folder hid the argument",
                     u"\"C:\\a\uFF02b\\v.exe\" v.txt", "\"C:\\a\"b\\v.exe\" v.txt", nullptr},
        CodePageCase{"an ideographic space in the program's path made an argument",
                     u"C:\\a\u3000b\\v.exe", "C:\\a b\\v.exe", nullptr}),
    [](const testing::TestParamInfo<CodePageCase>& info) { return test_name(info.param.what); });

TEST(Program, WindowsNineXWritesTheNameItsCommandLineHolds) {
    // Its command line is ANSI to begin with: nothing is compared.
    fake::Script s = with_command_lines(
        {"", u"v.exe \u0141ukasz\\v.txt", "v.exe Lukasz\\v.txt", "Lukasz\\v.txt"});
    s.version = 0xC0000A04;  // Windows 98
    fake::Outcome o = run_program(s);
    EXPECT_EQ(o.exit_code, 0u);
    EXPECT_EQ(o.files["Lukasz\\v.txt"], "4.10\r\n");
    EXPECT_TRUE(o.named("LoadLibraryA").empty());
    EXPECT_TRUE(o.named("GetCommandLineW").empty());
}

// The ANSI copy has no argument, the command line the caller wrote has one.
const CodePageCase kArgumentLost = {"", u"\"C:\\a\uFF02b\\v.exe\" v.txt",
                                    "\"C:\\a\"b\\v.exe\" v.txt", nullptr};

TEST(Program, ALostArgumentIsSoughtOnlyWhereTheSystemCanTell) {
    struct Case {
        const char* what;
        DWORD version;
        std::set<std::string> missing_functions;
    };
    for (const Case& c : {Case{"Windows 98: the command line is ANSI", 0xC0000A04, {}},
                          Case{"no GetCommandLineW", 0x1DB10106, {"GetCommandLineW"}}}) {
        SCOPED_TRACE(c.what);
        fake::Script s = with_command_lines(kArgumentLost);
        s.version = c.version;
        s.missing_functions = c.missing_functions;
        fake::Outcome o = run_program(s);
        ASSERT_EQ(o.failure, "");
        EXPECT_EQ(o.exit_code, 0u);
        EXPECT_TRUE(o.named("GetCommandLineW").empty());
        EXPECT_TRUE(o.named("HeapAlloc").empty()) << "no argument taken";
        EXPECT_EQ(o.files, s.files);
    }
}

TEST(Program, ANameThatCannotBeCheckedIsNotUsed) {
    for (int refusal = 0; refusal < 3; ++refusal) {
        SCOPED_TRACE(refusal);
        fake::Script s = with_argument("out.txt");
        if (refusal == 0) s.missing_functions = {"GetCommandLineW"};
        if (refusal == 1) s.missing_functions = {"MultiByteToWideChar"};
        if (refusal == 2) s.refuse_to_unicode = true;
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

struct Exception {
    DWORD code;
    uint32_t number;
};

void PrintTo(const Exception& e, std::ostream* out) { *out << std::hex << e.code; }

class ExceptionTest : public testing::TestWithParam<Exception> {};

TEST_P(ExceptionTest, RunsThePendingCleanUpThenReportsTheFaultingAddress) {
    fake::Script s = with_argument("out.txt");
    s.exception_in_get_version = GetParam().code;
    s.exception_offset = 0x00001234;
    fake::Outcome o = run_program(s);
    ASSERT_EQ(o.failure, "");
    EXPECT_EQ(o.exit_code, GetParam().number);
    Shown shown = report_of(o);
    char expected[32];
    std::snprintf(expected, sizeof expected, "Runtime error %3u at 00001234", GetParam().number);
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

INSTANTIATE_TEST_SUITE_P(Codes, ExceptionTest,
                         testing::Values(Exception{0xC0000094, 200}, Exception{0xC0000005, 216},
                                         Exception{0xC00000FD, 202}, Exception{0xE06D7363, 217}));

}  // namespace
