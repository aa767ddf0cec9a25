// A main routine on the program's run-time that raises a processor exception
// while it holds its argument text, as the program's main routine does:
//   exception_probe.exe divide       integer division by zero
//   exception_probe.exe read-null    a read from address 0
//   exception_probe.exe overflow     recursion until the stack runs out, each
//                                    level touching the stack well ahead of
//                                    its frame
//   exception_probe.exe recursion    plain recursion until the stack runs out
//   exception_probe.exe recursion-recorded
//                                    the same recursion with the run-time's
//                                    filter replaced by one that only records
//                                    that it was reached: it ends the process
//                                    at once, with the exception code as its
//                                    exit code
// Any other argument ends normally.
#include "runtime/arguments.h"
#include "runtime/exceptions.h"
#include "runtime/memory.h"
#include "runtime/startup.h"
#include "runtime/state.h"
#include "runtime/system_calls.h"
#include "runtime/win32.h"

namespace {

bool equals(const char* text, const char* expected) {
    while (*text != 0 && *text == *expected) ++text, ++expected;
    return *text == *expected;
}

// Volatile, so that the compiler cannot see the values (all zero) and must
// emit the faulting instructions as written.
volatile int dividend;
volatile int divisor;
int* volatile null_address;
volatile bool recursion_stops;  // never set

__attribute__((noinline)) int divide_by_zero() { return dividend / divisor; }

__attribute__((noinline)) int read_null() { return *null_address; }

// Each level's frame is far smaller than a page, so the levels come down
// the stack page by page and the first page they reach beyond the committed
// stack is its guard page, which raises the stack overflow.
__attribute__((noinline)) int recurse(int depth) {
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    if (recursion_stops) return frame[0];
    return recurse(depth + 1) + frame[0];
}

// The same recursion, but each level first touches the stack a fixed reach
// below its frame, as the stack probe of a routine with a large frame does.
// The guard page is then met while that reach is still free below the stack
// pointer, room in which the system dispatches the exception. (Wine
// dispatches it on the thread's stack and ends the process instead when the
// dispatch runs into the stack's last page, which plain recursion leaves it
// no room to avoid.) Successive touches lie less than a page apart, so none
// skips the guard page.
constexpr int kReach = 64 * 1024;

__attribute__((noinline)) int recurse_reaching_ahead(int depth) {
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    frame[-kReach] = 0;
    if (recursion_stops) return frame[0];
    return recurse_reaching_ahead(depth + 1) + frame[0];
}

// TerminateProcess, found before the recursion: the run-time's table of
// imports is fixed, and the filter has no stack to spare for a search.
using TerminateProcessFunction = BOOL(WINAPI*)(HANDLE, UINT);
TerminateProcessFunction terminate_process;

// The recording filter: as little as a filter can do, so that whether it is
// reached tells whether the system delivers the exception at all, whatever
// the run-time's own filter does with it.
LONG WINAPI recording_filter(EXCEPTION_POINTERS* info) {
    HANDLE this_process = reinterpret_cast<HANDLE>(-1);  // what GetCurrentProcess returns
    terminate_process(this_process, info->ExceptionRecord->ExceptionCode);
    return EXCEPTION_CONTINUE_SEARCH;
}

void record_instead_of_handling() {
    HMODULE kernel = verline::system_calls().LoadLibraryA("kernel32.dll");
    terminate_process = reinterpret_cast<TerminateProcessFunction>(reinterpret_cast<void*>(
        verline::system_calls().GetProcAddress(kernel, "TerminateProcess")));
    verline::system_calls().SetUnhandledExceptionFilter(&recording_filter);
}

volatile int result;

}  // namespace

namespace verline {

void program_main() {
    if (argument_count() <= 0) return;
    ArgumentText* argument = argument_text(1);
    PendingRelease release_argument;
    cleanup_push(release_argument, argument);

    if (equals(argument->text, "divide")) result = divide_by_zero();
    if (equals(argument->text, "read-null")) result = read_null();
    if (equals(argument->text, "overflow")) result = recurse_reaching_ahead(0);
    if (equals(argument->text, "recursion")) result = recurse(0);
    if (equals(argument->text, "recursion-recorded")) {
        record_instead_of_handling();
        result = recurse(0);
    }

    cleanup_pop_and_run(release_argument);
}

}  // namespace verline
