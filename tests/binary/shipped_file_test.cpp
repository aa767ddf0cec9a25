// The facts of the shipped 32-bit file, read from its own bytes: what kind
// of program it is, what it imports, that it can be moved, and its size.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "allowed_imports.h"
#include "pe_file.h"
#include "runtime/imported_functions.h"

namespace {

// The most the shipped file may take: the 512-byte headers and five 512-byte
// blocks of code, constants, imports and relocations. Three blocks held the
// program until it learnt to compare its file name with the Unicode command
// line on the NT family (a second tokenizer, the look-up of two functions and
// the comparison: about 400 bytes); refusing a name that the code page
// changed is worth the block. Four held it until its error path learnt to
// tell whether anyone can see the report (the look-up of four functions by
// name, their names and the two checks: about 290 bytes); a run that waits
// for ever for a click nobody can give is worth the fifth. The import lookup
// table that readers need (16 entries of 4 bytes) took the section from 2,256
// bytes to 2,320, within the fifth block.
constexpr uint64_t kSizeBudget = 3072;

class ShippedFile : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        file = new pe::File(pe::read_file(VERLINE_SHIPPED_EXE));
        mapped = new std::vector<uint8_t>(file->mapped_image());
    }
    static void TearDownTestSuite() {
        delete mapped;
        delete file;
    }
    static const pe::Headers& headers() { return file->headers; }
    static pe::File* file;
    static std::vector<uint8_t>* mapped;
};

pe::File* ShippedFile::file;
std::vector<uint8_t>* ShippedFile::mapped;

