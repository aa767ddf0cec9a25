// The run-time's memory manager: blocks from the process heap, each linked
// into a list so that the exit path can give back whatever is still held.
#pragma once

#include <stddef.h>

namespace verline {

// A block of at least `size` bytes. A request that cannot be met is run-time
// error 203 at the point just after the call of this function.
void* memory_get(size_t size);

// Gives a block back; a null pointer is ignored.
void memory_release(void* block);

// Gives back every block still held (the exit path's clean-up).
void memory_release_all();

}  // namespace verline
