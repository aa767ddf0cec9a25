// Prints what the tests' own PE reader (pe_file.h) finds in a program file,
// one fact a line, for a comparison with another reader:
//   header NAME VALUE                 a field of the file or optional header
//   directory INDEX RVA SIZE          each of the data directories
//   section NAME VIRTUAL-SIZE VIRTUAL-ADDRESS RAW-SIZE RAW-OFFSET CHARACTERISTICS
//   import DLL FUNCTION ORDINAL SLOT  FUNCTION is - for an import by ordinal,
//                                     ORDINAL - for one by name; SLOT is the
//                                     RVA of its import address table slot
//   relocation_block PAGE SIZE        each block of the base relocations
//   relocation TYPE RVA
// Numbers are hexadecimal with 0x. Exits 1 with the reader's message on a
// file it refuses.
//   pe_facts FILE
#include <iostream>
#include <string>

#include "pe_file.h"

namespace {

void print_headers(const pe::Headers& h) {
    const std::pair<const char*, uint64_t> fields[] = {
        {"pe_offset", h.pe_offset},
        {"machine", h.machine},
        {"number_of_sections", h.number_of_sections},
        {"time_date_stamp", h.time_date_stamp},
        {"size_of_optional_header", h.size_of_optional_header},
        {"characteristics", h.characteristics},
        {"magic", h.magic},
        {"size_of_code", h.size_of_code},
        {"entry_point", h.entry_point},
        {"base_of_code", h.base_of_code},
        {"image_base", h.image_base},
        {"section_alignment", h.section_alignment},
        {"file_alignment", h.file_alignment},
        {"major_os_version", h.major_os_version},
        {"minor_os_version", h.minor_os_version},
        {"major_subsystem_version", h.major_subsystem_version},
        {"minor_subsystem_version", h.minor_subsystem_version},
        {"size_of_image", h.size_of_image},
        {"size_of_headers", h.size_of_headers},
        {"checksum", h.checksum},
        {"subsystem", h.subsystem},
        {"dll_characteristics", h.dll_characteristics},
        {"stack_reserve", h.stack_reserve},
        {"stack_commit", h.stack_commit},
        {"number_of_directories", h.number_of_directories},
    };
    for (const auto& [name, value] : fields)
        std::cout << "header " << name << ' ' << pe::hex(value) << '\n';
    for (size_t i = 0; i < h.directories.size(); ++i)
        std::cout << "directory " << i << ' ' << pe::hex(h.directories[i].rva) << ' '
                  << pe::hex(h.directories[i].size) << '\n';
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: pe_facts FILE\n";
        return 2;
    }
    try {
        pe::File file = pe::read_file(argv[1]);
        std::vector<uint8_t> mapped = file.mapped_image();
        print_headers(file.headers);
        for (const auto& s : file.sections)
            std::cout << "section " << s.name << ' ' << pe::hex(s.virtual_size) << ' '
                      << pe::hex(s.virtual_address) << ' ' << pe::hex(s.raw_size) << ' '
                      << pe::hex(s.raw_offset) << ' ' << pe::hex(s.characteristics) << '\n';
        for (const auto& i : pe::imports(file, mapped))
            std::cout << "import " << i.dll << ' ' << (i.by_ordinal ? "-" : i.function) << ' '
                      << (i.by_ordinal ? pe::hex(i.ordinal) : "-") << ' ' << pe::hex(i.address_slot)
                      << '\n';
        for (const auto& b : pe::relocation_blocks(file, mapped))
            std::cout << "relocation_block " << pe::hex(b.page) << ' ' << pe::hex(b.size) << '\n';
        for (const auto& r : pe::relocations(file, mapped))
            std::cout << "relocation " << r.type << ' ' << pe::hex(r.rva) << '\n';
    } catch (const pe::FormatError& error) {
        std::cerr << argv[1] << ": " << error.what() << '\n';
        return 1;
    }
    return 0;
}
