#include "runtime/startup.h"

#include <stdint.h>

#include "runtime/exceptions.h"
#include "runtime/exit.h"
#include "runtime/state.h"
#include "runtime/system_calls.h"

// The entry point. The exit state and the I/O result start at zero because
// they live in zero-initialised storage; the 32-bit program first fills its
// copy of the import address table, through which it calls Windows.
extern "C" void WinMainCRTStartup() {
#if VERLINE_CALLS_THROUGH_TABLE_COPY
    verline::system_calls_load(verline::runtime());
#endif
    // Everything the program puts on the stack lies below this frame.
    verline::exception_handler_install(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
    verline::program_main();
    verline::exit_path();
}
