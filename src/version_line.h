// The version line: major version, full stop, minor version, CR LF.
#pragma once

#include <stdint.h>

#include "runtime/system_version.h"
#include "runtime/text_file.h"

namespace verline {

// Writes the line for a value as GetVersion returns it: the major version in
// bits 0 to 7, the minor version in bits 8 to 15; the upper half plays no part.
void write_version_line(TextFile& file, uint32_t version);

}  // namespace verline
