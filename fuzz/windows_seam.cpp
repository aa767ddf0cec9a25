/*
 * Stands in for the Windows calls that the argument scanner and memory manager make, so that they
 * run inside the fuzzer. The fuzzer sets the command lines and version through fuzz_seam before
 * each call, and GetCommandLineA or GetCommandLineW aborts if its line is unset. HeapAlloc and
 * HeapFree go to malloc and free and keep a count of live blocks for the fuzzer to check.
 * LoadLibraryA and GetProcAddress give out only GetCommandLineW and MultiByteToWideChar, and
 * ExitProcess or a run-time error aborts the run.
 */
#include "windows_seam.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/exit.h"
#include "runtime/win32.h"

namespace {

// Pointers are stored, not copied; nullptr means unset until the next set_ call.
char* current_command_line;
char16_t* current_unicode_command_line;
uint32_t current_version;
// Only the address is used, as a handle that no real module can equal; the value is never read.
char kernel32_tag;  // its address is the module handle of kernel32
// Goes up on each HeapAlloc and down on each HeapFree; the fuzzer expects 0 once an input is done.
size_t blocks_in_use;
char heap_tag;  // its address is the one heap handle

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz seam: %s\n", what);
    std::abort();
}

// Every HeapCreate gets this same handle, so the other heap calls accept it alone.
HANDLE the_heap() { return &heap_tag; }

}  // namespace

namespace fuzz_seam {

void set_command_line(char* line) { current_command_line = line; }

void set_unicode_command_line(char16_t* line) { current_unicode_command_line = line; }

void set_version(uint32_t version) { current_version = version; }

size_t live_blocks() { return blocks_in_use; }

}  // namespace fuzz_seam

extern "C" {

LPSTR WINAPI GetCommandLineA(void) {
    if (current_command_line == nullptr) fail("GetCommandLineA called with no command line set");
    return current_command_line;
}

// Returns 0 until set_version is first called.
DWORD WINAPI GetVersion(void) { return current_version; }

LPWSTR WINAPI GetCommandLineW(void) {
    if (current_unicode_command_line == nullptr)
        fail("GetCommandLineW called with no command line set");
    return current_unicode_command_line;
}

int WINAPI MultiByteToWideChar(UINT, DWORD, LPCSTR bytes, int byte_count, LPWSTR units,
                               int unit_count) {
    if (byte_count <= 0) fail("MultiByteToWideChar asked to convert nothing");
    // For example, 300 bytes into 256 units gives 0, which argument_check_code_page reads as a
    // failed conversion.
    if (byte_count > unit_count) return 0;  // the units would not fit
    for (int i = 0; i < byte_count; ++i) units[i] = static_cast<unsigned char>(bytes[i]);
    return byte_count;
}

HMODULE WINAPI LoadLibraryA(LPCSTR name) {
    if (std::strcmp(name, "kernel32.dll") != 0) fail("LoadLibraryA of another library");
    return &kernel32_tag;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
    if (module != &kernel32_tag) fail("GetProcAddress in a module that was not loaded");
    void* function = nullptr;
    if (std::strcmp(name, "GetCommandLineW") == 0)
        function = reinterpret_cast<void*>(&GetCommandLineW);
    if (std::strcmp(name, "MultiByteToWideChar") == 0)
        function = reinterpret_cast<void*>(&MultiByteToWideChar);
    // A name outside these two aborts instead of returning null.
    if (function == nullptr) fail("GetProcAddress of a function the seam does not have");
    return reinterpret_cast<FARPROC>(function);
}

HANDLE WINAPI HeapCreate(DWORD, size_t, size_t) { return the_heap(); }

BOOL WINAPI HeapDestroy(HANDLE heap) {
    if (heap != the_heap()) fail("HeapDestroy on a handle that HeapCreate never gave");
    return TRUE;
}

LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, size_t size) {
    if (heap != the_heap()) fail("HeapAlloc on a handle that HeapCreate never gave");
    // Like Windows: zero-filled only when asked for.
    void* block = (flags & HEAP_ZERO_MEMORY) != 0 ? std::calloc(1, size) : std::malloc(size);
    // Memory is never refused here: a null would be the host running out.
    if (block == nullptr) fail("malloc refused a block");
    ++blocks_in_use;
    return block;
}

BOOL WINAPI HeapFree(HANDLE heap, DWORD, LPVOID block) {
    if (heap != the_heap()) fail("HeapFree on a handle that HeapCreate never gave");
    // A null block aborts rather than passing quietly, since the runtime should never free one.
    if (block == nullptr) fail("HeapFree of a null block");
    std::free(block);
    --blocks_in_use;
    return TRUE;
}

[[noreturn]] void WINAPI ExitProcess(UINT exit_code) {
    std::fprintf(stderr, "fuzz seam: ExitProcess(%u)\n", exit_code);
    std::abort();
}

}  // extern "C"

namespace verline {

// Nothing the scanner does may end in a run-time error: memory is never
// refused here, so any call is a fault.
void run_error(RuntimeState&, uint32_t error_number, const void*) {
    // Reports the error number before aborting.
    std::fprintf(stderr, "fuzz seam: run-time error %u\n", error_number);
    std::abort();
}

}  // namespace verline
