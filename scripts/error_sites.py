#!/usr/bin/python3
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

The headers are read with pefile, and the code, the symbols and the source
lines with the MinGW binutils (objdump, addr2line) of the program's machine
(pe_image.py). scripts/resolve_address.py uses this module to resolve a
report's address.
"""

import argparse
import pathlib
import re
import sys
from dataclasses import dataclass

from pe_image import DIRECTORY_BASERELOC, DIRECTORY_IMPORT, Failure, Image

# The run-time's checks, named as the symbol file names their functions.
IO_CHECK = "verline::io_check"
MEMORY_REQUEST = "verline::memory_get"

# The main routine checks its I/O result three times, in this order of its
# source; each check reports the errors of the step before it.
IO_STEPS = [
    ("open", "creating the file",
     "a Windows error code from creating the file; 105 (a device that Windows "
     "cannot classify); 206 (the name is longer than 256 bytes); 1113 (a character "
     "that the ANSI code page lacks changed the name or, in the program's path, "
     "moved where the name begins)"),
    ("line", "writing the line",
     "a Windows error code from writing to a character device, which takes "
     "the line at its end"),
    ("close", "closing the file",
     "a Windows error code from writing to a disk file, which takes the line "
     "when it is closed (112: the disk is full), or from closing it"),
]
MEMORY_STEP = ("memory", "obtaining memory", "203 (memory could not be obtained)")

COLUMNS = ("offset", "check", "step", "errors", "source")


def code_bytes(image):
    """The code section's bytes as the file holds them."""
    section = image.code_section
    return image.data[section.raw_offset:
                      section.raw_offset + min(section.virtual_size, section.raw_size)]


def compared_code_length(image):
    """How much of the code section a symbol file must share with the
    program: the code and the constants, up to the first of the tables that
    the step after the link may write anew (the import and base relocation
    tables) where they lie in the code section."""
    end = image.code_section.virtual_size
    for index in (DIRECTORY_IMPORT, DIRECTORY_BASERELOC):
        table, _ = image.directory(index)
        offset = table - image.base_of_code
        if table and 0 <= offset < end:
            end = offset
    return end


def check_same_code(program, symbols):
    """Fails unless the symbol file's code and constants are the program's,
    byte for byte, where the same headers put them."""
    for field in ("image_base", "base_of_code", "entry_point"):
        if getattr(program, field) != getattr(symbols, field):
            raise Failure(f"the code of {symbols.path} differs from that of {program.path}: "
                          f"another {field}")
    length = compared_code_length(program)
    mine, theirs = code_bytes(program)[:length], code_bytes(symbols)[:length]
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
