#!/usr/bin/env python3
"""Makes a linked PE image, 32-bit (PE32) or 64-bit (PE32+), smaller, in
four steps, and gives it its checksum.

1. Writes the import tables anew, with nothing in them that a reader does
   not look for. The descriptors and the import address tables stay where
   they are, as the code reaches the address tables by their addresses;
   right after the last address table come the hint/name entries (each on
   an even address, as the format wants), the DLL names and then the
   import lookup tables, each on a boundary of its entries' size and a
   copy of its address table as the file holds it (the loader overwrites
   the address tables; readers, and loaders that bind, take the names
   from the lookup tables, and some scanners from them alone). Gone are
   the four-byte references that each function of an import library
   carries to pull in the library's head, which nothing reads. A DLL name
   that the constants already hold, NUL-terminated, in any case (the
   run-time's own "kernel32.dll"), is not written again: the descriptor
   points at the constants' copy, as loaders and readers compare DLL names
   without regard to case. The names lie as early as they can: each keeps
   NAME_ROOM bytes of the file behind it, as a reader may read that much
   at each name and drop the names it cannot read whole; if the lookup
   tables and what step 2 moves behind them leave less, the code section
   takes a further block. The layout script puts all of the import tables
   at the very end of the code section.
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
4. Writes the checksum of the finished file into the optional header: the
   linker computed one for the file as it left it, which these steps change.

The image must have the layout that the layout script gives it: the code
section first, then the zero-filled data, then the unwind information and
the function table (64-bit only) and the relocation section, no other
section with file data, the import tables last in the code section and
nothing there that is not part of them. Anything else is refused, and the file is left as it was.

usage: pe_compact.py IMAGE
"""

import struct
import sys

IMAGE_DIRECTORY_ENTRY_IMPORT = 1
IMAGE_DIRECTORY_ENTRY_EXCEPTION = 3
IMAGE_DIRECTORY_ENTRY_BASERELOC = 5
IMAGE_DIRECTORY_ENTRY_IAT = 12
SECTION_HEADER_SIZE = 40
IMPORT_DESCRIPTOR_SIZE = 20
CHECKSUM_FIELD = 64  # in the optional header
IMAGE_REL_BASED_ABSOLUTE = 0
# The bytes of file that each hint/name entry and DLL name keeps behind its
# start: a reader may read that much at each name at once and drop the
# names it cannot read whole (ClamAV reads the two-byte hint and 256 bytes
# of name).
NAME_ROOM = 2 + 256
# The sections that follow the zero-filled ones and move into the code
# section, in this order, each with the directory that points at it (none
# points at the unwind information: the function table does).
FOLDED_SECTIONS = [".xdata", ".pdata", ".reloc"]
FOLDED_DIRECTORIES = {".pdata": IMAGE_DIRECTORY_ENTRY_EXCEPTION,
                      ".reloc": IMAGE_DIRECTORY_ENTRY_BASERELOC}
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


