// The floor of the benchmark: a Windows program that does nothing but end.
// No run-time, no start-up files: the entry point calls ExitProcess(0) at once.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" [[noreturn]] void empty_program_entry() { ExitProcess(0); }
