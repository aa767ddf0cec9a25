/*
 * Loads a PE image into emulated memory. It copies the file's mapped image, applies base
 * relocations when the image is moved, and binds each import slot to the resolver's address, all
 * on that byte copy. It then maps the whole image, writes it, and narrows each page to the
 * combined protections of the sections on it. A LoadError from relocation or binding is thrown
 * before anything is mapped.
 */
#include "image_loader.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "pe_file.h"

namespace emu {

namespace {

using pe::hex;

uint32_t protection_of(uint32_t characteristics) {
    uint32_t protection = UC_PROT_NONE;
    if (characteristics & pe::kSectionRead) protection |= UC_PROT_READ;
    if (characteristics & pe::kSectionWrite) protection |= UC_PROT_WRITE;
    if (characteristics & pe::kSectionExecute) protection |= UC_PROT_EXEC;
    return protection;
}

void relocate(std::vector<uint8_t>& image, const pe::File& file, uint32_t delta) {
    // A stripped image cannot be moved, so any base other than its preferred one is refused.
    if (file.headers.characteristics & pe::kFileRelocsStripped)
        throw LoadError("the image cannot be moved: its relocations were stripped");
    for (const pe::Relocation& r : pe::relocations(file, image)) {
        // Absolute entries are padding and change nothing.
        if (r.type == pe::kRelocationAbsolute) continue;
        if (r.type != pe::kRelocationHighLow)
            throw LoadError("relocation type " + std::to_string(r.type) + " at " + hex(r.rva));
        // The 64-bit sum keeps an rva near 2^32 from wrapping past this check.
        if (uint64_t{r.rva} + 4 > image.size())
            throw LoadError("relocation past the end of the image at " + hex(r.rva));
        // The sum wraps modulo 2^32, so a base below the preferred one works too: with image_base
        // 0x400000 and base 0x12340000, delta is 0x11F40000 and 0x401000 becomes 0x12341000.
        uint32_t value = pe::read32(image, r.rva) + delta;
        for (int i = 0; i < 4; ++i) image[r.rva + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

}  // namespace

LoadedImage load_image(Cpu& cpu, const pe::File& file, uint32_t base,
                       const ImportResolver& resolve) {
    const pe::Headers& h = file.headers;
    if (base % 0x10000 != 0) throw LoadError("load base " + hex(base) + " is not 64 KiB aligned");
    std::vector<uint8_t> image = file.mapped_image();
    if (base != h.image_base) relocate(image, file, base - h.image_base);

    // The loader reads the import tables before it binds them: the names
    // may share room with the address slots.
    std::vector<pe::Import> imports = pe::imports(file, image);
    for (const pe::Import& import : imports) {
        uint32_t address = resolve(import);
        for (int i = 0; i < 4; ++i)
            image.at(import.address_slot + i) = static_cast<uint8_t>(address >> (8 * i));
    }

    LoadedImage loaded;
    loaded.base = base;
    loaded.size = static_cast<uint32_t>(page_ceil(h.size_of_image));
    loaded.entry_point = base + h.entry_point;
    loaded.code_start = base + h.base_of_code;
    image.resize(loaded.size, 0);
    // Mapped with every permission so the write succeeds; the loops below narrow each page.
    cpu.map(base, loaded.size, UC_PROT_ALL);
    cpu.write(base, image.data(), image.size());

    // Each page gets what the sections on it ask for; the headers are read-only.
    std::vector<uint32_t> protection(loaded.size / kPageSize, UC_PROT_NONE);
    for (uint32_t page = 0; page < page_ceil(h.size_of_headers) / kPageSize; ++page)
        protection.at(page) |= UC_PROT_READ;
    for (const pe::Section& s : file.sections) {
        uint32_t first = s.virtual_address / kPageSize;
        uint32_t end = static_cast<uint32_t>(
            page_ceil(uint64_t{s.virtual_address} + s.mapped_size()) / kPageSize);
        // Stopping at the table's size keeps a section that runs past SizeOfImage from indexing
        // out of range.
        for (uint32_t page = first; page < end && page < protection.size(); ++page)
            protection[page] |= protection_of(s.characteristics);
    }
    for (uint32_t page = 0; page < protection.size(); ++page)
        cpu.protect(base + page * kPageSize, kPageSize, protection[page]);
    return loaded;
}

}  // namespace emu
