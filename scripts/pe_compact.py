#!/usr/bin/python3
"""Makes a linked PE image, 32-bit (PE32) or 64-bit (PE32+), smaller, in
four steps, and gives it its checksum.

1. Writes anew what lies behind the import address tables, with nothing
   in it that a reader does not look for. The descriptors and the address
   tables stay where they are, as the code reaches the address tables by
   their addresses, and so do the hint/name entries, which the layout
   script puts between the code and the constants, each on an even
   address, as the format wants: the constants and the rest of the import
   tables behind them leave each the NAME_ROOM bytes of the file that a
   reader may read at a name (dropping the names it cannot read whole), so
   that the names need no block that the section's contents do not fill.
   Behind the last address table come the DLL names and then the import
   lookup tables, each on a boundary of its entries' size and a copy of its
   address table as the file holds it (the loader overwrites the address
   tables; readers, and loaders that bind, take the names from the lookup
   tables, and some scanners from them alone). Gone are the four-byte
   references that each function of an import library carries to pull in
   the library's head, which nothing reads. A DLL name that the constants
   already hold, NUL-terminated, in any case (the run-time's own
   "kernel32.dll"), is not written again: the descriptor points at the
   constants' copy, as loaders and readers compare DLL names without
   regard to case. Should a name still lack its room, the code section
   takes a further block.
2. Moves the 64-bit unwind information (.xdata), the function table
   (.pdata) and the base relocations into the padding of the code section.
   The linker gives each a section of its own, which costs a whole 512-byte
   block of the file for a table of a few hundred bytes (and only for a
   section of that name does it fill in the exception directory); after
   this step they share the code section's last block, which grows by a
   block only if it must, their directories point at them, and their
   sections are gone. The unwind information keeps one copy of each record
   that several functions share, and the function table points each
   function at it; a leaf function, whose record is empty, loses its entry
   (LEAF_UNWIND_RECORD tells why).
   A 64-bit image whose code reaches everything relative to the
   instruction pointer has no address to fix, and the linker gives it no
   relocations: it gets a relocation directory with one block that fixes
   nothing, so that every loader still finds it movable (the flag for
   stripped relocations stays clear, and a loader that looks for the
   directory finds one). A 32-bit image always has addresses to fix, and
   one without relocations is refused.
3. Gives the headers only the blocks they fill: the 64-bit optional header
   and the five sections of the link take two, the two sections left one.
4. Writes the size fields of the headers from the sections that are left,
   as the linker does (the code, the initialised and the zero-filled data,
   the image), and last the checksum of the finished file: the linker
   computed one for the file as it left it, which these steps change.

The image must have the layout that the layout script gives it: the code
section first, then the zero-filled data, then the unwind information and
the function table (64-bit only) and the relocation section, no other
section with file data, the hint/name entries before the import
directory, the rest of the import tables last in the code section and
nothing there that is not part of them. Anything else is refused, and the
file is left as it was.

usage: pe_compact.py IMAGE
"""

import dataclasses
import struct
import sys

from pe_image import (DIRECTORY_BASERELOC, DIRECTORY_EXCEPTION, DIRECTORY_IAT, DIRECTORY_IMPORT,
                      Failure, Image)

