// The run-time's memory manager: a private heap of its own, created on the
// first request and destroyed whole by the exit path.
#pragma once

#include <stddef.h>

namespace verline {

// A block of `size` bytes, all zero. A request that cannot be met is run-time error
// 203 at the point just after the call of this function.
void* memory_get(size_t size);

// Gives a block back.
void memory_release(void* block);

// Gives back the whole heap with every block still in it (the exit path's
// clean-up); does nothing if no block was ever asked for.
void memory_release_all();

}  // namespace verline
