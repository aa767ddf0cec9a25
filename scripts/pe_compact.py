#!/usr/bin/env python3
"""Makes a linked 32-bit PE image smaller, in two steps.

1. Drops the import lookup tables. They repeat the import address tables
   entry for entry, and the loader reads the names from the address tables
   when a descriptor's lookup table is 0, as every Windows loader does. The
   layout script puts the lookup tables at the very end of the code section
   so that they can go.
2. Moves the base relocations into the padding of the code section. The
   linker gives them a section of their own, which costs a whole 512-byte
   block of the file for a table of a few hundred bytes; after this step
   they share the code section's last block, which grows by a block only if
   it must, the base-relocation directory points at them, and their section
   is gone.

The image must have the layout that the layout script gives it: the code
section first, the relocation section last, no other section with file
data. Anything else is refused, and the file is left as it was.

usage: pe_compact.py IMAGE
"""

import struct
import sys

IMAGE_DIRECTORY_ENTRY_IMPORT = 1
IMAGE_DIRECTORY_ENTRY_BASERELOC = 5
SECTION_HEADER_SIZE = 40
IMPORT_DESCRIPTOR_SIZE = 20


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


class Image:
    def __init__(self, data):
        self.data = bytearray(data)
        pe = self.u32(0x3C)
        if self.data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE image")
        self.coff = pe + 4
        self.optional = self.coff + 20
        if self.u16(self.optional) != 0x10B:
            raise ValueError("not a PE32 image")
        self.section_alignment = self.u32(self.optional + 32)
        self.file_alignment = self.u32(self.optional + 36)
        self.directories = self.optional + 96
        table = self.optional + self.u16(self.coff + 16)
        self.sections = []
        for i in range(self.u16(self.coff + 2)):
            at = table + i * SECTION_HEADER_SIZE
            vsize, va, raw_size, raw_pointer = struct.unpack_from("<IIII", self.data, at + 8)
            self.sections.append(dict(at=at, vsize=vsize, va=va, raw_size=raw_size,
                                      raw_pointer=raw_pointer))
        self.code = self.sections[0]
        if any(s["raw_size"] for s in self.sections[1:-1]):
            raise ValueError("a section other than the first and the last has file data")

    def u16(self, at):
        return struct.unpack_from("<H", self.data, at)[0]

    def u32(self, at):
        return struct.unpack_from("<I", self.data, at)[0]

    def put32(self, at, value):
        struct.pack_into("<I", self.data, at, value)

    def directory(self, index):
        return struct.unpack_from("<II", self.data, self.directories + 8 * index)

    def file_offset(self, rva):
        code = self.code
        if not code["va"] <= rva < code["va"] + code["vsize"]:
            raise ValueError(f"RVA {rva:#x} is not in the code section")
        return code["raw_pointer"] + rva - code["va"]

    def drop_import_lookup_tables(self):
        directory_rva, _ = self.directory(IMAGE_DIRECTORY_ENTRY_IMPORT)
        at = self.file_offset(directory_rva)
        descriptors = []
        while any(self.data[at:at + IMPORT_DESCRIPTOR_SIZE]):
            descriptors.append(at)
            at += IMPORT_DESCRIPTOR_SIZE
        tables = []
        for descriptor in descriptors:
            lookup, address_table = self.u32(descriptor), self.u32(descriptor + 16)
            if lookup == 0:
                raise ValueError("a descriptor has no lookup table")
            lookup_at, address_at = self.file_offset(lookup), self.file_offset(address_table)
            size = 4
            while self.u32(lookup_at + size - 4) != 0:
                size += 4
            if self.data[lookup_at:lookup_at + size] != self.data[address_at:address_at + size]:
                raise ValueError("a lookup table differs from its address table")
            tables.append((lookup, size))
        start = min(rva for rva, _ in tables)
        end = max(rva + size for rva, size in tables)
        if end != self.code["va"] + self.code["vsize"] or sum(s for _, s in tables) != end - start:
            raise ValueError("the lookup tables are not together at the end of the code section")
        for descriptor in descriptors:
            self.put32(descriptor, 0)
        cut = self.file_offset(start)
        self.data[cut:cut + end - start] = b"\0" * (end - start)
        self.code["vsize"] = start - self.code["va"]

    def fold_relocations(self):
        reloc_rva, reloc_size = self.directory(IMAGE_DIRECTORY_ENTRY_BASERELOC)
        reloc = self.sections[-1]
        if reloc_size == 0 or reloc is self.code:
            raise ValueError("no base relocations")
        if not (reloc["va"] == reloc_rva and reloc["vsize"] >= reloc_size):
            raise ValueError("the relocation section is not the last section")
        code = self.code
        if code["raw_pointer"] + code["raw_size"] != reloc["raw_pointer"]:
            raise ValueError("the relocation data does not follow the code section's")

        offset = align(code["vsize"], 4)
        code["vsize"] = offset + reloc_size
        next_va = self.sections[1]["va"]
        if code["va"] + align(code["vsize"], self.section_alignment) > next_va:
            raise ValueError("the relocations do not fit below the next section")
        relocs = self.data[reloc["raw_pointer"]:reloc["raw_pointer"] + reloc_size]
        raw_size = align(code["vsize"], self.file_alignment)
        del self.data[code["raw_pointer"] + code["raw_size"]:]
        self.data.extend(b"\0" * (code["raw_pointer"] + raw_size - len(self.data)))
        start = code["raw_pointer"] + offset
        self.data[start:start + reloc_size] = relocs
        code["raw_size"] = raw_size

        self.put32(self.directories + 8 * IMAGE_DIRECTORY_ENTRY_BASERELOC, code["va"] + offset)
        self.data[reloc["at"]:reloc["at"] + SECTION_HEADER_SIZE] = b"\0" * SECTION_HEADER_SIZE
        self.sections.pop()
        struct.pack_into("<H", self.data, self.coff + 2, len(self.sections))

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
        return bytes(self.data)


def compact(data):
    image = Image(data)
    image.drop_import_lookup_tables()
    image.fold_relocations()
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