SECTION_HEADER_SIZE = 40
IMPORT_DESCRIPTOR_SIZE = 20
IMPORT_DESCRIPTOR_NAME = 12  # the DLL name's RVA, in a descriptor
IMPORT_DESCRIPTOR_LOOKUP = 0  # the lookup table's RVA
IMAGE_REL_BASED_ABSOLUTE = 0
SECTION_CODE = 0x20
SECTION_INITIALIZED_DATA = 0x40
SECTION_UNINITIALIZED_DATA = 0x80
# The bytes of file that each hint/name entry and DLL name keeps behind its
# start: a reader may read that much at each name at once and drop the
# names it cannot read whole (ClamAV reads the two-byte hint and 256 bytes
# of name).
NAME_ROOM = 2 + 256
# The sections that follow the zero-filled ones and move into the code
# section, in this order, each with the directory that points at it (none
# points at the unwind information: the function table does).
FOLDED_SECTIONS = [".xdata", ".pdata", ".reloc"]
FOLDED_DIRECTORIES = {".pdata": DIRECTORY_EXCEPTION, ".reloc": DIRECTORY_BASERELOC}
FUNCTION_ENTRY_SIZE = 12  # begin, end and unwind information RVAs
UNWIND_FLAGS_SHIFT = 3  # above the version, in the first byte of a record
# The unwind record of a leaf function: version 1, no handler, no prologue, no
# unwind codes, no frame register. Such a function neither moves the stack
# pointer nor saves a register, and the 64-bit unwinder treats any address
# that no entry of the function table covers as in such a function (the
# return address on top of the stack): its entry says nothing, and is left
# out.
LEAF_UNWIND_RECORD = bytes([1, 0, 0, 0])
BASE_RELOCATION_BLOCK_HEADER = 8  # the page's RVA and the block's size


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def pe_checksum(data, field):
    """The PE checksum: the file's 16-bit little-endian words, the checksum
    field at `field` counted as zero, added with the carries folded back in,
    then the file's length added."""
    length = len(data)
    words = bytes(data[:field]) + b"\0\0\0\0" + bytes(data[field + 4:]) + b"\0" * (length % 2)
    total = 0
    for (word,) in struct.iter_unpack("<H", words):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return (total + length) & 0xFFFFFFFF


@dataclasses.dataclass
class Descriptor:
    """An import descriptor and what it points at."""

    at: int  # its file offset
    lookup: int  # the RVA of its lookup table; 0 for none
    name: int  # the RVA of its DLL's name
    address_table: int  # the RVA of its address table
    entries: list = dataclasses.field(default_factory=list)  # of the address table
    dll: bytes = b""  # its DLL's name
    functions: list = dataclasses.field(default_factory=list)  # (hint, name) of each entry


class Output:
    """The image as the steps write it: its bytes, and its sections as they
    are now (the code section's sizes change, and folded sections go)."""

    def __init__(self, image):
        self.image = image
        self.data = bytearray(image.data)
        self.sections = [dataclasses.replace(s) for s in image.sections]
        self.code = self.sections[0]
        self.name_rvas = []  # of the hint/name entries and DLL names

    def put32(self, at, value):
        struct.pack_into("<I", self.data, at, value)

    def code_offset(self, rva):
        """The file offset of `rva`, which must lie in the code section as it
        is now."""
        return offset_in(self.code, rva)

    def put_directory(self, index, rva, size):
        struct.pack_into("<II", self.data, self.image.directory_fields[index], rva, size)


# Reading the linked image.

def u16(image, at):
    return struct.unpack_from("<H", image.data, at)[0]


def u32(image, at):
    return struct.unpack_from("<I", image.data, at)[0]


def offset_in(code, rva):
    """The file offset of `rva`, which must lie in `code`, the code section."""
    if not code.holds(rva):
        raise Failure(f"RVA {rva:#x} is not in the code section")
    return code.raw_offset + rva - code.virtual_address


def code_offset(image, rva):
    return offset_in(image.sections[0], rva)


def entry(image, rva):
    """The import table entry at `rva`, 32 or 64 bits."""
    at = code_offset(image, rva)
    return int.from_bytes(image.data[at:at + image.entry_size], "little")


def string_at(image, rva):
    at = code_offset(image, rva)
    return image.data[at:image.data.index(0, at)]


def sections_behind_zero_filled(image):
    """The sections behind the zero-filled ones that follow the code section:
    those that the step folds into the code section."""
    sections = image.sections
    zero_filled = 1
    while zero_filled < len(sections) and not sections[zero_filled].raw_size:
        zero_filled += 1
    if zero_filled == 1:
        raise Failure("no zero-filled section follows the code section")
    trailing = sections[zero_filled:]
    if not all(s.raw_size for s in trailing):
        raise Failure("a zero-filled section among those behind the zero-filled ones")
    return trailing


