/*
 * Turns a PE file's bytes into its headers and section table, lays them out as the loader maps
 * them, and reads imports and base relocations from that layout. parse checks both signatures and
 * reads the header fields at fixed offsets. imports, relocation_blocks and relocations take the
 * result of mapped_image, so each RVA indexes it directly. Any malformed or out-of-range read
 * throws FormatError through require.
 */
#include "pe_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace pe {

namespace {

constexpr uint32_t kDirectoryCount = 16;
// The optional header up to the data directories.
constexpr uint32_t kOptionalHeaderFixedSize = 96;
// PE32+ drops the 4-byte base of data but widens the image base and the four stack and heap sizes
// to 8 bytes: 96 - 4 + 4 + 4 × 4 = 112.
constexpr uint32_t kOptionalHeaderFixedSizePlus = 112;  // PE32+
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kImportDescriptorSize = 20;

void require(bool condition, const std::string& what) {
    if (!condition) throw FormatError(what);
}

// The bytes of a directory within the mapped image.
void require_in_image(const std::vector<uint8_t>& mapped, DataDirectory d, const char* what) {
    // Summed in 64 bits so that an RVA near 4 GiB cannot wrap and pass: 0xFFFFFFF0 plus 0x20 is
    // 0x100000010, not 0x10.
    require(uint64_t{d.rva} + d.size <= mapped.size(), std::string(what) + " at " + hex(d.rva) +
                                                           " (" + hex(d.size) +
                                                           " bytes) lies outside the image");
}

}  // namespace

