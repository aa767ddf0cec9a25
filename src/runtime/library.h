// Windows functions that the run-time looks up by name in a loaded library
// rather than imports.
//
// Nothing the program imports may be missing from the oldest system it runs
// on, or that system refuses to start it; and what only an error or the NT
// family needs is not paid for by every run. Such a function is found with
// GetProcAddress when it is needed, and may not be there.
#pragma once

#include "runtime/system_calls.h"
#include "runtime/win32.h"

namespace verline {

// The function `name` of `library` as a pointer of type `Function`, or null
// if the library has no such function.
template <typename Function>
Function look_up(HMODULE library, const char* name) {
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(system_calls().GetProcAddress(library, name)));
}

// kernel32, where the run-time looks up what it does not import: functions
// of the NT family alone, so that nothing on the path of Windows 95, 98 and
// ME depends on them.
inline HMODULE kernel32() { return system_calls().LoadLibraryA("kernel32.dll"); }

}  // namespace verline