def relocated_rvas(image):
    """The RVAs of the values that the base relocations fix; none for a
    64-bit image that the linker gave no relocations."""
    rva, size = image.directory(DIRECTORY_BASERELOC)
    if (rva, size) == (0, 0) and image.pe32_plus:
        return []
    holder = image.section_at(rva)
    if holder is None or size == 0:
        raise Failure("no base relocations")
    at = holder.raw_offset + rva - holder.virtual_address
    end = at + size
    fixed = []
    while at < end:
        page, block_size = struct.unpack_from("<II", image.data, at)
        if block_size < BASE_RELOCATION_BLOCK_HEADER or at + block_size > end:
            raise Failure("a base relocation block has a broken size")
        for (fix,) in struct.iter_unpack("<H", image.data[at + 8:at + block_size]):
            if fix >> 12 != IMAGE_REL_BASED_ABSOLUTE:
                fixed.append(page + (fix & 0xFFF))
        at += block_size
    return fixed


def constant_string(image, text, end_rva):
    """The RVA of bytes that equal `text` without regard to case and are
    followed by a NUL, in the code section before `end_rva`; None if there
    are none. (What precedes them does not matter: a string is read from its
    start to its NUL.)"""
    code = image.sections[0]
    area = image.data[code.raw_offset:code_offset(image, end_rva)].lower()
    found = area.find(text.lower() + b"\0")
    return None if found < 0 else code.virtual_address + found


# Step 1: the import tables.

def read_descriptors(image):
    """The import descriptors up to the all-zero one that ends them."""
    rva = image.directory(DIRECTORY_IMPORT)[0]
    descriptors = []
    while any(image.data[(at := code_offset(image, rva)):at + IMPORT_DESCRIPTOR_SIZE]):
        lookup, _, _, name, address_table = struct.unpack_from("<IIIII", image.data, at)
        descriptors.append(Descriptor(at, lookup, name, address_table))
        rva += IMPORT_DESCRIPTOR_SIZE
    if not descriptors:
        raise Failure("no imports")
    return descriptors


def read_address_tables(image, descriptors):
    """Reads each descriptor's address table, which must follow the
    descriptors' terminator, one after the other, import by name only, each
    equal to its lookup table if it has one; returns the RVAs where the
    tables start and end."""
    start = image.directory(DIRECTORY_IMPORT)[0] + IMPORT_DESCRIPTOR_SIZE * (len(descriptors) + 1)
    next_table = start
    for descriptor in descriptors:
        if descriptor.address_table != next_table:
            raise Failure("the import address tables do not follow the descriptors")
        while value := entry(image, next_table + image.entry_size * len(descriptor.entries)):
            if value >> (8 * image.entry_size - 1):
                raise Failure("an import by ordinal")
            descriptor.entries.append(value)
        size = image.entry_size * (len(descriptor.entries) + 1)
        if descriptor.lookup:
            lookup_at = code_offset(image, descriptor.lookup)
            address_at = code_offset(image, next_table)
            if image.data[lookup_at:lookup_at + size] != image.data[address_at:address_at + size]:
                raise Failure("a lookup table differs from its address table")
        next_table += size
    return start, next_table


def check_address_tables_directory(image, start, end):
    if image.directory(DIRECTORY_IAT) != (start, end - start):
        raise Failure("the IAT directory does not cover the address tables")


def check_nothing_relocated_behind(image, relocated, tables_end):
    """No base relocation may fix a value in the area that step 1 rewrites
    (`relocated`: the RVAs that they fix)."""
    code_end = image.sections[0].end()
    if any(tables_end <= rva < code_end + 4 for rva in relocated):
        raise Failure("a base relocation fixes a value behind the import address tables")


def read_names(image, descriptors):
    """Each descriptor's DLL name and its functions' hints and names."""
    for descriptor in descriptors:
        descriptor.dll = string_at(image, descriptor.name)
        descriptor.functions = [(u16(image, code_offset(image, rva)), string_at(image, rva + 2))
                                for rva in descriptor.entries]


def check_names_before_tables(image, descriptors):
    """The hint/name entries stay where the layout script puts them, between
    the code and the constants: each must lie before the import directory,
    and on an even address, as the format wants."""
    directory = image.directory(DIRECTORY_IMPORT)[0]
    for descriptor in descriptors:
        for rva, (_, name) in zip(descriptor.entries, descriptor.functions):
            function = name.decode("latin-1")
            if rva % 2:
                raise Failure(f"the hint/name entry of {function} lies on an odd address")
            if rva + 2 + len(name) + 1 > directory:
                raise Failure(f"the hint/name entry of {function} lies behind the import "
                              "directory")


