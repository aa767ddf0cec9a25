// The Windows functions that the run-time imports, and the form in which it
// calls them (system_calls.h hands them out).
//
// The 32-bit program copies the import address table into the run-time's
// block at start-up and calls through that copy: each call is then an
// indirect call through the block's register with a one-byte displacement,
// three bytes and nothing to relocate, where a call through the table's own
// slot takes six bytes and a base relocation. Elsewhere (the 64-bit build,
// the host build against the fake) each entry simply calls the function.
#pragma once

#include "runtime/win32.h"

// 1 in the 32-bit Windows program, which calls the functions it imports
// through its copy of the import address table; 0 in every other build,
// which calls them directly.
#if defined(_WIN32) && defined(__i386__)
#define VERLINE_CALLS_THROUGH_TABLE_COPY 1
#else
#define VERLINE_CALLS_THROUGH_TABLE_COPY 0
#endif

// Every imported function the run-time calls, with the size of its arguments
// in bytes (part of its name for the 32-bit linker), in alphabetical order:
// the order in which the linker lays out the import address table, and so
// the order of the copy.
#define VERLINE_SYSTEM_FUNCTIONS(X)   \
    X(CloseHandle, 4)                 \
    X(CreateFileA, 28)                \
    X(ExitProcess, 4)                 \
    X(GetCommandLineA, 0)             \
    X(GetFileType, 4)                 \
    X(GetLastError, 0)                \
    X(GetProcAddress, 8)              \
    X(GetVersion, 0)                  \
    X(HeapAlloc, 12)                  \
    X(HeapCreate, 12)                 \
    X(HeapDestroy, 4)                 \
    X(HeapFree, 12)                   \
    X(LoadLibraryA, 4)                \
    X(SetUnhandledExceptionFilter, 4) \
    X(WriteFile, 20)

namespace verline {

#if VERLINE_CALLS_THROUGH_TABLE_COPY

// The copy of the import address table: one entry for each function, in
// the table's order.
struct SystemCalls {
#define VERLINE_ENTRY(name, bytes) decltype(&::name) name;
    VERLINE_SYSTEM_FUNCTIONS(VERLINE_ENTRY)
#undef VERLINE_ENTRY
};

#else

struct SystemCalls {
#define VERLINE_ENTRY(name, bytes)             \
    template <typename... Arguments>           \
    static auto name(Arguments... arguments) { \
        return ::name(arguments...);           \
    }
    VERLINE_SYSTEM_FUNCTIONS(VERLINE_ENTRY)
#undef VERLINE_ENTRY
};

#endif

namespace system_calls_order {

constexpr bool precedes(const char* a, const char* b) {
    while (*a != 0 && *a == *b) ++a, ++b;
    return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b);
}

constexpr const char* kNames[] = {
#define VERLINE_NAME(name, bytes) #name,
    VERLINE_SYSTEM_FUNCTIONS(VERLINE_NAME)
#undef VERLINE_NAME
};

constexpr bool sorted() {
    for (unsigned i = 1; i < sizeof kNames / sizeof kNames[0]; ++i)
        if (!precedes(kNames[i - 1], kNames[i])) return false;
    return true;
}

static_assert(sorted(), "the functions are listed in the order of the import address table");

}  // namespace system_calls_order

}  // namespace verline
