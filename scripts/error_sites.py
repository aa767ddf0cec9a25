#!/usr/bin/env python3
"""Where the run-time detects its own errors in a program, from its symbol
file.
  error_sites.py --program EXE --symbols DBG --output TABLE
checks that the symbol file's code is the program's own, byte for byte, then
writes TABLE: one line for each place where the run-time detects an error,
with the code offset that the error report's address field shows for it (the
return address of the call of the check, counted from the start of the code),
tab-separated under a line of column names:
  offset  8 upper-case hexadecimal digits, as the report shows it
  check   open, line, close or memory
  step    what the program was doing, in words
  errors  the error numbers that the check reports
  source  where the call of the check lies in the sources (file:line)
Exits with 1, saying why, when the code differs or a check is not found.

Everything is read with the MinGW binutils (objdump, addr2line) of the
program's machine. scripts/resolve_address.py uses this module to resolve a
report's address.
"""

import argparse
import pathlib
import re
import struct
import subprocess
import sys
from dataclasses import dataclass

TOOL_PREFIX = {0x14C: "i686-w64-mingw32-", 0x8664: "x86_64-w64-mingw32-"}

# The run-time's checks, named as the symbol file names their functions.
IO_CHECK = "verline::io_check"
MEMORY_REQUEST = "verline::memory_get"

# The main routine checks its I/O result three times, in this order of its
# source; each check reports the errors of the step before it.
IO_STEPS = [
    ("open", "creating the file",
     "a Windows error code from creating the file; 105 (a device that Windows "
     "cannot classify); 206 (the name is longer than 256 bytes); 1113 (the name, "
     "or the path of the program, holds a character that the ANSI code page "
     "lacks)"),
    ("line", "writing the line",
     "a Windows error code from writing to a character device, which takes "
     "the line at its end"),
    ("close", "closing the file",
     "a Windows error code from writing to a disk file, which takes the line "
     "when it is closed (112: the disk is full), or from closing it"),
]
MEMORY_STEP = ("memory", "obtaining memory", "203 (memory could not be obtained)")

COLUMNS = ("offset", "check", "step", "errors", "source")


class Failure(Exception):
    """What keeps the table from being made, or an address from being read."""


def run(command):
    try:
        return subprocess.run(command, check=True, capture_output=True, text=True).stdout
    except FileNotFoundError:
        raise Failure(f"{command[0]} is missing: it comes with the MinGW binutils "
                      "(Debian's binutils-mingw-w64-i686 and binutils-mingw-w64-x86-64)")
    except subprocess.CalledProcessError as error:
        raise Failure(f"{' '.join(command)} failed: {error.stderr.strip()}")


@dataclass(frozen=True)
class Section:
    name: str
    size: int
    address: int  # where it lies at the preferred image base
    file_offset: int


@dataclass(frozen=True)
class Function:
    name: str
    address: int


@dataclass(frozen=True)
class Instruction:
    address: int
    length: int
    text: str  # as objdump shows it, such as "call   40126a <...>"


class Image:
    """A Windows program file, as the MinGW binutils read it."""

    def __init__(self, path):
        self.path = pathlib.Path(path)
        data = self.path.read_bytes()
        try:
            (pe,) = struct.unpack_from("<I", data, 0x3C)
            (machine,) = struct.unpack_from("<H", data, pe + 4)
        except struct.error:
            machine = None
        if data[:2] != b"MZ" or machine not in TOOL_PREFIX:
            raise Failure(f"{self.path} is not a 32-bit or 64-bit x86 Windows program")
        self.prefix = TOOL_PREFIX[machine]
        self.data = data
        headers = run([self.tool("objdump"), "-p", str(self.path)])
        fields = dict(re.findall(r"^(\w+)\s+([0-9a-fA-F]+)$", headers, re.MULTILINE))
        self.image_base = int(fields["ImageBase"], 16)
        self.base_of_code = int(fields["BaseOfCode"], 16)
        self.size_of_image = int(fields["SizeOfImage"], 16)
        self.entry_point = int(fields["AddressOfEntryPoint"], 16)
        directories = dict(re.findall(r"^Entry (\w) ([0-9a-f]+) [0-9a-f]+ ", headers,
                                      re.MULTILINE))
        # Relative to the image base; 0 where the file has none.
        self.import_directory = int(directories["1"], 16)
        self.relocation_directory = int(directories["5"], 16)
        self.sections = [
            Section(m.group(1), int(m.group(2), 16), int(m.group(3), 16), int(m.group(4), 16))
            for m in re.finditer(r"^\s*\d+ (\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+"
                                 r"([0-9a-f]+)", run([self.tool("objdump"), "-h", str(self.path)]),
                                 re.MULTILINE)]
        self.code_start = self.image_base + self.base_of_code
        matching = [s for s in self.sections if s.address == self.code_start]
        if not matching:
            raise Failure(f"{self.path} has no section at its base of code")
        self.code_section = matching[0]

    def tool(self, name):
        return self.prefix + name

    def code_bytes(self):
        """The code section's bytes as the file holds them."""
        section = self.code_section
        return self.data[section.file_offset:section.file_offset + section.size]

    def compared_code_length(self):
        """How much of the code section a symbol file must share with the
        program: the code and the constants, up to the first of the tables
        that the step after the link may write anew (the import and base
        relocation tables) where they lie in the code section."""
        end = self.code_section.size
        for table in (self.import_directory, self.relocation_directory):
            offset = table - self.base_of_code
            if table and 0 <= offset < end:
                end = offset
        return end

    def functions(self):
        """The functions of the symbol table in address order (COFF type 0x20:
        a function), demangled."""
        table = run([self.tool("objdump"), "-t", "-C", str(self.path)])
        number = 1 + self.sections.index(self.code_section)
        found = []
        for m in re.finditer(r"^\[\s*\d+\]\(sec\s+(\d+)\)\(fl 0x[0-9a-f]+\)\(ty\s+20\)"
                             r"\(scl\s+\d+\) \(nx \d+\) 0x([0-9a-f]+) (.+)$", table, re.MULTILINE):
            if int(m.group(1)) == number:
                name = m.group(3)
                # A 32-bit symbol carries a leading underscore that the
                # demangler leaves on a plain C name.
                if self.prefix.startswith("i686") and name.startswith("_") and "::" not in name:
                    name = name[1:]
                found.append(Function(name, self.code_start + int(m.group(2), 16)))
        return sorted(found, key=lambda f: f.address)

    def instructions(self):
        """The code section's instructions in address order."""
        listing = run([self.tool("objdump"), "-d", "--insn-width=16", "-j",
                       self.code_section.name, str(self.path)])
        return [Instruction(int(m.group(1), 16), len(m.group(2).split()),
                            " ".join(m.group(3).split()))
                for m in re.finditer(r"^\s*([0-9a-f]+):\t([0-9a-f ]+)\t(.*)$", listing,
                                     re.MULTILINE)]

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

    def offset_of(self, address):
        """The code offset that the report shows for an address."""
        return (address - self.code_start) & 0xFFFFFFFF


