#include "runtime/memory.h"

#include <stdint.h>

#include "runtime/exit.h"
#include "runtime/win32.h"

namespace verline {

namespace {

constexpr uint32_t kMemoryRefused = 203;

HANDLE heap;  // null until the first request

}  // namespace

__attribute__((noinline, noipa)) void* memory_get(size_t size) {
    if (heap == nullptr) heap = HeapCreate(0, 0, 0);
    void* block = heap != nullptr ? HeapAlloc(heap, HEAP_ZERO_MEMORY, size) : nullptr;
    if (block == nullptr) run_error(kMemoryRefused, __builtin_return_address(0));
    return block;
}

void memory_release(void* block) { HeapFree(heap, 0, block); }

void memory_release_all() {
    if (heap == nullptr) return;
    HeapDestroy(heap);
    heap = nullptr;
}

}  // namespace verline
