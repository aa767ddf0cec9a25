#include "runtime/exceptions.h"

#include "runtime/error_numbers.h"
#include "runtime/exit.h"
#include "runtime/memory.h"
#include "runtime/state.h"
#include "runtime/system_calls.h"
#include "runtime/win32.h"

namespace verline {

namespace {

// Error numbers of the codes from 0xC000008C (array bounds exceeded) to
// 0xC0000096 (privileged instruction).
constexpr uint32_t kFirstTabledCode = 0xC000008C;
constexpr uint8_t kTabledErrors[] = {
    kErrorArrayBounds,            // C000008C array bounds exceeded
    kErrorFloatUnderflow,         // C000008D floating-point denormal operand
    kErrorDivisionByZero,         // C000008E floating-point divide by zero
    kErrorFloatFault,             // C000008F floating-point inexact result
    kErrorFloatFault,             // C0000090 floating-point invalid operation
    kErrorFloatOverflow,          // C0000091 floating-point overflow
    kErrorFloatFault,             // C0000092 floating-point stack check
    kErrorFloatUnderflow,         // C0000093 floating-point underflow
    kErrorDivisionByZero,         // C0000094 integer divide by zero
    kErrorIntegerOverflow,        // C0000095 integer overflow
    kErrorPrivilegedInstruction,  // C0000096 privileged instruction
};
constexpr uint32_t kAccessViolation = 0xC0000005;
constexpr uint32_t kStackOverflow = 0xC00000FD;

void run_pending_cleanups(RuntimeState& state) {
    while (PendingRelease* step = state.innermost_step) {
        state.innermost_step = step->outer;
        memory_release(step->block);
    }
}

LONG WINAPI exception_filter(EXCEPTION_POINTERS* info) {
    RuntimeState& state = runtime();
    // Once a run-time error is recorded the program is on its way out: an
    // exception inside the exit path is left to the system rather than
    // sending the program round again.
    if (state.exit.exit_code != 0) return EXCEPTION_CONTINUE_SEARCH;
    EXCEPTION_RECORD* record = info->ExceptionRecord;
    state.exit.error_address = record->ExceptionAddress;
    state.exit.exit_code = exception_error_number(record->ExceptionCode);
    // The pending steps live in the frames of the routines that pushed them,
    // which the resumed code below may overwrite: run them here.
    run_pending_cleanups(state);

    // Resume in the exit path as though it had just been called, on the
    // stack the start-up left: the stack pointer sits where a return address
    // would be. The exit path puts back the chain of exception registrations
    // that the abandoned frames may have left behind.
    CONTEXT* context = info->ContextRecord;
#if defined(__i386__)
    // The 32-bit program keeps its stack aligned to 4 bytes only, as the
    // start-up frame already is.
    context->Esp = static_cast<DWORD>(state.resume_stack_top - sizeof(void*));
    context->Eip = reinterpret_cast<DWORD>(&exit_path);
#else
    context->Rsp = (state.resume_stack_top & ~static_cast<uintptr_t>(15)) - sizeof(void*);
    context->Rip = reinterpret_cast<DWORD64>(&exit_path);
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

void cleanup_push(PendingRelease& step, void* block) {
    RuntimeState& state = runtime();
    step.block = block;
    step.outer = state.innermost_step;
    state.innermost_step = &step;
}

void cleanup_pop_and_run(PendingRelease& step) {
    runtime().innermost_step = step.outer;
    memory_release(step.block);
}

uint32_t exception_error_number(uint32_t exception_code) {
    // The two codes outside the table are told apart by their distance from
    // its first code, a number that fits an instruction's byte.
    uint32_t index = exception_code - kFirstTabledCode;
    if (index < sizeof kTabledErrors) return kTabledErrors[index];
    if (index == kAccessViolation - kFirstTabledCode) return kErrorAccessViolation;
    if (index == kStackOverflow - kFirstTabledCode) return kErrorStackOverflow;
    return kErrorOtherException;
}

void exception_handler_install(uintptr_t resume_stack) {
    RuntimeState& state = runtime();
    state.resume_stack_top = resume_stack;
#if defined(__i386__)
    // The head of the thread's chain of exception registrations: the first
    // word of the thread's block, which only the fs segment reaches, hence
    // the one instruction written out.
    asm("movl %%fs:0, %0" : "=r"(state.entry_exception_chain));
#endif
    state.previous_filter = system_calls().SetUnhandledExceptionFilter(&exception_filter);
}

void exception_chain_restore() {
#if defined(__i386__)
    // After an exception the chain may still point into the frames that the
    // program abandoned, below the stack it resumed on; the exit path's own
    // calls would overwrite those records and leave a later dispatch a broken
    // chain. The entry point's chain is sound for as long as the process runs.
    // Written through fs, as it was read.
    asm volatile("movl %0, %%fs:0" : : "r"(runtime().entry_exception_chain) : "memory");
#endif
}

void exception_handler_remove() {
    system_calls().SetUnhandledExceptionFilter(runtime().previous_filter);
}

}  // namespace verline
