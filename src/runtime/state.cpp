/*
 * Defines the run-time's one block, zeroed as static storage, and its address.
 */
#include "runtime/state.h"

namespace verline {

RuntimeState runtime_state;

RuntimeState* runtime_block() { return &runtime_state; }

}  // namespace verline
