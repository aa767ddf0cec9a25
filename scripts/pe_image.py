"""A Windows program file, 32-bit (PE32) or 64-bit (PE32+), as the build's
steps, the tools and the tests read it:

- its headers, sections and data directories, read with pefile (Debian's
  python3-pefile), with the file offsets of the fields that the layout step
  (pe_compact.py) writes;
- its code, symbols and source lines, read with the MinGW binutils of its
  machine (objdump, addr2line), which name functions and lines from a
  symbol file's debugging information.
"""

import pathlib
import re
import subprocess
from dataclasses import dataclass

import pefile

MACHINE_I386 = 0x14C
MACHINE_AMD64 = 0x8664
TOOL_PREFIX = {MACHINE_I386: "i686-w64-mingw32-", MACHINE_AMD64: "x86_64-w64-mingw32-"}
MAGIC_PE32_PLUS = 0x20B
DIRECTORY_IMPORT = 1
DIRECTORY_EXCEPTION = 3
DIRECTORY_BASERELOC = 5
DIRECTORY_IAT = 12


class Failure(ValueError):
    """What keeps a file from being read as a program, or a tool from
    reading it."""


@dataclass
class Section:
    name: str
    virtual_size: int
    virtual_address: int
    raw_size: int
    raw_offset: int
    characteristics: int
    header: int  # the file offset of its entry in the section table

    def holds(self, rva):
        return self.virtual_address <= rva < self.virtual_address + self.virtual_size

    def end(self):
        return self.virtual_address + self.virtual_size


@dataclass(frozen=True)
class Function:
    name: str
    address: int  # where it lies at the preferred image base


@dataclass(frozen=True)
class Instruction:
    address: int  # where it lies at the preferred image base
    length: int
    text: str  # as objdump shows it, such as "call   40126a <...>"


def run(command):
    try:
        return subprocess.run(command, check=True, capture_output=True, text=True).stdout
    except FileNotFoundError:
        raise Failure(f"{command[0]} is missing: it comes with the MinGW binutils "
                      "(Debian's binutils-mingw-w64-i686 and binutils-mingw-w64-x86-64)")
    except subprocess.CalledProcessError as error:
        raise Failure(f"{' '.join(command)} failed: {error.stderr.strip()}")


