#include "runtime/exceptions.h"

#include "runtime/exit.h"
#include "runtime/memory.h"
#include "runtime/win32.h"

namespace verline {

namespace {

PendingRelease* innermost_step;

LPTOP_LEVEL_EXCEPTION_FILTER previous_filter;
uintptr_t resume_stack_top;

// Error numbers of the codes from 0xC000008C (array bounds exceeded) to
// 0xC0000096 (privileged instruction).
constexpr uint32_t kFirstTabledCode = 0xC000008C;
constexpr uint8_t kTabledErrors[] = {
    201,  // C000008C array bounds exceeded
    206,  // C000008D floating-point denormal operand
    200,  // C000008E floating-point divide by zero
    207,  // C000008F floating-point inexact result
    207,  // C0000090 floating-point invalid operation
    205,  // C0000091 floating-point overflow
    207,  // C0000092 floating-point stack check
    206,  // C0000093 floating-point underflow
    200,  // C0000094 integer divide by zero
    215,  // C0000095 integer overflow
    218,  // C0000096 privileged instruction
};
constexpr uint32_t kAccessViolation = 0xC0000005;
constexpr uint32_t kStackOverflow = 0xC00000FD;

void run_pending_cleanups() {
    while (innermost_step != nullptr) {
        PendingRelease* step = innermost_step;
        innermost_step = step->outer;
        memory_release(step->block);
    }
}

LONG WINAPI exception_filter(EXCEPTION_POINTERS* info) {
    // Once a run-time error is recorded the program is on its way out: an
    // exception inside the exit path is left to the system rather than
    // sending the program round again.
    if (exit_state.exit_code != 0) return EXCEPTION_CONTINUE_SEARCH;
    exit_state.exit_code = exception_error_number(info->ExceptionRecord->ExceptionCode);
    exit_state.error_address = info->ExceptionRecord->ExceptionAddress;
    // The pending steps live in the frames of the routines that pushed them,
    // which the resumed code below may overwrite: run them here.
    run_pending_cleanups();

    // Resume in the exit path as though it had just been called, on the
    // stack the start-up left: the stack pointer sits where a return address
    // would be.
    uintptr_t stack = (resume_stack_top & ~static_cast<uintptr_t>(15)) - sizeof(void*);
    CONTEXT* context = info->ContextRecord;
#if defined(__i386__)
    context->Esp = static_cast<DWORD>(stack);
    context->Eip = reinterpret_cast<DWORD>(&exit_path);
#else
    context->Rsp = stack;
    context->Rip = reinterpret_cast<DWORD64>(&exit_path);
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

void cleanup_push(PendingRelease& step, void* block) {
    step.block = block;
    step.outer = innermost_step;
    innermost_step = &step;
}

void cleanup_pop_and_run(PendingRelease& step) {
    innermost_step = step.outer;
    memory_release(step.block);
}

uint32_t exception_error_number(uint32_t exception_code) {
    uint32_t index = exception_code - kFirstTabledCode;
    if (index < sizeof kTabledErrors) return kTabledErrors[index];
    if (exception_code == kAccessViolation) return 216;
    if (exception_code == kStackOverflow) return 202;
    return 217;
}

void exception_handler_install(uintptr_t resume_stack) {
    resume_stack_top = resume_stack;
    previous_filter = SetUnhandledExceptionFilter(&exception_filter);
}

void exception_handler_remove() { SetUnhandledExceptionFilter(previous_filter); }

}  // namespace verline
