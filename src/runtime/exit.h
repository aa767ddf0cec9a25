// The exit state, run-time errors and the one exit path of the process.
#pragma once

#include <stdint.h>

namespace verline {

// What the exit path reads, in the run-time's block (state.h). Zero-initialised
// storage gives the start state: exit code 0 and no error address.
struct ExitState {
    uint32_t exit_code;
    const void* error_address;  // 0: the run ends normally, without a report
};

// Ends the process: shows the run-time error report when the error address
// is set, gives back what the run-time holds, and calls ExitProcess with all
// 32 bits of the exit code.
[[noreturn]] void exit_path();

struct RuntimeState;

// A run-time error: records the error number as exit code and `address`
// (a point in the program's code) as error address in the run-time's block
// (`state`, which the caller has at hand), then takes the exit path.
[[noreturn]] void run_error(RuntimeState& state, uint32_t error_number, const void* address);

}  // namespace verline
