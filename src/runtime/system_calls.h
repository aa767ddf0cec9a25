// How the run-time reaches the Windows functions that it imports: one
// accessor, whatever the build (imported_functions.h says how each build
// calls them).
#pragma once

#include "runtime/imported_functions.h"
#include "runtime/state.h"

namespace verline {

#if VERLINE_CALLS_THROUGH_TABLE_COPY
// The copy of the import address table in the run-time's block.
inline const SystemCalls& system_calls() { return runtime().calls; }

// Fills the block's copy of the import address table; the entry point does
// this before anything else.
void system_calls_load(RuntimeState& state);
#else
inline SystemCalls system_calls() { return {}; }
#endif

}  // namespace verline
