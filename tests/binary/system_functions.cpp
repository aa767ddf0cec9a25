// Prints the Windows functions that the run-time imports, one a line, in the
// order of its table of them (src/runtime/imported_functions.h), which the 32-bit
// program's copy of the import address table follows, for the tests of the
// shipped files.
#include <cstdio>

#include "runtime/imported_functions.h"

int main() {
#define VERLINE_PRINT(name, bytes) std::puts(#name);
    VERLINE_SYSTEM_FUNCTIONS(VERLINE_PRINT)
#undef VERLINE_PRINT
    return 0;
}
