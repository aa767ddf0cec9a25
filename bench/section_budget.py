#!/usr/bin/python3
"""Where the bytes of a 32-bit program's code section go.

    bench/section_budget.py IMAGE [MAP]

The shipped program has one section with file data: its code, the hint/name
entries of its imports, its constants, the rest of the import tables and the
base relocations, in that order, padded to the file's alignment. The import
tables and the relocations are read from the image's own data directories,
with pefile. Code and constants are told apart by the linker's map file
(MAP, by default the image's name with .map, which the 32-bit build writes):
the sizes of the input sections of code (.text*) and of constants (.rdata*,
.rodata*) that the map places in the section. Without a map the two are
counted together. What no part claims is padding.

Other scripts call budget(), which returns the parts in the order of the
section, or table(), which returns the printed lines.
"""

import os
import re
import sys

import pefile

IMPORT_DESCRIPTOR_SIZE = 20
BASE_RELOCATION_DIRECTORY = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]


def read(path):
    """The image, read with pefile (Debian's python3-pefile)."""
    try:
        pe = pefile.PE(path)
    except pefile.PEFormatError as error:
        raise ValueError(f"{path}: not a PE image ({error.value})")
    if pe.PE_TYPE != pefile.OPTIONAL_HEADER_MAGIC_PE:
        raise ValueError(f"{path}: not a PE32 image")
    return pe


def code_section(pe):
    return pe.get_section_by_rva(pe.OPTIONAL_HEADER.BaseOfCode)


def import_parts(pe):
    """The bytes of the import tables, by kind, and where they start."""
    descriptors = getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])
    parts = {"import descriptors": (len(descriptors) + 1) * IMPORT_DESCRIPTOR_SIZE,
             "import address tables": 0, "import lookup tables": 0,
             "hint/name entries": 0, "DLL names": 0}
    directory_rva = pe.OPTIONAL_HEADER.DATA_DIRECTORY[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]].VirtualAddress
    for descriptor in descriptors:
        entries = len(descriptor.imports)
        parts["hint/name entries"] += sum(2 + len(i.name) + 1
                                          for i in descriptor.imports if not i.import_by_ordinal)
        parts["import address tables"] += 4 * (entries + 1)
        if descriptor.struct.OriginalFirstThunk:
            parts["import lookup tables"] += 4 * (entries + 1)
        # A DLL name that the step after the link took from the constants
        # is counted with them.
        if descriptor.struct.Name >= directory_rva:
            parts["DLL names"] += len(descriptor.dll) + 1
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
    """(the code section, [(part, bytes)]) for the section that holds the
    code, in its order, with the padding last; the bytes add up to the
    section's size in the file."""
    pe = read(path)
    code = code_section(pe)
    base = pe.OPTIONAL_HEADER.ImageBase
    imports_rva, imports = import_parts(pe)
    relocations = pe.OPTIONAL_HEADER.DATA_DIRECTORY[BASE_RELOCATION_DIRECTORY]
    if map_path is None:
        map_path = os.path.splitext(path)[0] + ".map"
    # The hint/name entries lie between the code and the constants.
    names = ("hint/name entries", imports.pop("hint/name entries"))
    if os.path.exists(map_path):
        found = map_parts(map_path, base + code.VirtualAddress, base + imports_rva)
        parts = [("code", found["code"]), names, ("constants", found["constants"])]
    else:
        parts = [("code and constants", imports_rva - code.VirtualAddress - names[1]), names]
    parts += [(name, size) for name, size in imports.items() if size]
    if code.contains_rva(relocations.VirtualAddress):
        parts.append(("base relocations", relocations.Size))
    parts.append(("padding", code.SizeOfRawData - sum(size for _, size in parts)))
    return code, parts


def table(path, map_path=None):
    """The budget as printed lines."""
    code, parts = budget(path, map_path)
    blocks = code.SizeOfRawData // code.pe.OPTIONAL_HEADER.FileAlignment
    name = code.Name.rstrip(b"\0").decode("latin-1")
    lines = [f"Section {name} of {os.path.basename(path)}: {code.SizeOfRawData} bytes "
             f"in the file ({blocks} blocks), {code.Misc_VirtualSize} of them used"]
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
