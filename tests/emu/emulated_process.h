// Runs a 32-bit Windows program's own bytes in the CPU emulator, as a
// process that Windows would start: the image loaded and bound to the
// modelled calls, a thread with its TEB reached through fs and its stack,
// user mode, and processor exceptions handed to the program's
// unhandled-exception filter.
#pragma once

#include <string>

#include "script.h"

namespace emu {

// Runs the program in `exe_path` from its entry point until it calls
// ExitProcess, or until something goes wrong, which Outcome::failure says.
Outcome run_program(const std::string& exe_path, const Script& script);

}  // namespace emu