def check_import_area(image, descriptors, tables_end):
    """Everything behind the address tables must be a part of the import
    tables: a DLL name, a lookup table, or a reference of a function to its
    library's head (the import directory's RVA)."""
    code_end = image.sections[0].end()
    known = bytearray(code_end - tables_end)

    def claim(rva, size):
        if not (tables_end <= rva and rva + size <= code_end):
            raise Failure(f"an import table at {rva:#x} lies outside the import area")
        known[rva - tables_end:rva - tables_end + size] = b"\1" * size

    for descriptor in descriptors:
        claim(descriptor.name, len(descriptor.dll) + 1)
        if descriptor.lookup:
            claim(descriptor.lookup, image.entry_size * (len(descriptor.entries) + 1))
    directory_rva = image.directory(DIRECTORY_IMPORT)[0]
    for rva in range(tables_end, code_end - 3, 4):
        if not any(known[rva - tables_end:rva - tables_end + 4]) and \
                u32(image, code_offset(image, rva)) == directory_rva:
            claim(rva, 4)
    area = code_offset(image, tables_end)
    for i, byte in enumerate(image.data[area:area + len(known)]):
        if byte and not known[i]:
            raise Failure(f"byte {tables_end + i:#x} behind the import address tables "
                          "is not part of the import tables")


def write_import_area(output, descriptors, tables_end):
    """Writes anew what lies behind the address tables: the DLL names that
    the constants do not hold, which need no alignment, then the lookup
    tables, each a copy of its address table. Returns the end of what it
    wrote."""
    image = output.image
    area = output.code_offset(tables_end)
    size = image.sections[0].end() - tables_end
    output.data[area:area + size] = b"\0" * size
    rva = tables_end
    directory_rva = image.directory(DIRECTORY_IMPORT)[0]
    for descriptor in descriptors:
        copy = constant_string(image, descriptor.dll, directory_rva)
        if copy is None:
            copy = rva
            at = output.code_offset(rva)
            output.data[at:at + len(descriptor.dll) + 1] = descriptor.dll + b"\0"
            rva += len(descriptor.dll) + 1
        output.put32(descriptor.at + IMPORT_DESCRIPTOR_NAME, copy)
        output.name_rvas.append(copy)
    for descriptor in descriptors:
        rva = align(rva, image.entry_size)
        size = image.entry_size * (len(descriptor.entries) + 1)
        address_table = output.code_offset(descriptor.address_table)
        at = output.code_offset(rva)
        output.data[at:at + size] = output.data[address_table:address_table + size]
        output.put32(descriptor.at + IMPORT_DESCRIPTOR_LOOKUP, rva)
        rva += size
    return rva


def rewrite_imports(output, relocated):
    """Step 1: checks the import tables and writes anew what lies behind the
    address tables; the code section's used size ends there. `relocated`:
    the RVAs that the base relocations fix."""
    image = output.image
    descriptors = read_descriptors(image)
    start, end = read_address_tables(image, descriptors)
    check_address_tables_directory(image, start, end)
    check_nothing_relocated_behind(image, relocated, end)
    read_names(image, descriptors)
    check_names_before_tables(image, descriptors)
    check_import_area(image, descriptors, end)
    output.name_rvas += [rva for descriptor in descriptors for rva in descriptor.entries]
    output.code.virtual_size = write_import_area(output, descriptors, end) - \
        output.code.virtual_address


# Step 2: the tables of their own sections, into the code section.