bool is_power_of_two(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

uint32_t align_up(uint32_t value, uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

TEST_F(ShippedFile, IsA32BitI386WindowedProgramForSubsystemVersion4) {
    EXPECT_EQ(headers().magic, pe::kMagicPe32);
    EXPECT_EQ(headers().machine, pe::kMachineI386);
    EXPECT_EQ(headers().subsystem, pe::kSubsystemWindowsGui);
    EXPECT_EQ(headers().major_subsystem_version, 4);
    EXPECT_EQ(headers().minor_subsystem_version, 0);
}

TEST_F(ShippedFile, FitsItsSizeBudget) {
    EXPECT_LE(file->bytes.size(), kSizeBudget) << "the shipped file has grown past its budget";
}

// The optional header's checksum is that of the file as shipped: its 16-bit
// little-endian words added up with each carry folded back in, the checksum
// field itself counted as zero, and then the file's length added.
TEST_F(ShippedFile, CarriesTheChecksumOfItsOwnBytes) {
    const std::vector<uint8_t>& bytes = file->bytes;
    const uint64_t field = uint64_t{headers().pe_offset} + 24 + 64;
    uint32_t sum = 0;
    for (uint64_t at = 0; at < bytes.size(); at += 2) {
        if (at >= field && at < field + 4) continue;
        uint32_t word = bytes[at];
        if (at + 1 < bytes.size()) word |= uint32_t{bytes[at + 1]} << 8;
        sum += word;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    EXPECT_EQ(headers().checksum, sum + bytes.size());
}

// The 32-bit run-time copies the import address table into its block and
// calls each function by its place in the copy (src/runtime/imported_functions.h):
// the table lists exactly the functions of the run-time's list, in its order,
// one slot after another.
TEST_F(ShippedFile, ListsItsImportsInTheOrderOfTheRunTimesTable) {
    const std::vector<std::string> expected = {
#define VERLINE_NAME(name, bytes) #name,
        VERLINE_SYSTEM_FUNCTIONS(VERLINE_NAME)
#undef VERLINE_NAME
    };
    std::vector<pe::Import> imports = pe::imports(*file, *mapped);
    std::vector<std::string> listed;
    for (const auto& import : imports) listed.push_back(import.function);
    EXPECT_EQ(listed, expected);
    for (size_t i = 0; i < imports.size(); ++i)
        EXPECT_EQ(imports[i].address_slot, imports[0].address_slot + 4 * i) << imports[i].function;
    EXPECT_EQ(imports[0].address_slot, headers().directories[pe::kImportAddressTableDirectory].rva);
}

// Each hint/name entry starts on an even address, as the format wants, and
// none of them overlaps another.
TEST_F(ShippedFile, HasItsHintNameEntriesOnEvenAddressesApart) {
    std::vector<std::pair<uint32_t, uint32_t>> entries;  // start, end
    for (const auto& import : pe::imports(*file, *mapped)) {
        uint32_t entry = pe::read32(*mapped, import.address_slot);
        EXPECT_EQ(entry % 2, 0u) << import.function;
        entries.emplace_back(entry, entry + 2 + import.function.size() + 1);
    }
    std::sort(entries.begin(), entries.end());
    for (size_t i = 1; i < entries.size(); ++i)
        EXPECT_LE(entries[i - 1].second, entries[i].first) << pe::hex(entries[i].first);
}

// Each import has a lookup table entry equal to its address table entry, in
// a table of its own: readers that take the names from the lookup tables
// alone (as some scanners do) see every import, and the address table may
// be overwritten by the loader while the lookup table keeps the names.
TEST_F(ShippedFile, KeepsALookupTableEqualToItsAddressTable) {
    std::vector<pe::Import> imports = pe::imports(*file, *mapped);
    ASSERT_FALSE(imports.empty());
    const pe::DataDirectory table = headers().directories[pe::kImportAddressTableDirectory];
    for (const auto& import : imports) {
        SCOPED_TRACE(import.function);
        ASSERT_NE(import.lookup_slot, 0u) << "no lookup table";
        EXPECT_FALSE(import.lookup_slot >= table.rva && import.lookup_slot < table.rva + table.size)
            << "the lookup table lies in the import address table";
        EXPECT_EQ(pe::read32(*mapped, import.lookup_slot),
                  pe::read32(*mapped, import.address_slot));
    }
    // Both tables end with the same zero entry.
    EXPECT_EQ(pe::read32(*mapped, imports.back().lookup_slot + 4), 0u);
    EXPECT_EQ(pe::read32(*mapped, imports.back().address_slot + 4), 0u);
}

// A reader may read a fixed length at each import name and drop the names
// it cannot read whole: ClamAV reads the two-byte hint and 256 bytes of name.
// Each hint/name entry and DLL name keeps that much of the file behind it.
TEST_F(ShippedFile, LeavesRoomForAFixedLengthReadBehindEachImportName) {
    constexpr uint64_t kNameRoom = 2 + 256;
    std::vector<pe::Import> imports = pe::imports(*file, *mapped);
    ASSERT_FALSE(imports.empty());
    for (const auto& import : imports) {
        for (uint32_t rva : {import.name_rva, import.dll_name_rva}) {
            SCOPED_TRACE(import.function + " at " + pe::hex(rva));
            const pe::Section* holder = file->section_at(rva);
            ASSERT_NE(holder, nullptr);
            ASSERT_LT(rva - holder->virtual_address, holder->raw_size) << "not in the file";
            uint64_t offset = uint64_t{holder->raw_offset} + rva - holder->virtual_address;
            EXPECT_LE(offset + kNameRoom, file->bytes.size());
        }
    }
}

TEST_F(ShippedFile, CarriesNoResources) {
    EXPECT_TRUE(headers().directories[pe::kResourceDirectory].empty());
    for (const auto& section : file->sections) EXPECT_NE(section.name, ".rsrc");
}

// Nothing in the file says when or where it was built, and nothing runs
// before the entry point.
TEST_F(ShippedFile, HasNoTimeStampAndNoDirectoriesBeyondImportsAndRelocations) {
    EXPECT_EQ(headers().time_date_stamp, 0u);
    const std::set<unsigned> allowed = {pe::kImportDirectory, pe::kBaseRelocationDirectory,
                                        pe::kImportAddressTableDirectory};
    for (unsigned i = 0; i < headers().directories.size(); ++i) {
        if (allowed.count(i) != 0) continue;
        EXPECT_TRUE(headers().directories[i].empty()) << "data directory " << i;
    }
}

// Terminal Services apply their compatibility redirections of the Windows
// folder and the registry to a program that does not say it knows them.
TEST_F(ShippedFile, IsTerminalServerAware) {
    EXPECT_TRUE(headers().dll_characteristics & pe::kDllTerminalServerAware);
}

// Each section's contents and access, exactly: code that the loader maps
// without read access faults where it reads its own constants (loaders that
// honour the bit), and writable code or executable data is refused by the
// policies of managed machines.
TEST_F(ShippedFile, GivesEachSectionExactlyItsAccess) {
    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {".text",
         pe::kSectionCode | pe::kSectionInitializedData | pe::kSectionExecute | pe::kSectionRead},
        {".bss", pe::kSectionUninitializedData | pe::kSectionRead | pe::kSectionWrite},
    };
    std::vector<std::pair<std::string, uint32_t>> found;
    for (const auto& section : file->sections)
        found.emplace_back(section.name, section.characteristics);
    EXPECT_EQ(found, expected);
}

TEST_F(ShippedFile, IsNxCompatibleAndCanBeLoadedAnywhere) {
    EXPECT_TRUE(headers().dll_characteristics & pe::kDllNxCompat);
    EXPECT_TRUE(headers().dll_characteristics & pe::kDllDynamicBase);
    EXPECT_FALSE(headers().characteristics & pe::kFileRelocsStripped);
    for (const auto& section : file->sections)
        EXPECT_FALSE((section.characteristics & pe::kSectionWrite) &&
                     (section.characteristics & pe::kSectionExecute))
            << "section " << section.name << " is both writable and executable";
}

// The relocations are kept so that the loader can move the image; each one
// fixes a whole 32-bit value inside the image.
TEST_F(ShippedFile, KeepsItsBaseRelocations) {
    pe::DataDirectory directory = headers().directories[pe::kBaseRelocationDirectory];
    ASSERT_NE(directory.rva, 0u);
    ASSERT_GT(directory.size, 0u);
    std::vector<pe::Relocation> relocations = pe::relocations(*file, *mapped);
    int fixes = 0;
    for (const auto& r : relocations) {
        if (r.type == pe::kRelocationAbsolute) continue;  // padding
        ++fixes;
        EXPECT_EQ(r.type, pe::kRelocationHighLow) << "at " << std::hex << r.rva;
        EXPECT_LE(uint64_t{r.rva} + 4, headers().size_of_image) << "at " << std::hex << r.rva;
        EXPECT_NE(file->section_at(r.rva), nullptr) << "at " << std::hex << r.rva;
    }
    EXPECT_GT(fixes, 0);
}

TEST_F(ShippedFile, ImportsOnlyTheAllowedFunctions) {
    std::vector<pe::AllowedImport> allowed = pe::read_allowed_imports(VERLINE_ALLOWED_IMPORTS);
    std::vector<pe::Import> imports = pe::imports(*file, *mapped);
    ASSERT_FALSE(imports.empty());

    std::set<std::string> seen;
    for (const auto& import : imports) {
        SCOPED_TRACE(import.dll + "!" + import.function);
        EXPECT_FALSE(import.by_ordinal) << "imported by ordinal " << import.ordinal;
        EXPECT_TRUE(seen.insert(import.function).second) << "imported twice";
        EXPECT_EQ(import.descriptor_time_stamp, 0u) << "bound imports";
        bool listed = std::any_of(allowed.begin(), allowed.end(), [&](const auto& entry) {
            return pe::same_dll(entry.dll, import.dll) && entry.function == import.function;
        });
        EXPECT_TRUE(listed) << "not on the allow-list";
    }

    std::vector<std::string> dlls, allowed_dlls;
    for (const auto& import : imports)
        if (dlls.empty() || !pe::same_dll(dlls.back(), import.dll)) dlls.push_back(import.dll);
    for (const auto& entry : allowed) {
        if (std::none_of(allowed_dlls.begin(), allowed_dlls.end(),
                         [&](const auto& dll) { return pe::same_dll(dll, entry.dll); }))
            allowed_dlls.push_back(entry.dll);
    }
    ASSERT_EQ(dlls.size(), allowed_dlls.size()) << "each DLL once, and no other DLL";
    for (const auto& dll : allowed_dlls)
        EXPECT_TRUE(std::any_of(dlls.begin(), dlls.end(), [&](const auto& d) {
            return pe::same_dll(d, dll);
        })) << dll;
}

// The import directory lies in the file's own data, where the loader reads
// it, and every import address slot lies in a section.
TEST_F(ShippedFile, HasItsImportDirectoryWhereTheHeaderPointsToIt) {
    pe::DataDirectory directory = headers().directories[pe::kImportDirectory];
    ASSERT_NE(directory.rva, 0u);
    const pe::Section* holder = file->section_at(directory.rva);
    ASSERT_NE(holder, nullptr);
    EXPECT_LE(uint64_t{directory.rva} + directory.size,
              uint64_t{holder->virtual_address} + std::min(holder->raw_size, holder->mapped_size()))
        << "the import directory reaches past the section's data in the file";
    for (const auto& import : pe::imports(*file, *mapped))
        EXPECT_NE(file->section_at(import.address_slot), nullptr) << import.function;
}

TEST_F(ShippedFile, StartsAndCountsItsCodeInAnExecutableSection) {
    const pe::Section* entry = file->section_at(headers().entry_point);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->characteristics & pe::kSectionExecute);
    // The report's offsets count from the base of code: the start of the code.
    const pe::Section* code = file->section_at(headers().base_of_code);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->virtual_address, headers().base_of_code);
    EXPECT_TRUE(code->characteristics & pe::kSectionExecute);
}

