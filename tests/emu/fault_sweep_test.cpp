// Fault injection over the shipped program's own bytes. From each starting
// point, every Windows call that the run makes fails in turn, once with each
// code that the function can really give, and raises a processor exception
// in turn, once of each kind below; then the same over every error path that
// this opened. The calls come from what the model recorded of each run, so a
// call that the program adds is swept as soon as it makes it. Every run is
// held to invariants that hold for any call, and its exit code and report to
// what the program defines for the fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "emu_support.h"
#include "exception_dispatch.h"
#include "windows_model.h"

namespace {

using emu::Outcome;
using emu::Script;

// How the program answers a call that fails when nothing has gone wrong
// before it: the error number it then ends with. The failure of any other
// function it passes over, and the run ends as it would have. (Of the exit
// path's calls, which come after something went wrong, every failure is
// passed over.)
std::optional<uint32_t> answer_to_failure(const std::string& function, uint32_t error) {
    if (function == "CreateFileA" || function == "WriteFile" || function == "CloseHandle")
        return error;                           // the system's code, passed on unchanged
    if (function == "GetFileType") return 105;  // a device it cannot classify
    if (function == "HeapCreate" || function == "HeapAlloc") return 203;  // memory refused
    // The name cannot be checked against the Unicode command line, and is
    // refused as one that the code page changed.
    if (function == "LoadLibraryA" || function == "GetProcAddress" ||
        function == "MultiByteToWideChar")
        return 1113;
    return std::nullopt;
}

// The exceptions raised inside a call. Each arises in the function's own
// frame, under an exception registration of its own, as in a Windows
// function that guards its work.
struct ExceptionKind {
    const char* what;
    uint32_t code;
    uint32_t error_number;
    bool exhausts_stack;
    bool at_address_zero;
};

const ExceptionKind kExceptionKinds[] = {
    {"an access violation", emu::kAccessViolation, 216, false, false},
    {"an access violation at address 0", emu::kAccessViolation, 216, false, true},
    {"a stack overflow that exhausts the stack", emu::kStackOverflow, 202, true, false},
};

// A run that the sweep injects faults into, and what it knows of it. Call
// indexes count the run's calls from 0.
struct Path {
    std::string what;
    Script script;
    Outcome outcome;
    // From this call on, the run has gone wrong already: a failure there is
    // passed over.
    size_t wrong_from = SIZE_MAX;
    // From this call on, the program has recorded its run-time error: an
    // exception there is left to the system.
    size_t recorded_from = SIZE_MAX;
    // The first call that the exit path makes.
    size_t exit_path_from = SIZE_MAX;
    // The first call to inject into: those before are the same as on the
    // path this one branched from, which was swept already.
    size_t sweep_from = 0;
    // The kind of fault that opened the path, and the calls that followed
    // it: two error paths alike in these run the same code from the fault on.
    std::string continuation;
};

// Where the exit path begins, as an RVA: where the program resumes after
// the first exception that its filter takes, in any call of the normal path.
uint32_t exit_path_rva() {
    static const uint32_t rva = [] {
        Outcome normal = emu_test::run(emu_test::with_arguments("out.txt"));
        std::map<std::string, int> seen;
        for (const emu::Call& call : normal.calls) {
            Script script = emu_test::with_arguments("out.txt");
            script.raised.push_back({call.name, emu::kAccessViolation, seen[call.name]++});
            Outcome o = emu_test::run(script);
            if (!o.exceptions.empty() && o.exceptions[0].resumed_after_calls)
                return o.exceptions[0].resumed_at - o.image_base;
        }
        ADD_FAILURE() << "no exception in any call of the normal path resumed the program";
        return 0u;
    }();
    return rva;
}

size_t exit_path_start(const Outcome& o) {
    uint32_t rva = exit_path_rva();
    return o.ran(rva) ? static_cast<size_t>(o.first_run[rva]) : o.calls.size();
}

// Which call of its name each call is, counting from 0.
std::vector<int> occurrences(const Outcome& o) {
    std::map<std::string, int> seen;
    std::vector<int> found;
    for (const emu::Call& call : o.calls) found.push_back(seen[call.name]++);
    return found;
}

// The report's text for an error number and a code offset.
std::string report_text(uint32_t number, uint32_t offset) {
    std::string text = "Runtime error     at ";
    std::string digits = std::to_string(number);
    text.replace(17 - digits.size(), digits.size(), digits);
    char field[9];
    std::snprintf(field, sizeof field, "%08X", offset);
    return text + field;
}

// What a run must come to.
struct Expected {
    bool by_the_system = false;  // ended by an unhandled exception, not ExitProcess
    uint32_t exit_code = 0;
    // The report's text, if the box shows one. For a run-time error the
    // code offset is checked apart: the place of the check that found it.
    std::optional<std::string> report;
    bool report_offset_of_a_check = false;
    // A call of the exit path before the box failed: the box may be missing.
    bool report_may_be_missing = false;
    // The call of the exit path failed: what the exit path gives back may
    // still be held at the exit.
    bool may_hold_at_exit = false;
};

// The invariants, and the expected end, checked on one run.
void check_run(const Outcome& o, const Expected& e) {
    // The run ends as expected, and the harness found the calls correct.
    if (e.by_the_system) {
        EXPECT_FALSE(o.exited) << "the process would have ended at the exception";
        EXPECT_EQ(o.failure.find("; "), std::string::npos) << "more than the end: " << o.failure;
    } else {
        EXPECT_TRUE(o.exited);
        EXPECT_EQ(o.failure, "");
    }
    EXPECT_EQ(o.exit_code, e.exit_code);

    // The box: shown once with the report where there is one, else never.
    // A run that the system ends ends at the call that raised, and a box
    // whose call raised was not shown.
    std::vector<emu::Call> boxes = o.named("MessageBoxA");
    if (e.by_the_system && !o.calls.empty() && o.calls.back().name == "MessageBoxA")
        boxes.pop_back();
    if (!e.report) {
        EXPECT_TRUE(boxes.empty()) << "a box with " << boxes.at(0).text;
    } else if (!(e.report_may_be_missing && boxes.empty())) {
        ASSERT_EQ(boxes.size(), 1u) << "one box with " << *e.report;
        EXPECT_EQ(boxes[0].caption, "Error");
        EXPECT_EQ(boxes[0].args[3], 0u) << "MB_OK";
        if (!e.report_offset_of_a_check) {
            EXPECT_EQ(boxes[0].text, *e.report);
        } else {
            EXPECT_EQ(boxes[0].text.substr(0, 21), e.report->substr(0, 21));
            // Where a run-time error is detected: just after a call that ran.
            emu_test::Report report = emu_test::report_of(o);
            auto call = emu_test::call_before(report.offset);
            EXPECT_TRUE(call && o.ran(call->rva)) << "no call that ran ends at " << report.text;
        }
    }

    // Handles: each closed at most once (the model refuses one that is not
    // open), no write after a failed write, and none left open by a run that
    // succeeded.
    std::map<uint32_t, int> closes;
    std::set<uint32_t> failed_writes;
    for (const emu::Call& c : o.calls) {
        if (c.name == "CloseHandle" && c.result != 0) ++closes[c.args[0]];
        if (c.name == "WriteFile") {
            EXPECT_EQ(failed_writes.count(c.args[0]), 0u) << "a write after a failed write";
            if (c.result == 0) failed_writes.insert(c.args[0]);
        }
    }
    for (const auto& [handle, count] : closes) EXPECT_EQ(count, 1) << "handle " << handle;
    if (o.exited && o.exit_code == 0) {
        EXPECT_TRUE(o.open_handles.empty());
    }

    // The heap: created at most once and destroyed at most once; each block
    // freed at most once (a second free the model refuses); and nothing held
    // at the exit, unless the exit path's own call to give it back failed.
    int created = 0, destroyed = 0;
    std::map<uint32_t, int> frees;
    for (const emu::Call& c : o.calls) {
        if (c.name == "HeapCreate" && c.result != 0) ++created;
        if (c.name == "HeapDestroy" && c.result != 0) ++destroyed;
        if (c.name == "HeapFree" && c.result != 0) ++frees[c.args[2]];
    }
    EXPECT_LE(created, 1);
    EXPECT_LE(destroyed, created);
    for (const auto& [block, count] : frees) EXPECT_EQ(count, 1) << "block " << block;
    if (o.exited && !e.may_hold_at_exit) {
        EXPECT_EQ(o.heaps_at_exit, 0);
        EXPECT_EQ(o.filter_at_exit, 0u);
    }

    // ExitProcess: at most once, and the last call.
    int exits = 0;
    for (size_t i = 0; i < o.calls.size(); ++i) {
        if (o.calls[i].name != "ExitProcess") continue;
        ++exits;
        EXPECT_EQ(i + 1, o.calls.size()) << "a call after ExitProcess";
    }
    EXPECT_LE(exits, 1);
    // The stack pointer and the chain of registrations at each call are
    // the harness's to check: a fault there is in o.failure.
}

// The path's own report, if it showed one before call `j`.
std::optional<std::string> report_of_path(const Path& path, size_t j = SIZE_MAX) {
    int box = path.outcome.index_of("MessageBoxA");
    if (box < 0 || static_cast<size_t>(box) >= j) return std::nullopt;
    return path.outcome.calls[box].text;
}

class Sweep {
  public:
    // Injects into every call of `path`; returns the error paths it opened.
    std::vector<Path> over(const Path& path) {
        std::vector<Path> opened;
        const Outcome& s = path.outcome;
        std::vector<int> occurrence = occurrences(s);
        for (size_t j = path.sweep_from; j < s.calls.size(); ++j) {
            const std::string& name = s.calls[j].name;
            const auto& modelled = emu::WindowsModel::functions();
            auto f = std::find_if(modelled.begin(), modelled.end(),
                                  [&](const auto& function) { return name == function.name; });
            if (f == modelled.end()) {
                ADD_FAILURE() << name << " is not modelled";
                continue;
            }
            const emu::WindowsModel::Function& function = *f;
            std::optional<std::string> first_address;
            for (uint32_t error : function.failure_errors) {
                Script script = path.script;
                script.faults.push_back({name, error, function.failure_result, occurrence[j]});
                std::string what = path.what + ", then " + name + " #" +
                                   std::to_string(occurrence[j]) + " failing with " +
                                   std::to_string(error);
                SCOPED_TRACE(what);
                Outcome o = emu_test::run(script);
                ++runs_;
                bool goes_wrong = answer_of(path, j, s.calls[j], error).has_value();
                check_run(o, failure_expected(path, j, s.calls[j], error));
                if (!goes_wrong) continue;
                // The same check finds the failure, whatever its code; the
                // first code opens the error path for all of them.
                std::vector<emu::Call> boxes = o.named("MessageBoxA");
                std::string address = boxes.empty() ? "" : boxes[0].text.substr(21);
                if (first_address) {
                    EXPECT_EQ(address, *first_address) << "another code, another place";
                    continue;
                }
                first_address = address;
                opened.push_back(error_path(what, script, o, j, "a failure", false));
            }
            for (const ExceptionKind& kind : kExceptionKinds) {
                Script script = path.script;
                script.raised.push_back({name, kind.code, occurrence[j], true, kind.exhausts_stack,
                                         kind.at_address_zero});
                std::string what = path.what + ", then " + kind.what + " inside " + name + " #" +
                                   std::to_string(occurrence[j]);
                SCOPED_TRACE(what);
                Outcome o = emu_test::run(script);
                ++runs_;
                check_run(o, exception_expected(path, j, kind, o));
                if (o.exited) opened.push_back(error_path(what, script, o, j, kind.what, true));
            }
        }
        return opened;
    }

