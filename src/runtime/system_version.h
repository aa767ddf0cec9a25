// What the run-time reads from the version value that GetVersion returns.
#pragma once

#include <stdint.h>

namespace verline {

// Windows 95, 98 and ME set the top bit of the value; the NT family, whose
// command line is Unicode, leaves it clear.
inline bool windows_nt_family(uint32_t version) { return (version & 0x80000000u) == 0; }

// The major version, bits 0 to 7: 6 from Windows Vista on.
inline uint32_t major_version(uint32_t version) { return version & 0xFF; }

}  // namespace verline
