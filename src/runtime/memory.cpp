#include "runtime/memory.h"

#include <stdint.h>

#include "runtime/exit.h"
#include "runtime/win32.h"

namespace verline {

namespace {

constexpr uint32_t kMemoryRefused = 203;

// Sits in front of every block handed out; its size keeps the block aligned
// for any type.
struct alignas(2 * sizeof(void*)) BlockHeader {
    BlockHeader* previous;
    BlockHeader* next;
};

BlockHeader* held_blocks;  // most recent first

}  // namespace

__attribute__((noinline, noipa)) void* memory_get(size_t size) {
    auto* header =
        static_cast<BlockHeader*>(HeapAlloc(GetProcessHeap(), 0, sizeof(BlockHeader) + size));
    if (header == nullptr) run_error(kMemoryRefused, __builtin_return_address(0));
    header->previous = nullptr;
    header->next = held_blocks;
    if (held_blocks != nullptr) held_blocks->previous = header;
    held_blocks = header;
    return header + 1;
}

void memory_release(void* block) {
    if (block == nullptr) return;
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    if (header->previous != nullptr)
        header->previous->next = header->next;
    else
        held_blocks = header->next;
    if (header->next != nullptr) header->next->previous = header->previous;
    HeapFree(GetProcessHeap(), 0, header);
}

void memory_release_all() {
    while (held_blocks != nullptr) memory_release(held_blocks + 1);
}

}  // namespace verline