def check_same_code(program, symbols):
    """Fails unless the symbol file's code and constants are the program's,
    byte for byte, where the same headers put them."""
    for field in ("image_base", "base_of_code", "entry_point"):
        if getattr(program, field) != getattr(symbols, field):
            raise Failure(f"the code of {symbols.path} differs from that of {program.path}: "
                          f"another {field}")
    length = program.compared_code_length()
    mine, theirs = program.code_bytes()[:length], symbols.code_bytes()[:length]
    if mine != theirs:
        first = next((i for i, (a, b) in enumerate(zip(mine, theirs)) if a != b),
                     min(len(mine), len(theirs)))
        raise Failure(f"the code of {symbols.path} differs from that of {program.path} "
                      f"from offset {first:08X} on")


@dataclass(frozen=True)
class Site:
    offset: int  # as the report shows it
    check: str
    step: str
    errors: str
    source: str  # the call's source line
    call: int  # the address of the call instruction


def calls_of(symbols, name, functions, instructions):
    """The call instructions that call the function `name` directly."""
    targets = [f.address for f in functions if f.name.split("(")[0] == name]
    if len(targets) != 1:
        raise Failure(f"{symbols.path} names {len(targets)} functions {name}, not one")
    pattern = re.compile(rf"^call\s+{targets[0]:x}\b")
    return [i for i in instructions if pattern.match(i.text)]


def find_sites(symbols):
    """The error checks of the run-time in a symbol file."""
    functions = symbols.functions()
    instructions = symbols.instructions()
    io_calls = calls_of(symbols, IO_CHECK, functions, instructions)
    memory_calls = calls_of(symbols, MEMORY_REQUEST, functions, instructions)
    lines = symbols.source_lines([i.address for i in io_calls + memory_calls])

    def source(call):
        if not lines.get(call.address):
            raise Failure(f"no source line for the call at {call.address:08x} in {symbols.path}")
        return lines[call.address][0]

    def position(call):
        file, _, line = source(call).rpartition(":")
        return file, int(line.split()[0])

    if len(io_calls) != len(IO_STEPS):
        raise Failure(f"expected {len(IO_STEPS)} calls of {IO_CHECK} in {symbols.path} (after "
                      f"the open, the line and the close), found {len(io_calls)}")
    io_calls.sort(key=position)
    if len({position(call)[0] for call in io_calls}) != 1:
        raise Failure(f"the calls of {IO_CHECK} lie in more than one source file: "
                      f"{[source(call) for call in io_calls]}")
    if not memory_calls:
        raise Failure(f"no call of {MEMORY_REQUEST} in {symbols.path}")

    def site(call, check, step, errors):
        return Site(symbols.offset_of(call.address + call.length), check, step, errors,
                    source(call), call.address)

    return ([site(call, *step) for call, step in zip(io_calls, IO_STEPS)] +
            [site(call, *MEMORY_STEP) for call in memory_calls])


def table(sites):
    rows = ["\t".join(COLUMNS)]
    rows += [f"{s.offset:08X}\t{s.check}\t{s.step}\t{s.errors}\t{s.source}" for s in sites]
    return "\n".join(rows) + "\n"


def read_table(path):
    """The rows of a table that this script wrote, as dictionaries."""
    header, *rows = pathlib.Path(path).read_text().splitlines()
    if tuple(header.split("\t")) != COLUMNS:
        raise Failure(f"{path} is no table of error sites")
    return [dict(zip(COLUMNS, row.split("\t"))) for row in rows]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, type=pathlib.Path)
    parser.add_argument("--symbols", required=True, type=pathlib.Path)
    parser.add_argument("--output", required=True, type=pathlib.Path)
    arguments = parser.parse_args()
    try:
        program, symbols = Image(arguments.program), Image(arguments.symbols)
        check_same_code(program, symbols)
        text = table(find_sites(symbols))
    except Failure as failure:
        sys.exit(f"error_sites.py: {failure}")
    arguments.output.write_text(text)


if __name__ == "__main__":
    main()
