"""The headers and the machine code of a Windows program file."""

import pathlib
import re
import struct
import subprocess
from dataclasses import dataclass

OBJDUMP = {0x14C: "i686-w64-mingw32-objdump", 0x8664: "x86_64-w64-mingw32-objdump"}
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\t([0-9a-f ]+)\t(.*)$")


@dataclass(frozen=True)
class Instruction:
    address: int  # where it lies when the image is at its preferred base
    length: int
    text: str  # as objdump shows it, such as "call   0x140001050"


@dataclass(frozen=True)
class Image:
    """The parts of a program's headers that say where it lies in memory."""

    machine: int
    base: int  # the preferred image base
    size: int  # SizeOfImage
    base_of_code: int  # relative to the image base

    @staticmethod
    def of(path):
        data = pathlib.Path(path).read_bytes()
        (pe,) = struct.unpack_from("<I", data, 0x3C)
        (machine,) = struct.unpack_from("<H", data, pe + 4)
        optional = pe + 24
        (magic,) = struct.unpack_from("<H", data, optional)
        (base_of_code,) = struct.unpack_from("<I", data, optional + 20)
        if magic == 0x20B:  # PE32+
            (base,) = struct.unpack_from("<Q", data, optional + 24)
        else:
            (base,) = struct.unpack_from("<I", data, optional + 28)
        (size,) = struct.unpack_from("<I", data, optional + 56)
        return Image(machine, base, size, base_of_code)


def code(path):
    """The instructions of the program's code section, in address order."""
    image = Image.of(path)
    listing = subprocess.run([OBJDUMP[image.machine], "-d", "--insn-width=16", str(path)],
                             check=True, capture_output=True, text=True).stdout
    instructions = []
    for line in listing.splitlines():
        if m := INSTRUCTION.match(line):
            instructions.append(Instruction(int(m.group(1), 16), len(m.group(2).split()),
                                            " ".join(m.group(3).split())))
    return instructions


def at_code_offset(path, offset):
    """The address, at the preferred base, of a code offset as the report
    shows it."""
    image = Image.of(path)
    return image.base + image.base_of_code + offset


def instruction_ending_at(path, offset):
    """The instruction that ends at a code offset: for the return address of
    a call, the call. None if no instruction ends there."""
    address = at_code_offset(path, offset)
    for instruction in code(path):
        if instruction.address + instruction.length == address:
            return instruction
    return None


def instruction_at(path, offset):
    """The instruction that starts at a code offset, or None."""
    address = at_code_offset(path, offset)
    for instruction in code(path):
        if instruction.address == address:
            return instruction
    return None
