#include "runtime/system_calls.h"

#if VERLINE_CALLS_THROUGH_TABLE_COPY

// The import address table, from its first entry (a symbol of the layout
// script).
extern "C" const verline::SystemCalls import_address_table asm("__IAT_start__");

// The table's entries by the names the linker gives them. The run-time's code
// does not use these names, so nothing else would make the linker take the
// functions from kernel32's import library: the references below do, from a
// section that the layout script then discards, bytes and relocations alike.
#define VERLINE_SLOT(name, bytes) \
    extern "C" const void* const verline_import_##name asm("__imp__" #name "@" #bytes);
VERLINE_SYSTEM_FUNCTIONS(VERLINE_SLOT)
#undef VERLINE_SLOT

__attribute__((used, section(".verline_imports"))) const void* const kImportReferences[] = {
#define VERLINE_REFERENCE(name, bytes) &verline_import_##name,
    VERLINE_SYSTEM_FUNCTIONS(VERLINE_REFERENCE)
#undef VERLINE_REFERENCE
};

namespace verline {

void system_calls_load(RuntimeState& state) { state.calls = import_address_table; }

}  // namespace verline

#endif
