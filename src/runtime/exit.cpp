#include "runtime/exit.h"

#include "runtime/exceptions.h"
#include "runtime/memory.h"
#include "runtime/report.h"
#include "runtime/report_box.h"
#include "runtime/state.h"
#include "runtime/system_calls.h"
#include "runtime/win32.h"

namespace verline {

namespace {

// Where the program's code begins in memory. The layout has a symbol there:
// one address to relocate in the 32-bit program, and one reached relative to
// the instruction pointer in the 64-bit one, where the image base plus the
// base of code from the image's own PE header would take three addresses and
// a read of the header. The host build reads its fake's headers.
uintptr_t code_start() {
#if defined(_WIN32)
    return reinterpret_cast<uintptr_t>(verline_code_start);
#else
    const IMAGE_DOS_HEADER* image = image_headers();
    auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const char*>(image) +
                                                              image->e_lfanew);
    return reinterpret_cast<uintptr_t>(image) + headers->OptionalHeader.BaseOfCode;
#endif
}

}  // namespace

void exit_path() {
    exception_chain_restore();
    RuntimeState& state = runtime();
    if (state.exit.error_address != nullptr) {
        uint32_t offset = static_cast<uint32_t>(
            reinterpret_cast<uintptr_t>(state.exit.error_address) - code_start());
        fill_report(state.report_text, state.exit.exit_code, offset);
        show_report(state.report_text);
    }
    memory_release_all();
    exception_handler_remove();
    system_calls().ExitProcess(state.exit.exit_code);
    __builtin_unreachable();  // the call through a pointer does not say that it never returns
}

// One copy of the recording, shared by every run-time error.
__attribute__((noinline)) void run_error(RuntimeState& state, uint32_t error_number,
                                         const void* address) {
    state.exit.exit_code = error_number;
    state.exit.error_address = address;
    exit_path();
}

}  // namespace verline