class Image:
    """The file at `path` (or `data`, its bytes, as read from there)."""

    def __init__(self, path, data=None):
        self.path = pathlib.Path(path)
        self.data = self.path.read_bytes() if data is None else bytes(data)
        try:
            pe = pefile.PE(data=self.data, fast_load=True)
        except pefile.PEFormatError:
            pe = None
        if pe is None or pe.FILE_HEADER.Machine not in TOOL_PREFIX:
            raise Failure(f"{self.path} is not a 32-bit or 64-bit x86 Windows program")
        self.machine = pe.FILE_HEADER.Machine
        optional = pe.OPTIONAL_HEADER
        self.pe32_plus = optional.Magic == MAGIC_PE32_PLUS
        self.image_base = optional.ImageBase
        self.base_of_code = optional.BaseOfCode
        self.entry_point = optional.AddressOfEntryPoint
        self.size_of_image = optional.SizeOfImage
        self.size_of_headers = optional.SizeOfHeaders
        self.section_alignment = optional.SectionAlignment
        self.file_alignment = optional.FileAlignment
        self.directories = [(d.VirtualAddress, d.Size) for d in optional.DATA_DIRECTORY]
        # Where the fields lie in the file, for a step that writes them.
        self.fields = {name: optional.get_field_absolute_offset(name)
                       for name in ("SizeOfCode", "SizeOfInitializedData",
                                    "SizeOfUninitializedData", "SizeOfImage", "SizeOfHeaders",
                                    "CheckSum")}
        self.fields["NumberOfSections"] = pe.FILE_HEADER.get_field_absolute_offset(
            "NumberOfSections")
        self.directory_fields = [d.get_field_absolute_offset("VirtualAddress")
                                 for d in optional.DATA_DIRECTORY]
        self.section_table = pe.FILE_HEADER.get_field_absolute_offset("Machine") + 20 + \
            pe.FILE_HEADER.SizeOfOptionalHeader
        self.sections = [
            Section(s.Name.rstrip(b"\0").decode("latin-1"), s.Misc_VirtualSize, s.VirtualAddress,
                    s.SizeOfRawData, s.PointerToRawData, s.Characteristics, s.get_file_offset())
            for s in pe.sections]
        self.code_section = self.section_at(self.base_of_code)
        if self.code_section is None:
            raise Failure(f"{self.path} has no section at its base of code")

    @property
    def entry_size(self):
        """The size of an import table entry: 8 bytes in a PE32+ file."""
        return 8 if self.pe32_plus else 4

    def directory(self, index):
        """(RVA, size) of a data directory; (0, 0) where the file has none."""
        return self.directories[index]

    def section_at(self, rva):
        return next((s for s in self.sections if s.holds(rva)), None)

    # What the MinGW binutils read.

    @property
    def code_start(self):
        """Where the code begins at the preferred image base."""
        return self.image_base + self.base_of_code

    def tool(self, name):
        return TOOL_PREFIX[self.machine] + name

    def offset_of(self, address):
        """The code offset that the run-time's report shows for an address:
        32 bits counted from the start of the code."""
        return (address - self.code_start) & 0xFFFFFFFF

    def instructions(self):
        """The code section's instructions in address order."""
        listing = run([self.tool("objdump"), "-d", "--insn-width=16", "-j",
                       self.code_section.name, str(self.path)])
        return [Instruction(int(m.group(1), 16), len(m.group(2).split()),
                            " ".join(m.group(3).split()))
                for m in re.finditer(r"^\s*([0-9a-f]+):\t([0-9a-f ]+)\t(.*)$", listing,
                                     re.MULTILINE)]

    def instruction_at(self, offset):
        """The instruction that starts at a code offset, or None."""
        address = self.code_start + offset
        return next((i for i in self.instructions() if i.address == address), None)

    def instruction_ending_at(self, offset):
        """The instruction that ends at a code offset: for the return address
        of a call, the call. None if no instruction ends there."""
        address = self.code_start + offset
        return next((i for i in self.instructions() if i.address + i.length == address), None)

    def functions(self):
        """The functions of the symbol table in the code section, in address
        order (COFF type 0x20: a function), demangled."""
        table = run([self.tool("objdump"), "-t", "-C", str(self.path)])
        number = 1 + self.sections.index(self.code_section)
        found = []
        for m in re.finditer(r"^\[\s*\d+\]\(sec\s+(\d+)\)\(fl 0x[0-9a-f]+\)\(ty\s+20\)"
                             r"\(scl\s+\d+\) \(nx \d+\) 0x([0-9a-f]+) (.+)$", table, re.MULTILINE):
            if int(m.group(1)) == number:
                name = m.group(3)
                # A 32-bit symbol carries a leading underscore that the
                # demangler leaves on a plain C name.
                if self.machine == MACHINE_I386 and name.startswith("_") and "::" not in name:
                    name = name[1:]
                found.append(Function(name, self.code_start + int(m.group(2), 16)))
        return sorted(found, key=lambda f: f.address)

    def source_lines(self, addresses):
        """For each address, the source lines that addr2line gives for it,
        innermost first: the line of the instruction, then where each function
        that was inlined around it was called. Empty where the debugging
        information knows no line."""
        if not addresses:
            return {}
        output = run([self.tool("addr2line"), "-a", "-i", "-e", str(self.path),
                      *(f"{a:#x}" for a in addresses)])
        lines, current = {}, None
        for line in output.splitlines():
            if re.fullmatch(r"0x[0-9a-f]+", line):
                current = lines.setdefault(int(line, 16), [])
            elif not line.startswith("??") and not line.endswith(":?"):
                current.append(line)
        return lines
