// A small reader of Windows program files, 32-bit (PE32) and 64-bit (PE32+):
// the headers, the
// section table, and the import and base-relocation tables as the loader
// finds them in the mapped image. Used by the tests of the shipped file and
// by the CPU emulator's loader.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pe {

// The file breaks a rule of the format; the message says which.
struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kMagicPe32 = 0x010B;
constexpr uint16_t kMagicPe32Plus = 0x020B;
constexpr uint16_t kSubsystemWindowsGui = 2;
constexpr uint16_t kFileRelocsStripped = 0x0001;
constexpr uint16_t kDllDynamicBase = 0x0040;
constexpr uint16_t kDllNxCompat = 0x0100;
constexpr uint16_t kDllTerminalServerAware = 0x8000;
constexpr uint32_t kSectionCode = 0x00000020;
constexpr uint32_t kSectionInitializedData = 0x00000040;
constexpr uint32_t kSectionUninitializedData = 0x00000080;
constexpr uint32_t kSectionExecute = 0x20000000;
constexpr uint32_t kSectionRead = 0x40000000;
constexpr uint32_t kSectionWrite = 0x80000000;

// Indexes into the data directories.
enum Directory : unsigned {
    kExportDirectory = 0,
    kImportDirectory = 1,
    kResourceDirectory = 2,
    kBaseRelocationDirectory = 5,
    kDebugDirectory = 6,
    kTlsDirectory = 9,
    kBoundImportDirectory = 11,
    kImportAddressTableDirectory = 12,
    kDelayImportDirectory = 13,
    kClrDirectory = 14,
};

struct DataDirectory {
    uint32_t rva = 0;
    uint32_t size = 0;
    bool empty() const { return rva == 0 && size == 0; }
};

struct Section {
    std::string name;
    uint32_t virtual_size = 0;
    uint32_t virtual_address = 0;
    uint32_t raw_size = 0;
    uint32_t raw_offset = 0;
    uint32_t characteristics = 0;
    // What the section takes in memory, before alignment: a virtual size of
    // 0 means the raw size.
    uint32_t mapped_size() const { return virtual_size != 0 ? virtual_size : raw_size; }
};

struct Headers {
    uint32_t pe_offset = 0;  // e_lfanew
    // The file header.
    uint16_t machine = 0;
    uint16_t number_of_sections = 0;
    uint32_t time_date_stamp = 0;
    uint16_t size_of_optional_header = 0;
    uint16_t characteristics = 0;
    // The optional header.
    uint16_t magic = 0;
    uint32_t size_of_code = 0;
    uint32_t entry_point = 0;
    uint32_t base_of_code = 0;
    uint64_t image_base = 0;
    uint32_t section_alignment = 0;
    uint32_t file_alignment = 0;
    uint16_t major_os_version = 0;
    uint16_t minor_os_version = 0;
    uint16_t major_subsystem_version = 0;
    uint16_t minor_subsystem_version = 0;
    uint32_t size_of_image = 0;
    uint32_t size_of_headers = 0;
    uint32_t checksum = 0;
    uint16_t subsystem = 0;
    uint16_t dll_characteristics = 0;
    uint64_t stack_reserve = 0;
    uint64_t stack_commit = 0;
    uint32_t number_of_directories = 0;
    std::vector<DataDirectory> directories;  // always 16 entries; missing ones empty
    uint32_t section_table_offset = 0;
};

// One imported function, found through the import directory.
struct Import {
    std::string dll;
    std::string function;  // empty when imported by ordinal
    bool by_ordinal = false;
    uint16_t ordinal = 0;
    uint32_t address_slot = 0;  // RVA of its import address table slot
    uint32_t lookup_slot = 0;   // RVA of its lookup table entry; 0 without a lookup table
    uint32_t name_rva = 0;      // RVA of its hint/name entry; 0 when imported by ordinal
    uint32_t dll_name_rva = 0;  // RVA of the DLL's name
    uint32_t descriptor_time_stamp = 0;
    uint32_t descriptor_forwarder_chain = 0;
};

// One base relocation: the kind and the RVA of the value it fixes.
struct Relocation {
    uint16_t type = 0;  // 0 padding, 3 a 32-bit address, 10 a 64-bit one
    uint32_t rva = 0;
    uint32_t entry = 0;  // the RVA of its own 16-bit entry in the directory
};

// One block of the base-relocation directory: the RVA of its header, the page
// whose values its entries fix, and its size with the 8-byte header.
struct RelocationBlock {
    uint32_t rva = 0;
    uint32_t page = 0;
    uint32_t size = 0;
};

constexpr uint16_t kRelocationAbsolute = 0;
constexpr uint16_t kRelocationHighLow = 3;
constexpr uint16_t kRelocationDir64 = 10;

struct File {
    std::vector<uint8_t> bytes;
    Headers headers;
    std::vector<Section> sections;

    // The image as the loader lays it out in memory: SizeOfImage bytes, the
    // headers at 0 and each section's raw data at its virtual address, the
    // rest zero.
    std::vector<uint8_t> mapped_image() const;

    // The section that holds an RVA in memory, or nullptr.
    const Section* section_at(uint32_t rva) const;
};

File read_file(const std::string& path);
File parse(std::vector<uint8_t> bytes);

// The import directory of a mapped image: every imported function in the
// order the tables list them.
std::vector<Import> imports(const File& file, const std::vector<uint8_t>& mapped);

// The base-relocation directory of a mapped image: its blocks, and the
// entries of all of them.
std::vector<RelocationBlock> relocation_blocks(const File& file,
                                               const std::vector<uint8_t>& mapped);
std::vector<Relocation> relocations(const File& file, const std::vector<uint8_t>& mapped);

// Little-endian reads that fail with a FormatError past the end.
uint16_t read16(const std::vector<uint8_t>& bytes, uint64_t offset);
uint32_t read32(const std::vector<uint8_t>& bytes, uint64_t offset);
uint64_t read64(const std::vector<uint8_t>& bytes, uint64_t offset);
// A zero-terminated string that must end within the bytes.
std::string read_string(const std::vector<uint8_t>& bytes, uint64_t offset);

// A number as 0x and hexadecimal digits, for messages.
std::string hex(uint64_t value);

}  // namespace pe
