#!/usr/bin/env python3
"""Where the bytes of a 32-bit program's code section go.

    bench/section_budget.py IMAGE [MAP]

The shipped program has one section with file data: its code, its constants,
the import tables and the base relocations, in that order, padded to the
file's alignment. The import tables and the relocations are read from the
image's own data directories. Code and constants are told apart by the
linker's map file (MAP, by default the image's name with .map, which the
32-bit build writes): the sizes of the input sections of code (.text*) and of
constants (.rdata*, .rodata*) that the map places in the section. Without a
map the two are counted together. What no part claims is padding.

Other scripts call budget(), which returns the parts in the order of the
section, or table(), which returns the printed lines.
"""

import os
import re
import struct
import sys

SECTION_HEADER_SIZE = 40
IMPORT_DESCRIPTOR_SIZE = 20
IMPORT_DIRECTORY = 1
BASE_RELOCATION_DIRECTORY = 5
IMPORT_ADDRESS_TABLE_DIRECTORY = 12


class Image:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        pe = self.u32(0x3C)
        if self.data[pe:pe + 4] != b"PE\0\0":
            raise ValueError(f"{path}: not a PE image")
        optional = pe + 24
        if self.u16(optional) != 0x10B:
            raise ValueError(f"{path}: not a PE32 image")
        self.image_base = self.u32(optional + 28)
        self.file_alignment = self.u32(optional + 36)
        self.directories = optional + 96
        table = optional + self.u16(pe + 20)
        self.sections = []
        for i in range(self.u16(pe + 6)):
            at = table + i * SECTION_HEADER_SIZE
            name = self.data[at:at + 8].rstrip(b"\0").decode("latin-1")
            vsize, va, raw_size, raw_pointer = struct.unpack_from("<IIII", self.data, at + 8)
            self.sections.append(dict(name=name, vsize=vsize, va=va, raw_size=raw_size,
                                      raw_pointer=raw_pointer))

    def u16(self, at):
        return struct.unpack_from("<H", self.data, at)[0]

    def u32(self, at):
        return struct.unpack_from("<I", self.data, at)[0]

    def directory(self, index):
        return struct.unpack_from("<II", self.data, self.directories + 8 * index)

    def section_of(self, rva):
        for section in self.sections:
            if section["raw_size"] and section["va"] <= rva < section["va"] + section["raw_size"]:
                return section
        raise ValueError(f"RVA {rva:#x} has no file data")

    def offset(self, rva):
        section = self.section_of(rva)
        return section["raw_pointer"] + rva - section["va"]

    def rva_u32(self, rva):
        return self.u32(self.offset(rva))

    def string_at(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)]


def import_parts(image):
    """The bytes of the import tables, by kind, and where they start."""
    directory_rva, _ = image.directory(IMPORT_DIRECTORY)
    descriptors = []
    at = directory_rva
    while any(image.data[image.offset(at):image.offset(at) + IMPORT_DESCRIPTOR_SIZE]):
        descriptors.append(struct.unpack_from("<IIIII", image.data, image.offset(at)))
        at += IMPORT_DESCRIPTOR_SIZE
    parts = {"import descriptors": (len(descriptors) + 1) * IMPORT_DESCRIPTOR_SIZE,
             "import address tables": 0, "import lookup tables": 0,
             "hint/name entries": 0, "DLL names": 0}
    for lookup, _, _, name, address_table in descriptors:
        entries = 0
        while image.rva_u32(address_table + 4 * entries):
            entry = image.rva_u32(address_table + 4 * entries)
            if not entry & 0x80000000:
                parts["hint/name entries"] += 2 + len(image.string_at(entry + 2)) + 1
            entries += 1
        parts["import address tables"] += 4 * (entries + 1)
        if lookup:
            parts["import lookup tables"] += 4 * (entries + 1)
        # A DLL name that the step after the link took from the constants
        # is counted with them.
        if name >= directory_rva:
            parts["DLL names"] += len(image.string_at(name)) + 1
    return directory_rva, parts


def map_parts(map_path, start, end):
    """The sizes of the input sections of code and of constants that the
    linker's map places between `start` and `end` (addresses)."""
    sizes = {"code": 0, "constants": 0}
    pending = None
    with open(map_path, encoding="latin-1") as f:
        for line in f:
            if line.startswith("Linker script and memory map"):
                break
        for line in f:
            whole = re.match(r"^ (\.\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s", line)
            wrapped = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+\S", line)
            if whole:
                name, address, size = whole.group(1), int(whole.group(2), 16), int(whole.group(3), 16)
            elif wrapped and pending:
                name, address, size = pending, int(wrapped.group(1), 16), int(wrapped.group(2), 16)
            else:
                named = re.match(r"^ (\.\S+)\s*$", line)
                pending = named.group(1) if named else None
                continue
            pending = None
            if not (start <= address and address + size <= end) or size == 0:
                continue
            if name.startswith(".text"):
                sizes["code"] += size
            elif name.startswith((".rdata", ".rodata")):
                sizes["constants"] += size
    return sizes


def budget(path, map_path=None):
    """[(part, bytes)] for the section that holds the code, in its order, with
    the padding last; the bytes add up to the section's size in the file."""
    image = Image(path)
    base_of_code = image.u32(image.directories - 96 + 20)
    code = image.section_of(base_of_code)
    imports_rva, imports = import_parts(image)
    relocations_rva, relocations = image.directory(BASE_RELOCATION_DIRECTORY)
    if map_path is None:
        map_path = os.path.splitext(path)[0] + ".map"
    parts = []
    if os.path.exists(map_path):
        found = map_parts(map_path, image.image_base + code["va"], image.image_base + imports_rva)
        parts += [("code", found["code"]), ("constants", found["constants"])]
    else:
        parts.append(("code and constants", imports_rva - code["va"]))
    parts += [(name, size) for name, size in imports.items() if size]
    if code["va"] <= relocations_rva < code["va"] + code["raw_size"]:
        parts.append(("base relocations", relocations))
    parts.append(("padding", code["raw_size"] - sum(size for _, size in parts)))
    return code, parts


def table(path, map_path=None):
    """The budget as printed lines."""
    code, parts = budget(path, map_path)
    blocks = code["raw_size"] // Image(path).file_alignment
    lines = [f"Section {code['name']} of {os.path.basename(path)}: {code['raw_size']} bytes "
             f"in the file ({blocks} blocks), {code['vsize']} of them used"]
    width = max(len(name) for name, _ in parts)
    lines += [f"  {name.ljust(width)}  {size:5d}" for name, size in parts]
    return lines


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__.strip().splitlines()[2].strip())
    try:
        print("\n".join(table(*sys.argv[1:])))
    except (OSError, ValueError) as error:
        sys.exit(f"section_budget: {error}")


if __name__ == "__main__":
    main()