    int runs() const { return runs_; }

  private:
    // Before argument 1 is taken (the first HeapAlloc), a look-up serves the
    // count, where the ANSI line has no argument: failing, it leaves the
    // count at 0, and the run ends at once, with 0 and nothing shown.
    static bool asked_for_the_count(const Path& path, size_t j, const emu::Call& call) {
        int taken = path.outcome.index_of("HeapAlloc");
        return (taken < 0 || j < static_cast<size_t>(taken)) &&
               (call.name == "LoadLibraryA" || call.name == "GetProcAddress");
    }

    // The error number that a failure of call `j` ends the run with, if the
    // run has not gone wrong before and the program answers it.
    static std::optional<uint32_t> answer_of(const Path& path, size_t j, const emu::Call& call,
                                             uint32_t error) {
        if (j >= path.wrong_from || asked_for_the_count(path, j, call)) return std::nullopt;
        return answer_to_failure(call.name, error);
    }

    static Expected failure_expected(const Path& path, size_t j, const emu::Call& call,
                                     uint32_t error) {
        Expected e;
        if (j < path.wrong_from && asked_for_the_count(path, j, call)) return e;
        std::optional<uint32_t> answer = answer_of(path, j, call, error);
        if (answer) {
            e.exit_code = *answer;
            e.report = report_text(*answer, 0);
            e.report_offset_of_a_check = true;
            return e;
        }
        // Passed over: the run ends as the path does, perhaps without what
        // the failed call should have given back, and without its box only
        // when the box itself could not be had. A call that asks whether
        // anyone can see the box failing leaves the box as it was.
        e.exit_code = path.outcome.exit_code;
        e.report = report_of_path(path);
        int box = path.outcome.index_of("MessageBoxA");
        bool box_call = call.name == "MessageBoxA" ||
                        (call.name == "LoadLibraryA" && call.text == "user32.dll") ||
                        (call.name == "GetProcAddress" && call.text == "MessageBoxA");
        e.report_may_be_missing =
            box_call && j >= path.exit_path_from && box >= 0 && j <= size_t(box);
        e.may_hold_at_exit = j >= path.exit_path_from;
        return e;
    }

