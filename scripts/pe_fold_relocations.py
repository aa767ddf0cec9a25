#!/usr/bin/env python3
"""Moves the base relocations of a PE image into the padding of its code section.

The linker gives the relocations a section of their own, which costs a whole
512-byte block of the file for a table of a few hundred bytes. This step puts
the table at the end of the code section instead (growing that section's file
data by a block only if it must), points the base-relocation directory at it,
and drops the relocation section, so that a program whose code, constants,
imports and relocations fit together is a block smaller.

The image must have the relocation section last in the file and no other
section with file data after the code section; the layout script gives it
exactly that. Anything else is refused, and the file is left as it was.

usage: pe_fold_relocations.py IMAGE
"""

import struct
import sys

IMAGE_DIRECTORY_ENTRY_BASERELOC = 5
SECTION_HEADER_SIZE = 40


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def fold(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    coff = pe + 4
    section_count, = struct.unpack_from("<H", data, coff + 2)
    optional_size, = struct.unpack_from("<H", data, coff + 16)
    optional = coff + 20
    magic, = struct.unpack_from("<H", data, optional)
    if magic != 0x10B:
        raise ValueError("not a PE32 image")
    section_alignment, file_alignment = struct.unpack_from("<II", data, optional + 32)
    directories = optional + 96
    reloc_entry = directories + 8 * IMAGE_DIRECTORY_ENTRY_BASERELOC
    reloc_rva, reloc_size = struct.unpack_from("<II", data, reloc_entry)
    if reloc_size == 0:
        raise ValueError("no base relocations")

    table = optional + optional_size
    sections = []
    for i in range(section_count):
        at = table + i * SECTION_HEADER_SIZE
        name = data[at:at + 8].rstrip(b"\0").decode()
        vsize, va, raw_size, raw_pointer = struct.unpack_from("<IIII", data, at + 8)
        sections.append(dict(at=at, name=name, vsize=vsize, va=va, raw_size=raw_size,
                             raw_pointer=raw_pointer))

    reloc = sections[-1]
    if not (reloc["va"] == reloc_rva and reloc["vsize"] >= reloc_size):
        raise ValueError("the relocation section is not the last section")
    code = sections[0]
    if any(s["raw_size"] for s in sections[1:-1]):
        raise ValueError("a section other than the code has file data")
    if code["raw_pointer"] + code["raw_size"] != reloc["raw_pointer"]:
        raise ValueError("the relocation data does not follow the code section's")

    offset = align(code["vsize"], 4)
    new_vsize = offset + reloc_size
    next_va = sections[1]["va"] if len(sections) > 2 else reloc["va"]
    if code["va"] + align(new_vsize, section_alignment) > next_va:
        raise ValueError("the relocations do not fit below the next section")
    new_raw_size = align(new_vsize, file_alignment)

    relocs = data[reloc["raw_pointer"]:reloc["raw_pointer"] + reloc_size]
    out = bytearray(data[:code["raw_pointer"] + code["raw_size"]])
    out.extend(b"\0" * (code["raw_pointer"] + new_raw_size - len(out)))
    start = code["raw_pointer"] + offset
    out[start:start + reloc_size] = relocs

    struct.pack_into("<I", out, code["at"] + 8, new_vsize)
    struct.pack_into("<I", out, code["at"] + 16, new_raw_size)
    out[reloc["at"]:reloc["at"] + SECTION_HEADER_SIZE] = b"\0" * SECTION_HEADER_SIZE
    struct.pack_into("<H", out, coff + 2, section_count - 1)
    struct.pack_into("<II", out, reloc_entry, code["va"] + offset, reloc_size)

    last = sections[-2]
    image_size = align(last["va"] + max(last["vsize"], 1), section_alignment)
    struct.pack_into("<I", out, optional + 56, image_size)  # SizeOfImage
    struct.pack_into("<I", out, optional + 4, new_raw_size)  # SizeOfCode
    initialized = sum(s["raw_size"] for s in sections[1:-1])
    struct.pack_into("<I", out, optional + 8, initialized)  # SizeOfInitializedData
    return bytes(out)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    path = sys.argv[1]
    with open(path, "rb") as f:
        data = f.read()
    try:
        folded = fold(data)
    except ValueError as error:
        sys.exit(f"{path}: {error}")
    with open(path, "wb") as f:
        f.write(folded)


if __name__ == "__main__":
    main()