def sections_to_fold(image):
    """{name: section} of the sections behind the zero-filled ones, whose data
    must follow the code section's, in the order of FOLDED_SECTIONS."""
    code = image.sections[0]
    trailing = sections_behind_zero_filled(image)
    sections = {}
    end = code.raw_offset + code.raw_size
    for section in trailing:
        if section.name not in FOLDED_SECTIONS:
            raise Failure(f"no place for section {section.name} in the code section")
        if section.raw_offset != end:
            raise Failure(f"the data of section {section.name} does not follow the "
                          "code section's")
        end += section.raw_size
        sections[section.name] = section
    if [s.name for s in trailing] != [n for n in FOLDED_SECTIONS if n in sections]:
        raise Failure("the sections behind the zero-filled ones are out of order")
    if not sections:
        raise Failure("no section to fold into the code section: the image is compacted "
                      "already")
    return sections


def folded_table(image, sections, name):
    """The bytes of the table in section `name` that its directory covers;
    None if there is no such section."""
    section = sections.get(name)
    if section is None:
        return None
    rva, size = image.directory(FOLDED_DIRECTORIES[name])
    if not (size and section.virtual_address == rva and section.virtual_size >= size):
        raise Failure(f"the directory of section {name} does not cover it")
    return image.data[section.raw_offset:section.raw_offset + size]


def base_relocations(image, sections):
    """The base relocation table to fold: the linker's, or for a 64-bit image
    without one, one block that fixes nothing (the code section's first page,
    and a size of just the block's header)."""
    relocations = folded_table(image, sections, ".reloc")
    if relocations is not None:
        return relocations
    if not image.pe32_plus:
        raise Failure("no base relocations")
    return struct.pack("<II", image.sections[0].virtual_address, BASE_RELOCATION_BLOCK_HEADER)


def shared_unwind(image, section, functions, new_rva):
    """The unwind records that the function table points at, one copy of
    each distinct record, to lie at `new_rva`; and the function table
    pointed at those copies, without the entries of leaf functions. A
    record with a handler or a chained entry holds RVAs of its own and is
    refused."""
    records = bytearray()
    copies = {}  # record -> its RVA at the new place
    kept = bytearray()
    for at in range(0, len(functions), FUNCTION_ENTRY_SIZE):
        function = bytearray(functions[at:at + FUNCTION_ENTRY_SIZE])
        unwind = struct.unpack_from("<I", function, 8)[0]
        if not section.holds(unwind):
            raise Failure(f"unwind information at {unwind:#x} outside section .xdata")
        start = section.raw_offset + unwind - section.virtual_address
        version_and_flags, _, codes = struct.unpack_from("<BBB", image.data, start)
        if version_and_flags >> UNWIND_FLAGS_SHIFT:
            raise Failure(f"unwind information at {unwind:#x} has a handler or a chain")
        # The header and its codes, two bytes each, in an even number.
        record = bytes(image.data[start:start + 4 + 2 * align(codes, 2)])
        if record == LEAF_UNWIND_RECORD:
            continue
        if record not in copies:
            copies[record] = new_rva + len(records)
            records += record
        struct.pack_into("<I", function, 8, copies[record])
        kept += function
    return records, kept


def tables_to_fold(image, sections, start):
    """[(directory or None, RVA, bytes)]: the tables to move into the code
    section from RVA `start` on, each on a 32-bit boundary: the 64-bit unwind
    information (which no directory points at), the function table and the
    base relocations."""
    functions = folded_table(image, sections, ".pdata")
    relocations = base_relocations(image, sections)
    rva = align(start, 4)
    tables = []
    if ".xdata" in sections:
        if functions is None:
            raise Failure("unwind information without a function table")
        unwind, functions = shared_unwind(image, sections[".xdata"], functions, rva)
        tables.append((None, rva, unwind))
        rva = align(rva + len(unwind), 4)
    if functions is not None:
        tables.append((DIRECTORY_EXCEPTION, rva, functions))
        rva = align(rva + len(functions), 4)
    tables.append((DIRECTORY_BASERELOC, rva, relocations))
    return tables


def code_file_size(used, name_offsets, file_alignment):
    """The code section's size in the file: the blocks that hold its `used`
    bytes and keep NAME_ROOM bytes behind each name (their offsets in the
    section)."""
    return align(max([used] + [offset + NAME_ROOM for offset in name_offsets]), file_alignment)


