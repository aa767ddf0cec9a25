// Process-wide handling of processor exceptions, and the clean-up steps that
// must run when one ends the program.
#pragma once

#include <stdint.h>

namespace verline {

// A clean-up step of a routine that is still running: the release of one
// memory block. Routines push their steps when they take something and pop
// them when they give it back; an exception runs the steps still pending,
// innermost first.
struct PendingRelease {
    PendingRelease* outer;
    void* block;
};

void cleanup_push(PendingRelease& step, void* block);

// Pops `step`, which must be the innermost, and runs it.
void cleanup_pop_and_run(PendingRelease& step);

// Installs the handler and notes the thread's chain of exception
// registrations. `resume_stack` is a stack address above everything
// the program will have put on the stack: after an exception the program
// goes on from there, so that the exit path runs on a sound stack even after
// a stack overflow.
void exception_handler_install(uintptr_t resume_stack);

// Sets the thread's chain of exception registrations back to the one the
// install found (32-bit Windows; nothing elsewhere). The exit path does this
// first.
void exception_chain_restore();

// Puts back the handler that was in place before the install.
void exception_handler_remove();

// The error number for an exception code.
uint32_t exception_error_number(uint32_t exception_code);

}  // namespace verline