    static Expected exception_expected(const Path& path, size_t j, const ExceptionKind& kind,
                                       const Outcome& o) {
        Expected e;
        size_t event = path.outcome.exceptions.size();
        if (o.exceptions.size() <= event) {
            ADD_FAILURE() << "the exception was not raised";
            return e;
        }
        const emu::ExceptionEvent& raised = o.exceptions[event];
        if (raised.filter == 0 || j >= path.recorded_from) {
            // Before the run-time's filter is in place or after it has put
            // back the one before, the exception is the system's, as in any
            // program. Once the program has recorded its error it is on its
            // way out, and its filter leaves a further exception to the
            // system rather than send it round again (inside the filter
            // itself, the system's second dispatch finds the same filter):
            // the process ends with the exception's code and no report of
            // it. These are the combinations with no outcome of the
            // program's own; each ends the process, with a non-zero code.
            e.by_the_system = true;
            e.exit_code = kind.code;
            e.report = report_of_path(path, j);
            if (raised.verdict) {
                EXPECT_NE(*raised.verdict, emu::kContinueExecution);
            }
            return e;
        }
        // The filter takes it: the report shows where it arose, unless that
        // is address 0, and the error number is the exception's.
        EXPECT_EQ(raised.verdict, emu::kContinueExecution);
        e.exit_code = kind.error_number;
        if (!kind.at_address_zero)
            e.report = report_text(kind.error_number, emu_test::code_offset(o, raised.address));
        return e;
    }

