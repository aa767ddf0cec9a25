#!/usr/bin/python3
"""Turns the address of an error report into the place in the program where
the error was detected.
  resolve_address.py SYMBOL_FILE ADDRESS
SYMBOL_FILE is the symbol file of the program that showed the report
(verline.dbg in the release's symbols archive, build/win32/verline.dbg
after a build);
ADDRESS is the report's address field, such as 0000039D, or the report's
whole text. Prints what lies there:
  - one of the run-time's own error checks (the address is the return address
    of its call), with where it is called;
  - otherwise, for a processor exception, the function and source line of the
    instruction that raised it;
  - or that the address lies outside the program's code: an exception raised
    inside Windows or another DLL lies elsewhere, and an address below the
    program's code wraps around to a large offset.
Source lines are given innermost first, each followed by the places where
the code around it was inlined. Exits with 0 when it has said where the
address lies, 1 when it could not read the symbol file, 2 on a usage error.
Needs the MinGW binutils (objdump, addr2line).
"""

import re
import sys

# No compiled copy of the modules below is left beside the sources.
sys.dont_write_bytecode = True
import error_sites  # noqa: E402
import pe_image  # noqa: E402


def parse_address(text):
    """The code offset in an address field or a whole report."""
    match = re.fullmatch(r"(?:Runtime.* at )?([0-9A-Fa-f]{1,8})", text.strip())
    if not match:
        raise ValueError(f"{text!r} is neither an address of up to 8 hexadecimal digits nor "
                         "a report's text")
    return int(match.group(1), 16)


def describe_source(lines):
    """The source lines of one address, innermost first."""
    if not lines:
        return ["  source:   (none known)"]
    described = [f"  source:   {lines[0]}"]
    described += [f"            {line} (where the code above was inlined)" for line in lines[1:]]
    return described


def containing_function(functions, address):
    before = [f for f in functions if f.address <= address]
    return before[-1] if before else None


def resolve(symbols, offset):
    """What lies at a code offset of the program, as lines of text."""
    # The run-time counts 32 bits from the start of the code: an address
    # below it wraps around to a large offset.
    relative = offset - (1 << 32) if offset >= 1 << 31 else offset
    size = symbols.code_section.virtual_size
    if not 0 <= relative < size:
        return [f"{offset:08X}: outside the program's code section (offsets 00000000 to "
                f"{size - 1:08X}): the exception arose elsewhere, such as inside Windows or "
                "another DLL (an address below the program's code wraps around to a large "
                "offset)"]
    address = symbols.code_start + relative

    sites = {site.offset: site for site in error_sites.find_sites(symbols)}
    if offset in sites:
        site = sites[offset]
        looked_up = site.call
        head = (f"{offset:08X}: the run-time's check after {site.step} (error numbers there: "
                f"{site.errors}), called here:")
    else:
        looked_up = address
        head = f"{offset:08X}: in the program's code"

    lines = symbols.source_lines([looked_up]).get(looked_up, [])
    function = containing_function(symbols.functions(), looked_up)
    if not lines or function is None:
        return [f"{offset:08X}: in the program's code section, but not in a function (its "
                "constants or import tables)"]
    return [head, f"  function: {function.name}", *describe_source(lines)]


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    try:
        offset = parse_address(sys.argv[2])
    except ValueError as error:
        print(f"resolve_address.py: {error}", file=sys.stderr)
        sys.exit(2)
    try:
        print("\n".join(resolve(pe_image.Image(sys.argv[1]), offset)))
    except (pe_image.Failure, OSError) as failure:
        print(f"resolve_address.py: {failure}", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
