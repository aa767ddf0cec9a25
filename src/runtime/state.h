// The run-time's own variables, in one zero-initialised block.
//
// Each module of the run-time keeps its variables here rather than at
// addresses of their own: the code then reaches all of them from one base
// register with short displacements, where each variable at its own address
// would cost a 32-bit address in every instruction that uses it and a base
// relocation for each of those addresses.
#pragma once

#include <stdint.h>

#include "runtime/exceptions.h"
#include "runtime/exit.h"
#include "runtime/imported_functions.h"
#include "runtime/report.h"
#include "runtime/win32.h"

namespace verline {

// Every field lies within 127 bytes of the start, the reach of a one-byte
// displacement.
struct RuntimeState {
    ExitState exit;     // exit.h: the exit code and the error address
    int32_t io_result;  // text_file.h: the code of the latest failed file operation
    HANDLE heap;        // memory.cpp: the memory manager's heap, null until first used
    // exceptions.cpp: the innermost pending clean-up step, the filter that was
    // in place before the run-time's, the stack the program resumes on after
    // an exception, and the thread's chain of exception registrations as the
    // entry point found it.
    PendingRelease* innermost_step;
    LPTOP_LEVEL_EXCEPTION_FILTER previous_filter;
    uintptr_t resume_stack_top;
    void* entry_exception_chain;
#if VERLINE_CALLS_THROUGH_TABLE_COPY
    SystemCalls calls;  // imported_functions.h: the copy of the import address table
#endif
    ReportText report_text;  // exit.cpp: the report, composed once
};

static_assert(sizeof(RuntimeState) <= 128, "the block is reached with one-byte displacements");

extern RuntimeState runtime_state;

// The block's address, from a function that the compiler neither inlines nor
// looks into: it calls it once in each routine (the function is const, so the
// calls are merged) and keeps the result in a register. Each call is a
// relative call, with no address of its own to relocate.
__attribute__((const, noinline, noipa)) RuntimeState* runtime_block();
inline RuntimeState& runtime() { return *runtime_block(); }

}  // namespace verline