def fold_tables(output, sections):
    """Step 2: moves `sections`, those behind the zero-filled ones, into the
    code section's padding, points their directories there and drops the
    sections."""
    image, code = output.image, output.code
    tables = tables_to_fold(image, sections, code.virtual_address + code.virtual_size)
    _, last_rva, last = tables[-1]
    code.virtual_size = last_rva + len(last) - code.virtual_address
    raw_size = code_file_size(code.virtual_size,
                              [rva - code.virtual_address for rva in output.name_rvas],
                              image.file_alignment)
    if code.virtual_address + align(max(code.virtual_size, raw_size), image.section_alignment) > \
            output.sections[1].virtual_address:
        raise Failure("the tables do not fit below the next section")
    del output.data[code.raw_offset + min(code.raw_size, raw_size):]
    output.data.extend(b"\0" * (code.raw_offset + raw_size - len(output.data)))
    code.raw_size = raw_size
    for index, rva, table in tables:
        at = output.code_offset(rva)
        output.data[at:at + len(table)] = table
        if index is not None:
            output.put_directory(index, rva, len(table))
    for section in sections.values():
        output.data[section.header:section.header + SECTION_HEADER_SIZE] = \
            b"\0" * SECTION_HEADER_SIZE
    output.sections = [s for s in output.sections if s.name not in sections]
    struct.pack_into("<H", output.data, image.fields["NumberOfSections"], len(output.sections))


# Step 3: the headers' blocks.

def trim_headers(output):
    """Gives the headers only the file blocks that they fill now that the
    section table is shorter: the 64-bit linker had to give them two, for
    the longer optional header and the sections that are now folded."""
    image = output.image
    table_end = image.section_table + SECTION_HEADER_SIZE * len(output.sections)
    size = align(table_end, image.file_alignment)
    old_size = image.size_of_headers
    if size >= old_size:
        return
    if any(output.data[table_end:old_size]):
        raise Failure("the headers hold data behind the section table")
    del output.data[size:old_size]
    for section in output.sections:
        if section.raw_size:
            section.raw_offset -= old_size - size
            output.put32(section.header + 20, section.raw_offset)
    output.put32(image.fields["SizeOfHeaders"], size)


# Step 4: the size fields and the checksum.

def write_sizes(output):
    """The code section's sizes, and the headers' size fields from the
    sections that are left, as the linker writes them: the file's blocks of
    the sections that hold code and of those that hold initialised data (the
    code section holds both, as its constants lie in it), the zero-filled
    data rounded up to the file's blocks, and the image up to the end of the
    last section. (SizeOfHeaders: trim_headers.)"""
    image, code = output.image, output.code
    output.put32(code.header + 8, code.virtual_size)
    output.put32(code.header + 16, code.raw_size)

    def total(content, size):
        return sum(size(s) for s in output.sections if s.characteristics & content)

    output.put32(image.fields["SizeOfCode"], total(SECTION_CODE, lambda s: s.raw_size))
    output.put32(image.fields["SizeOfInitializedData"],
                 total(SECTION_INITIALIZED_DATA, lambda s: s.raw_size))
    output.put32(image.fields["SizeOfUninitializedData"],
                 total(SECTION_UNINITIALIZED_DATA,
                       lambda s: align(s.virtual_size, image.file_alignment)))
    last = output.sections[-1]
    output.put32(image.fields["SizeOfImage"],
                 align(last.virtual_address + max(last.virtual_size, 1), image.section_alignment))


def write_checksum(output):
    """Last, as it covers every other byte of the file."""
    field = output.image.fields["CheckSum"]
    output.put32(field, pe_checksum(output.data, field))


def compact(data):
    """The compacted image; raises Failure, saying why, for an image that
    the steps refuse."""
    image = Image("the image", data)
    relocated = relocated_rvas(image)
    sections = sections_to_fold(image)
    output = Output(image)
    rewrite_imports(output, relocated)
    fold_tables(output, sections)
    trim_headers(output)
    write_sizes(output)
    write_checksum(output)
    return bytes(output.data)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    path = sys.argv[1]
    with open(path, "rb") as f:
        data = f.read()
    try:
        compacted = compact(data)
    except Failure as error:
        sys.exit(f"{path}: {error}")
    with open(path, "wb") as f:
        f.write(compacted)


if __name__ == "__main__":
    main()
