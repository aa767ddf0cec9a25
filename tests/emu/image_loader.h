// Loads a PE32 image into emulated memory as the Windows loader does: the
// headers and each section at their place from the load base, the base
// relocations applied when the image does not sit at its preferred base,
// every import address slot bound, and each page protected as its section
// asks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cpu.h"
#include "pe_file.h"

namespace emu {

struct LoadedImage {
    uint32_t base = 0;
    uint32_t size = 0;
    uint32_t entry_point = 0;  // an address
    uint32_t code_start = 0;   // the base plus the base of code
};

// The address an import is bound to; throws a LoadError naming the import
// when there is none.
using ImportResolver = std::function<uint32_t(const pe::Import&)>;

struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

LoadedImage load_image(Cpu& cpu, const pe::File& file, uint32_t base,
                       const ImportResolver& resolve);

}  // namespace emu
