#!/usr/bin/env python3
"""Size, imports and instructions executed, for each program of the benchmark.

    bench/image_facts.py --out FILE --emulator PATH --image LABEL PATH32 PATH64 ...

Each program comes as its 32-bit and its 64-bit file. Imports come from
`objdump -p`. The instruction count comes from the emulator harness
(`--count-instructions`), which runs 32-bit programs only and models only
the calls that verline.exe imports; it is asked for 32-bit images when the
harness exists, with an output file name as the one argument, in a scratch
folder.
"""

import argparse
import json
import os
import re
import subprocess
import tempfile

OBJDUMP = "x86_64-w64-mingw32-objdump"  # reads both PE32 and PE32+


def objdump(path):
    return subprocess.run([OBJDUMP, "-p", path], check=True, capture_output=True,
                          text=True).stdout


def image_format(dump):
    match = re.search(r"file format (\S+)", dump)
    return match.group(1) if match else "unknown"


def imports(dump):
    """{dll name: [function names or ordinals]} from the import tables."""
    tables = {}
    current = None
    for line in dump.splitlines():
        name = re.match(r"\s*DLL Name: (\S+)", line)
        if name:
            current = tables.setdefault(name.group(1), [])
            continue
        if current is None:
            continue
        if not line.strip():
            current = None
            continue
        entry = re.match(r"\s*[0-9a-f]+\s+(\d+)\s+(\S+)", line)
        if entry:
            current.append(entry.group(2))
        elif re.match(r"\s*[0-9a-f]+\s+<none>\s+(\S+)", line):
            current.append("#" + line.split()[-1])
    return tables


def instruction_count(emulator, path, is_32bit):
    if not is_32bit:
        return None, "n/a (64-bit; the emulator harness runs 32-bit code only)"
    if not os.access(emulator, os.X_OK):
        return None, "n/a (emulator harness not built)"
    with tempfile.TemporaryDirectory() as scratch:
        result = subprocess.run([emulator, "--count-instructions", os.path.abspath(path),
                                 "version.txt"], cwd=scratch, capture_output=True, text=True)
    match = re.search(r"^instructions: (\d+)$", result.stdout, re.MULTILINE)
    if "import not modelled" in result.stderr:
        return None, "n/a (calls that the emulator harness does not model)"
    if result.returncode != 0 or not match:
        return None, f"n/a (emulator harness failed, exit code {result.returncode})"
    return int(match.group(1)), match.group(1)


def facts(path, emulator):
    dump = objdump(path)
    kind = image_format(dump)
    count, count_text = instruction_count(emulator, path, kind == "pei-i386")
    return {
        "path": path,
        "format": kind,
        "size": os.path.getsize(path),
        "imports": imports(dump),
        "instructions": count,
        "instructions_text": count_text,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--emulator", required=True)
    parser.add_argument("--image", nargs=3, action="append", required=True,
                        metavar=("LABEL", "PATH32", "PATH64"))
    arguments = parser.parse_args()
    images = [{"label": label, "32": facts(path32, arguments.emulator),
               "64": facts(path64, arguments.emulator)}
              for label, path32, path64 in arguments.image]
    with open(arguments.out, "w", encoding="utf-8") as out:
        json.dump(images, out, indent=2)


if __name__ == "__main__":
    main()