// The rules by which the loader accepts an image: alignments, sections in
// ascending order without gaps, everything inside the file and the image.
TEST_F(ShippedFile, FollowsTheLoadersRulesForItsLayout) {
    const pe::Headers& h = headers();
    EXPECT_TRUE(is_power_of_two(h.file_alignment));
    EXPECT_GE(h.file_alignment, 512u);
    EXPECT_LE(h.file_alignment, 65536u);
    EXPECT_TRUE(is_power_of_two(h.section_alignment));
    EXPECT_GE(h.section_alignment, h.file_alignment);
    EXPECT_EQ(h.size_of_headers % h.file_alignment, 0u);
    EXPECT_GE(h.size_of_headers, h.section_table_offset + 40u * h.number_of_sections);
    EXPECT_EQ(h.number_of_sections, file->sections.size());
    ASSERT_FALSE(file->sections.empty());

    uint32_t next = align_up(h.size_of_headers, h.section_alignment);
    for (const auto& s : file->sections) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.virtual_address, next) << "sections follow one another without gaps";
        if (s.raw_size != 0) {
            EXPECT_EQ(s.raw_offset % h.file_alignment, 0u);
            EXPECT_LE(uint64_t{s.raw_offset} + s.raw_size, file->bytes.size());
        }
        next = s.virtual_address + align_up(s.mapped_size(), h.section_alignment);
    }
    EXPECT_EQ(h.size_of_image, next);
    for (unsigned i = 0; i < h.directories.size(); ++i)
        EXPECT_LE(uint64_t{h.directories[i].rva} + h.directories[i].size, h.size_of_image)
            << "data directory " << i;
    EXPECT_EQ(h.image_base % 0x10000, 0u);
}

}  // namespace