// Little-endian, and every wider read rests on this kind of bounds test.
uint16_t read16(const std::vector<uint8_t>& bytes, uint64_t offset) {
    require(offset + 2 <= bytes.size(), "read past the end at " + hex(offset));
    return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

uint64_t read64(const std::vector<uint8_t>& bytes, uint64_t offset) {
    return read32(bytes, offset) | uint64_t{read32(bytes, offset + 4)} << 32;
}

uint32_t read32(const std::vector<uint8_t>& bytes, uint64_t offset) {
    require(offset + 4 <= bytes.size(), "read past the end at " + hex(offset));
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

// The text runs to the first zero byte, and with none before the end of `bytes` it throws. Here
// callers pass the mapped image, so names must end inside it.
std::string read_string(const std::vector<uint8_t>& bytes, uint64_t offset) {
    require(offset < bytes.size(), "string past the end at " + hex(offset));
    auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
    auto end = std::find(begin, bytes.end(), 0);
    require(end != bytes.end(), "unterminated string at " + hex(offset));
    return std::string(begin, end);
}

File read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    require(in.good(), "cannot open " + path);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    return parse(std::move(bytes));
}

File parse(std::vector<uint8_t> bytes) {
    File file;
    file.bytes = std::move(bytes);
    const auto& b = file.bytes;
    Headers& h = file.headers;

    require(read16(b, 0) == 0x5A4D, "no MZ signature");
    h.pe_offset = read32(b, 0x3C);
    require(read32(b, h.pe_offset) == 0x00004550, "no PE signature at " + hex(h.pe_offset));
    // Kept in 64 bits, so a huge PE offset cannot wrap the offsets below.
    uint64_t fh = uint64_t{h.pe_offset} + 4;
    h.machine = read16(b, fh);
    h.number_of_sections = read16(b, fh + 2);
    h.time_date_stamp = read32(b, fh + 4);
    h.size_of_optional_header = read16(b, fh + 16);
    h.characteristics = read16(b, fh + 18);

    uint64_t oh = fh + 20;
    h.magic = read16(b, oh);
    require(h.magic == kMagicPe32 || h.magic == kMagicPe32Plus,
            "neither a PE32 nor a PE32+ optional header: magic " + hex(h.magic));
    // PE32+ has no base of data, and a 64-bit image base and stack sizes.
    const bool plus = h.magic == kMagicPe32Plus;
    const uint32_t fixed_size = plus ? kOptionalHeaderFixedSizePlus : kOptionalHeaderFixedSize;
    // The declared size must cover the fixed part, since the directory count is read from its last
    // four bytes.
    require(h.size_of_optional_header >= fixed_size,
            "optional header too short: " + hex(h.size_of_optional_header));
    h.size_of_code = read32(b, oh + 4);
    h.entry_point = read32(b, oh + 16);
    h.base_of_code = read32(b, oh + 20);
    // In PE32 the base of data sits at 24, so the 32-bit image base is at 28; PE32+ puts 8 bytes
    // at 24.
    h.image_base = plus ? read64(b, oh + 24) : read32(b, oh + 28);
    h.section_alignment = read32(b, oh + 32);
    h.file_alignment = read32(b, oh + 36);
    h.major_os_version = read16(b, oh + 40);
    h.minor_os_version = read16(b, oh + 42);
    h.major_subsystem_version = read16(b, oh + 48);
    h.minor_subsystem_version = read16(b, oh + 50);
    h.size_of_image = read32(b, oh + 56);
    h.size_of_headers = read32(b, oh + 60);
    h.checksum = read32(b, oh + 64);
    h.subsystem = read16(b, oh + 68);
    h.dll_characteristics = read16(b, oh + 70);
    h.stack_reserve = plus ? read64(b, oh + 72) : read32(b, oh + 72);
    // PE32 keeps reserve and commit in 4 bytes at 72 and 76; PE32+ keeps them in 8 bytes at 72 and
    // 80.
    h.stack_commit = plus ? read64(b, oh + 80) : read32(b, oh + 76);
    // This is the last field of the fixed part: at 92 in PE32, at 108 in PE32+.
    h.number_of_directories = read32(b, oh + fixed_size - 4);
    require(h.number_of_directories <= kDirectoryCount,
            "too many data directories: " + std::to_string(h.number_of_directories));
    // Each directory takes 8 bytes inside the declared header, so all 16 need 96 + 128 = 224 bytes
    // in PE32 and 240 in PE32+.
    require(fixed_size + 8 * h.number_of_directories <= h.size_of_optional_header,
            "the data directories do not fit the optional header");
    // Undeclared entries keep DataDirectory{}, so callers can index any of the sixteen without
    // checking the declared count.
    h.directories.assign(kDirectoryCount, DataDirectory{});
    for (uint32_t i = 0; i < h.number_of_directories; ++i) {
        uint64_t d = oh + fixed_size + 8 * i;
        h.directories[i] = DataDirectory{read32(b, d), read32(b, d + 4)};
    }

    // The table starts where the declared optional header ends, wherever the directories stop.
    h.section_table_offset = static_cast<uint32_t>(oh + h.size_of_optional_header);
    for (uint32_t i = 0; i < h.number_of_sections; ++i) {
        uint64_t s = uint64_t{h.section_table_offset} + kSectionHeaderSize * i;
        require(s + kSectionHeaderSize <= b.size(), "section table past the end of the file");
        Section section;
        auto name_begin = b.begin() + static_cast<std::ptrdiff_t>(s);
        // The name stops at its first zero; an 8-byte name has none and fills the field.
        section.name.assign(name_begin, std::find(name_begin, name_begin + 8, 0));
        section.virtual_size = read32(b, s + 8);
        section.virtual_address = read32(b, s + 12);
        section.raw_size = read32(b, s + 16);
        section.raw_offset = read32(b, s + 20);
        section.characteristics = read32(b, s + 36);
        file.sections.push_back(section);
    }
    return file;
}

// Subtracting rather than adding keeps the containment test from wrapping near 4 GiB. The first
// match in table order wins, and no match gives nullptr.
const Section* File::section_at(uint32_t rva) const {
    for (const auto& s : sections)
        if (rva >= s.virtual_address && rva - s.virtual_address < s.mapped_size()) return &s;
    return nullptr;
}

std::vector<uint8_t> File::mapped_image() const {
    require(headers.size_of_image >= headers.size_of_headers, "SizeOfImage below SizeOfHeaders");
    std::vector<uint8_t> image(headers.size_of_image, 0);
    uint32_t header_bytes = std::min<uint32_t>(headers.size_of_headers, bytes.size());
    std::copy_n(bytes.begin(), header_bytes, image.begin());
    for (const auto& s : sections) {
        // Raw data past the mapped size is dropped, and mapped bytes past the raw data stay zero:
        // raw 0x200 with mapped 0x80 copies 0x80 bytes.
        uint32_t count = std::min(s.raw_size, s.mapped_size());
        require(uint64_t{s.raw_offset} + count <= bytes.size(),
                "section " + s.name + ": raw data past the end of the file");
        require(uint64_t{s.virtual_address} + s.mapped_size() <= image.size(),
                "section " + s.name + " lies past SizeOfImage");
        // A later section that overlaps an earlier one overwrites the earlier one's bytes.
        std::copy_n(bytes.begin() + s.raw_offset, count, image.begin() + s.virtual_address);
    }
    return image;
}

std::vector<Import> imports(const File& file, const std::vector<uint8_t>& mapped) {
    DataDirectory directory = file.headers.directories[kImportDirectory];
    std::vector<Import> found;
    if (directory.empty()) return found;
    require_in_image(mapped, directory, "the import directory");
    for (uint32_t at = directory.rva;; at += kImportDescriptorSize) {
        require(at + kImportDescriptorSize <= uint64_t{directory.rva} + directory.size,
                "the import directory has no closing empty descriptor within its size");
        uint32_t lookup = read32(mapped, at);
        uint32_t time_stamp = read32(mapped, at + 4);
        uint32_t forwarder_chain = read32(mapped, at + 8);
        uint32_t name = read32(mapped, at + 12);
        uint32_t address_table = read32(mapped, at + 16);
        // Only these three fields end the list; the time stamp and forwarder chain play no part in
        // the test.
        if (lookup == 0 && name == 0 && address_table == 0) break;
        require(name != 0 && address_table != 0,
                "import descriptor at " + hex(at) + " lacks a name or an address table");
        std::string dll = read_string(mapped, name);
        // Without a lookup table the loader reads the names from the address table.
        uint32_t thunks = lookup != 0 ? lookup : address_table;
        // A PE32+ image has 64-bit entries, whose top bit marks an ordinal.
        const bool plus = file.headers.magic == kMagicPe32Plus;
        const uint32_t entry_size = plus ? 8 : 4;
        const uint64_t ordinal_flag = plus ? uint64_t{1} << 63 : uint64_t{1} << 31;
        // Each thunk list ends at its first zero entry, and `i` steps the lookup and address
        // tables together, so in PE32 entry 3 has address slot address_table + 12.
        for (uint32_t i = 0;; ++i) {
            uint64_t entry = plus ? read64(mapped, uint64_t{thunks} + entry_size * i)
                                  : read32(mapped, uint64_t{thunks} + entry_size * i);
            if (entry == 0) break;
            Import import;
            import.dll = dll;
            import.dll_name_rva = name;
            import.address_slot = address_table + entry_size * i;
            import.lookup_slot = lookup != 0 ? lookup + entry_size * i : 0;
            import.descriptor_time_stamp = time_stamp;
            import.descriptor_forwarder_chain = forwarder_chain;
            if (entry & ordinal_flag) {
                import.by_ordinal = true;
                import.ordinal = static_cast<uint16_t>(entry);
            } else {
                // A PE32+ name entry without the flag must still fit in 32 bits to be an RVA.
                require(entry <= UINT32_MAX, "hint/name entry beyond 4 GiB: " + hex(entry));
                import.name_rva = static_cast<uint32_t>(entry);
                import.function = read_string(mapped, entry + 2);  // after the hint
            }
            found.push_back(import);
        }
    }
    return found;
}

std::vector<RelocationBlock> relocation_blocks(const File& file,
                                               const std::vector<uint8_t>& mapped) {
    DataDirectory directory = file.headers.directories[kBaseRelocationDirectory];
    std::vector<RelocationBlock> found;
    if (directory.empty()) return found;
    require_in_image(mapped, directory, "the base-relocation directory");
    uint32_t end = directory.rva + directory.size;
    for (uint32_t block = directory.rva; block < end;) {
        require(block + 8 <= end, "relocation block header past the directory's end");
        uint32_t page = read32(mapped, block);
        uint32_t size = read32(mapped, block + 4);
        // The size counts the 8-byte header and the 2-byte entries, so it is even and at least 8,
        // which also makes every pass advance.
        require(size >= 8 && size % 2 == 0 && block + size <= end,
                "relocation block at " + hex(block) + " has a bad size " + hex(size));
        found.push_back(RelocationBlock{block, page, size});
        block += size;
    }
    return found;
}

std::vector<Relocation> relocations(const File& file, const std::vector<uint8_t>& mapped) {
    std::vector<Relocation> found;
    for (const RelocationBlock& block : relocation_blocks(file, mapped)) {
        for (uint32_t at = block.rva + 8; at < block.rva + block.size; at += 2) {
            uint16_t entry = read16(mapped, at);
            // The top 4 bits are the type and the low 12 the offset in the page: 0xA123 in the
            // block for page 0x2000 gives type 0xA at RVA 0x2123. Padding entries of type 0 are
            // kept too.
            found.push_back(
                Relocation{static_cast<uint16_t>(entry >> 12), block.page + (entry & 0xFFFu), at});
        }
    }
    return found;
}

// The result is lowercase and unpadded: 255 gives "0xff".
std::string hex(uint64_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

}  // namespace pe
