// The version line: major version, full stop, minor version, CR LF.
#pragma once

#include <stdint.h>

#include "runtime/text_file.h"

namespace verline {

// Windows 95, 98 and ME set the top bit of the value; the NT family, whose
// command line is Unicode, leaves it clear.
inline bool windows_nt_family(uint32_t version) { return (version & 0x80000000u) == 0; }

// Writes the line for a value as GetVersion returns it: the major version in
// bits 0 to 7, the minor version in bits 8 to 15; the upper half plays no part.
void write_version_line(TextFile& file, uint32_t version);

}  // namespace verline
