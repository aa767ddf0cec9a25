/*
 * Hands out zeroed blocks from a private heap that the first request creates; a refused request
 * becomes run-time error 203, and the exit path destroys the heap whole, after which another
 * request would create a fresh one.
 */
#include "runtime/memory.h"

#include <stdint.h>

#include "runtime/error_numbers.h"
#include "runtime/exit.h"
#include "runtime/state.h"
#include "runtime/system_calls.h"
#include "runtime/win32.h"

namespace verline {

__attribute__((noinline, noipa)) void* memory_get(size_t size) {
    RuntimeState& state = runtime();
    HANDLE heap = state.heap;
    if (heap == nullptr) heap = state.heap = system_calls().HeapCreate(0, 0, 0);
    void* block =
        heap != nullptr ? system_calls().HeapAlloc(heap, HEAP_ZERO_MEMORY, size) : nullptr;
    // Because this function is never inlined, the return address is the point in its caller just
    // after the call, which the report shows.
    if (block == nullptr) run_error(state, kErrorMemoryRefused, __builtin_return_address(0));
    return block;
}

void memory_release(void* block) { system_calls().HeapFree(runtime().heap, 0, block); }

void memory_release_all() {
    RuntimeState& state = runtime();
    if (state.heap == nullptr) return;
    system_calls().HeapDestroy(state.heap);
    state.heap = nullptr;
}

}  // namespace verline
