// Process start-up: the entry point sets up the run-time, runs the program's
// main routine and ends through the exit path.
#pragma once

namespace verline {

// The program's main routine, defined by the program that links the run-time.
void program_main();

}  // namespace verline

extern "C" [[noreturn]] void WinMainCRTStartup();