    // A run that went wrong at call `j`, by `fault`, as a path to sweep in
    // its turn.
    static Path error_path(const std::string& what, const Script& script, const Outcome& o,
                           size_t j, const char* fault, bool exception) {
        Path p;
        p.what = what;
        p.script = script;
        p.outcome = o;
        p.exit_path_from = exit_path_start(o);
        p.wrong_from = j + 1;
        p.recorded_from = exception ? j + 1 : p.exit_path_from;
        p.sweep_from = j + 1;
        p.continuation = fault;
        for (size_t i = j + 1; i < o.calls.size(); ++i) p.continuation += " " + o.calls[i].name;
        return p;
    }

    int runs_ = 0;
};

struct Start {
    const char* what;
    std::string command_line;
    // The command line as the caller wrote it, where the ANSI copy differs.
    std::optional<std::u16string> unicode_command_line;
};

void PrintTo(const Start& s, std::ostream* out) { *out << s.what; }

class FaultSweep : public testing::TestWithParam<Start> {};

TEST_P(FaultSweep, EveryCallFailsAndRaisesInTurnOnEveryPath) {
    Path start;
    start.what = GetParam().what;
    start.script.command_line = GetParam().command_line;
    start.script.unicode_command_line = GetParam().unicode_command_line;
    start.outcome = emu_test::run(start.script);
    ASSERT_EQ(start.outcome.failure, "");
    start.exit_path_from = exit_path_start(start.outcome);
    if (start.outcome.exit_code != 0) start.wrong_from = start.recorded_from = start.exit_path_from;

    Sweep sweep;
    std::vector<Path> opened = sweep.over(start);
    // Each error path once: of those alike from the fault on, the first.
    std::set<std::string> swept;
    for (const Path& path : opened)
        if (swept.insert(path.continuation).second) sweep.over(path);
    std::printf("%d runs over %zu paths of %zu, each at %zu bases\n", sweep.runs(),
                swept.size() + 1, opened.size() + 1, emu_test::moved_bases().size() + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, FaultSweep,
    testing::Values(
        Start{"a disk file", "verline.exe out.txt", std::nullopt},
        Start{"a character device", "verline.exe NUL", std::nullopt},
        Start{"a name too long to hold", "verline.exe " + std::string(300, 'n'), std::nullopt},
        Start{"no argument", "verline.exe ", std::nullopt},
        // A look-alike of the quote in the program's folder: the
        // ANSI copy's token 0 swallows the argument.
        Start{"an argument that the ANSI copy lost", "\"C:\\a\"b\\verline.exe\" out.txt",
              u"\"C:\\a\uFF02b\\verline.exe\" out.txt"}),
    [](const testing::TestParamInfo<Start>& info) { return emu_test::test_name(info.param.what); });

}  // namespace