class Image:
    def __init__(self, data):
        self.data = bytearray(data)
        pe = self.u32(0x3C)
        if self.data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE image")
        self.coff = pe + 4
        self.optional = self.coff + 20
        magic = self.u16(self.optional)
        if magic not in (0x10B, 0x20B):
            raise ValueError("neither a PE32 nor a PE32+ image")
        # A PE32+ (64-bit) image has 64-bit import table entries, and its
        # optional header reaches the data directories 16 bytes later.
        self.entry_size = 4 if magic == 0x10B else 8
        self.section_alignment = self.u32(self.optional + 32)
        self.file_alignment = self.u32(self.optional + 36)
        self.directories = self.optional + (96 if magic == 0x10B else 112)
        table = self.optional + self.u16(self.coff + 16)
        self.sections = []
        self.name_rvas = []  # of the hint/name entries and DLL names
        for i in range(self.u16(self.coff + 2)):
            at = table + i * SECTION_HEADER_SIZE
            name = bytes(self.data[at:at + 8]).rstrip(b"\0").decode("ascii")
            vsize, va, raw_size, raw_pointer = struct.unpack_from("<IIII", self.data, at + 8)
            self.sections.append(dict(at=at, name=name, vsize=vsize, va=va, raw_size=raw_size,
                                      raw_pointer=raw_pointer))
        self.code = self.sections[0]
        # The code section, the zero-filled ones, then those to fold into the
        # code section.
        zero_filled = 1
        while zero_filled < len(self.sections) and not self.sections[zero_filled]["raw_size"]:
            zero_filled += 1
        if zero_filled == 1:
            raise ValueError("no zero-filled section follows the code section")
        self.trailing = self.sections[zero_filled:]
        if not all(s["raw_size"] for s in self.trailing):
            raise ValueError("a zero-filled section among those behind the zero-filled ones")

    def u16(self, at):
        return struct.unpack_from("<H", self.data, at)[0]

    def u32(self, at):
        return struct.unpack_from("<I", self.data, at)[0]

    def put32(self, at, value):
        struct.pack_into("<I", self.data, at, value)

    def entry(self, rva):
        """The import table entry at `rva`, 32 or 64 bits."""
        at = self.file_offset(rva)
        return int.from_bytes(self.data[at:at + self.entry_size], "little")

    def put_entry(self, rva, value):
        at = self.file_offset(rva)
        self.data[at:at + self.entry_size] = value.to_bytes(self.entry_size, "little")

    def directory(self, index):
        return struct.unpack_from("<II", self.data, self.directories + 8 * index)

    def file_offset(self, rva):
        code = self.code
        if not code["va"] <= rva < code["va"] + code["vsize"]:
            raise ValueError(f"RVA {rva:#x} is not in the code section")
        return code["raw_pointer"] + rva - code["va"]

    def string_at(self, rva):
        at = self.file_offset(rva)
        end = self.data.index(0, at)
        return bytes(self.data[at:end])

    def relocated_rvas(self):
        """The RVAs of the values that the base relocations fix; none for a
        64-bit image that the linker gave no relocations."""
        rva, size = self.directory(IMAGE_DIRECTORY_ENTRY_BASERELOC)
        if (rva, size) == (0, 0) and self.entry_size == 8:
            return []
        holder = next((s for s in self.sections if s["va"] <= rva < s["va"] + s["vsize"]), None)
        if holder is None or size == 0:
            raise ValueError("no base relocations")
        at = holder["raw_pointer"] + rva - holder["va"]
        end = at + size
        fixed = []
        while at < end:
            page, block_size = struct.unpack_from("<II", self.data, at)
            if block_size < 8 or at + block_size > end:
                raise ValueError("a base relocation block has a broken size")
            for (entry,) in struct.iter_unpack("<H", self.data[at + 8:at + block_size]):
                if entry >> 12 != IMAGE_REL_BASED_ABSOLUTE:
                    fixed.append(page + (entry & 0xFFF))
            at += block_size
        return fixed

    def constant_string(self, text, end_rva):
        """The RVA of bytes that equal `text` without regard to case and are
        followed by a NUL, in the code section before `end_rva`; None if
        there are none. (What precedes them does not matter: a string is
        read from its start to its NUL.)"""
        start = self.code["raw_pointer"]
        area = bytes(self.data[start:self.file_offset(end_rva)]).lower()
        found = area.find(text.lower() + b"\0")
        return None if found < 0 else self.code["va"] + found

    def rewrite_imports(self):
        directory_rva, _ = self.directory(IMAGE_DIRECTORY_ENTRY_IMPORT)
        code = self.code
        code_end = code["va"] + code["vsize"]
        descriptors = []
        at = directory_rva
        while any(self.data[self.file_offset(at):self.file_offset(at) + IMPORT_DESCRIPTOR_SIZE]):
            lookup, _, _, name, address_table = struct.unpack_from(
                "<IIIII", self.data, self.file_offset(at))
            descriptors.append(dict(at=self.file_offset(at), lookup=lookup, name=name,
                                    address_table=address_table))
            at += IMPORT_DESCRIPTOR_SIZE
        if not descriptors:
            raise ValueError("no imports")

        # The address tables follow the descriptors' terminator, one after
        # the other; what lies behind the last one is rewritten.
        tables_start = at + IMPORT_DESCRIPTOR_SIZE
        next_table = tables_start
        for descriptor in descriptors:
            if descriptor["address_table"] != next_table:
                raise ValueError("the import address tables do not follow the descriptors")
            entries = []
            while True:
                entry = self.entry(next_table + self.entry_size * len(entries))
                if entry == 0:
                    break
                if entry >> (8 * self.entry_size - 1):
                    raise ValueError("an import by ordinal")
                entries.append(entry)
            if descriptor["lookup"]:
                size = self.entry_size * (len(entries) + 1)
                lookup_at = self.file_offset(descriptor["lookup"])
                address_at = self.file_offset(next_table)
                if self.data[lookup_at:lookup_at + size] != self.data[address_at:address_at + size]:
                    raise ValueError("a lookup table differs from its address table")
            descriptor["entries"] = entries
            next_table += self.entry_size * (len(entries) + 1)
        tables_end = next_table
        if self.directory(IMAGE_DIRECTORY_ENTRY_IAT) != (tables_start, tables_end - tables_start):
            raise ValueError("the IAT directory does not cover the address tables")
        if any(tables_end <= rva < code_end + 4 for rva in self.relocated_rvas()):
            raise ValueError("a base relocation fixes a value behind the import address tables")

        # Everything behind the address tables must be a part of the import
        # tables: a name, a lookup table, or a reference of a function to its
        # library's head (the import directory's RVA).
        known = bytearray(code_end - tables_end)

        def claim(rva, size):
            if not (tables_end <= rva and rva + size <= code_end):
                raise ValueError(f"an import table at {rva:#x} lies outside the import area")
            known[rva - tables_end:rva - tables_end + size] = b"\1" * size

        imports = []
        for descriptor in descriptors:
            dll = self.string_at(descriptor["name"])
            claim(descriptor["name"], len(dll) + 1)
            names = []
            for entry in descriptor["entries"]:
                hint = self.u16(self.file_offset(entry))
                name = self.string_at(entry + 2)
                claim(entry, 2 + len(name) + 1)
                names.append((hint, name))
            if descriptor["lookup"]:
                claim(descriptor["lookup"], self.entry_size * (len(names) + 1))
            imports.append((descriptor, dll, names))
        for rva in range(tables_end, code_end - 3, 4):
            if not any(known[rva - tables_end:rva - tables_end + 4]) and \
                    self.u32(self.file_offset(rva)) == directory_rva:
                claim(rva, 4)
        area = self.file_offset(tables_end)
        for i, byte in enumerate(self.data[area:area + len(known)]):
            if byte and not known[i]:
                raise ValueError(f"byte {tables_end + i:#x} behind the import address tables "
                                 "is not part of the import tables")

        # Written anew: the hint/name entries, each on an even address, then
        # the DLL names, which need no alignment, and last the lookup tables,
        # each a copy of its address table. An entry of odd length is written
        # last among the hint/name entries, so that the byte that would pad
        # it goes unused. The names come first, as early as they can lie:
        # a reader may read a fixed length at each name (NAME_ROOM).
        entries = [(descriptor, index, struct.pack("<H", hint) + name + b"\0")
                   for descriptor, _, names in imports
                   for index, (hint, name) in enumerate(names)]
        odd = [entry for entry in entries if len(entry[2]) % 2]
        if odd:
            entries.remove(odd[-1])
            entries.append(odd[-1])
        self.data[area:area + len(known)] = b"\0" * len(known)
        rva = tables_end
        for descriptor, index, entry in entries:
            rva = align(rva, 2)
            at = self.file_offset(rva)
            self.data[at:at + len(entry)] = entry
            self.put_entry(descriptor["address_table"] + self.entry_size * index, rva)
            self.name_rvas.append(rva)
            rva += len(entry)
        for descriptor, dll, _ in imports:
            copy = self.constant_string(dll, directory_rva)
            if copy is not None:
                self.put32(descriptor["at"] + 12, copy)
                self.name_rvas.append(copy)
                continue
            at = self.file_offset(rva)
            self.data[at:at + len(dll) + 1] = dll + b"\0"
            self.put32(descriptor["at"] + 12, rva)
            self.name_rvas.append(rva)
            rva += len(dll) + 1
        for descriptor, _, names in imports:
            rva = align(rva, self.entry_size)
            size = self.entry_size * (len(names) + 1)
            address_table = self.file_offset(descriptor["address_table"])
            at = self.file_offset(rva)
            self.data[at:at + size] = self.data[address_table:address_table + size]
            self.put32(descriptor["at"], rva)
            rva += size
        code["vsize"] = rva - code["va"]

    def fold_tables(self):
        """Moves the sections behind the zero-filled ones, the 64-bit unwind
        information and function table and then the base relocations, into
        the code section's padding, each on a 32-bit boundary, and points
        their directories there."""
        code = self.code
        sections = {}
        end = code["raw_pointer"] + code["raw_size"]
        for section in self.trailing:
            if section["name"] not in FOLDED_SECTIONS:
                raise ValueError(f"no place for section {section['name']} in the code section")
            if section["raw_pointer"] != end:
                raise ValueError(f"the data of section {section['name']} does not follow the "
                                 "code section's")
            end += section["raw_size"]
            sections[section["name"]] = section
        if [s["name"] for s in self.trailing] != [n for n in FOLDED_SECTIONS if n in sections]:
            raise ValueError("the sections behind the zero-filled ones are out of order")

        def table(name):
            section = sections.get(name)
            if section is None:
                return None
            rva, size = self.directory(FOLDED_DIRECTORIES[name])
            if not (size and section["va"] == rva and section["vsize"] >= size):
                raise ValueError(f"the directory of section {name} does not cover it")
            start = section["raw_pointer"]
            return bytearray(self.data[start:start + size])

        functions = table(".pdata")
        relocations = table(".reloc")
        if relocations is None:
            if self.entry_size == 4:
                raise ValueError("no base relocations")
            # One block that fixes nothing: the code section's first page, and
            # a size of just the block's header.
            relocations = struct.pack("<II", code["va"], BASE_RELOCATION_BLOCK_HEADER)
        offset = align(code["vsize"], 4)
        moved = []  # (directory or None, offset in the section, bytes)
        if ".xdata" in sections:
            if functions is None:
                raise ValueError("unwind information without a function table")
            unwind, functions = self.shared_unwind(sections[".xdata"], functions,
                                                   code["va"] + offset)
            moved.append((None, offset, unwind))
            offset = align(offset + len(unwind), 4)
        if functions is not None:
            moved.append((IMAGE_DIRECTORY_ENTRY_EXCEPTION, offset, functions))
            offset = align(offset + len(functions), 4)
        moved.append((IMAGE_DIRECTORY_ENTRY_BASERELOC, offset, relocations))
        code["vsize"] = offset + len(relocations)

        # The code section's blocks, as many as its data now needs and as
        # keep NAME_ROOM bytes behind each import name, and then the end of
        # the file.
        name_ends = [rva - code["va"] + NAME_ROOM for rva in self.name_rvas]
        raw_size = align(max([code["vsize"]] + name_ends), self.file_alignment)
        if code["va"] + align(max(code["vsize"], raw_size), self.section_alignment) > \
                self.sections[1]["va"]:
            raise ValueError("the tables do not fit below the next section")
        del self.data[code["raw_pointer"] + min(code["raw_size"], raw_size):]
        self.data.extend(b"\0" * (code["raw_pointer"] + raw_size - len(self.data)))
        code["raw_size"] = raw_size
        for index, offset, data in moved:
            start = code["raw_pointer"] + offset
            self.data[start:start + len(data)] = data
            if index is not None:
                struct.pack_into("<II", self.data, self.directories + 8 * index,
                                 code["va"] + offset, len(data))
        for section in self.trailing:
            self.data[section["at"]:section["at"] + SECTION_HEADER_SIZE] = \
                b"\0" * SECTION_HEADER_SIZE
            self.sections.remove(section)
        struct.pack_into("<H", self.data, self.coff + 2, len(self.sections))

    def shared_unwind(self, section, functions, new_rva):
        """The unwind records that the function table points at, one copy of
        each distinct record, to lie at `new_rva`; and the function table
        pointed at those copies, without the entries of leaf functions. A
        record with a handler or a chained entry holds RVAs of its own and is
        refused."""
        records = bytearray()
        copies = {}  # record -> its RVA at the new place
        kept = bytearray()
        for at in range(0, len(functions), FUNCTION_ENTRY_SIZE):
            entry = bytearray(functions[at:at + FUNCTION_ENTRY_SIZE])
            unwind = struct.unpack_from("<I", entry, 8)[0]
            start = section["raw_pointer"] + unwind - section["va"]
            if not section["va"] <= unwind < section["va"] + section["vsize"]:
                raise ValueError(f"unwind information at {unwind:#x} outside section .xdata")
            version_and_flags, _, codes = struct.unpack_from("<BBB", self.data, start)
            if version_and_flags >> UNWIND_FLAGS_SHIFT:
                raise ValueError(f"unwind information at {unwind:#x} has a handler or a chain")
            # The header and its codes, two bytes each, in an even number.
            record = bytes(self.data[start:start + 4 + 2 * align(codes, 2)])
            if record == LEAF_UNWIND_RECORD:
                continue
            if record not in copies:
                copies[record] = new_rva + len(records)
                records += record
            struct.pack_into("<I", entry, 8, copies[record])
            kept += entry
        return records, kept

    def trim_headers(self):
        """Gives the headers only the file blocks that they fill now that the
        section table is shorter: the 64-bit linker had to give them two, for
        the longer optional header and the sections that are now folded."""
        table_end = self.sections[0]["at"] + SECTION_HEADER_SIZE * len(self.sections)
        size = align(table_end, self.file_alignment)
        old_size = self.u32(self.optional + 60)  # SizeOfHeaders
        if size >= old_size:
            return
        if any(self.data[table_end:old_size]):
            raise ValueError("the headers hold data behind the section table")
        del self.data[size:old_size]
        for section in self.sections:
            if section["raw_size"]:
                section["raw_pointer"] -= old_size - size
                self.put32(section["at"] + 20, section["raw_pointer"])
        self.put32(self.optional + 60, size)

    def finish(self):
        code = self.code
        self.put32(code["at"] + 8, code["vsize"])
        self.put32(code["at"] + 16, code["raw_size"])
        last = self.sections[-1]
        image_size = align(last["va"] + max(last["vsize"], 1), self.section_alignment)
        self.put32(self.optional + 56, image_size)  # SizeOfImage
        self.put32(self.optional + 4, code["raw_size"])  # SizeOfCode
        initialized = sum(s["raw_size"] for s in self.sections[1:])
        self.put32(self.optional + 8, initialized)  # SizeOfInitializedData
        # Last, as it covers every other byte of the file.
        field = self.optional + CHECKSUM_FIELD
        self.put32(field, pe_checksum(self.data, field))
        return bytes(self.data)


def compact(data):
    image = Image(data)
    image.rewrite_imports()
    image.fold_tables()
    image.trim_headers()
    return image.finish()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    path = sys.argv[1]
    with open(path, "rb") as f:
        data = f.read()
    try:
        compacted = compact(data)
    except ValueError as error:
        sys.exit(f"{path}: {error}")
    with open(path, "wb") as f:
        f.write(compacted)


if __name__ == "__main__":
    main()
