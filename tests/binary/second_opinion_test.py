"""Second opinions on a program file: readers that owe nothing to the tests'
own (pe_file.h) read it as a user's tools and a scanner do, and must find
what ours finds, which pe_facts prints:

- pefile (python3-pefile): the header fields, data directories, sections,
  imports and base relocation blocks and entries, and the checksum of the
  file's bytes;
- readpe (pev): the data directories, sections and imports;
- objdump -p (the MinGW binutils): the data directories and imports;
- clamscan (ClamAV), with a database of its own that matches nothing: its
  verdict, with its alerts on broken executables on, and the sections and
  import table of the JSON metadata from which it computes the import hash.

None of them may warn of anything but what docs/building.md names with its
cause ("What other readers say"): pefile's warnings, pescan's (pev) findings
other than "normal", and anything a reader prints on its error output.

CTest passes the file and the tool in the environment:
  VERLINE_PE_FILE   the program file
  VERLINE_PE_FACTS  pe_facts, our reader's view of it
"""

import json
import os
import pathlib
import re
import subprocess
import tempfile
import unittest

import markdown_pages
import pefile

PE_FILE = os.environ["VERLINE_PE_FILE"]
PE_FACTS = os.environ["VERLINE_PE_FACTS"]
SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]

# Where the documentation lists each warning that stays.
WARNINGS_PAGE = "docs/building.md"
WARNINGS_HEADING = "What other readers say"
WARNINGS_TABLE_HEAD = ["Reader", "File", "Says", "Why"]
MAGIC_PE32_PLUS = 0x20B
# The data directories by the names that readpe gives them.
DIRECTORY_NAMES = [
    "EXPORT", "IMPORT", "RESOURCE", "EXCEPTION", "SECURITY", "BASERELOC", "DEBUG",
    "ARCHITECTURE", "GLOBALPTR", "TLS", "LOAD_CONFIG", "BOUND_IMPORT", "IAT",
    "DELAY_IMPORT", "COM_DESCRIPTOR", "RESERVED"]
# pescan's findings that are no warning.
PESCAN_BENIGN = re.compile(r"normal|.*\(normal\)|no|not found")
# A ClamAV signature that matches no file of ours, so that the scanner needs
# no database from outside: every verdict but OK comes from its heuristics.
CLAMAV_SIGNATURE = "Verline.Test.Never:0:*:" + b"verline: a signature for no file".hex()
NUL = b"\0"  # what pads a section's name to 8 bytes


def facts_by_kind(lines):
    """pe_facts's lines (or the same built from another reader) as lists of
    their fields, by the kind that each line starts with."""
    facts = {}
    for line in lines:
        kind, *fields = line.split()
        facts.setdefault(kind, []).append(fields)
    return facts


def run(command):
    return subprocess.run(command, check=True, capture_output=True, text=True)


def ours():
    return facts_by_kind(run([PE_FACTS, PE_FILE]).stdout.splitlines())


def documented_warnings(kind):
    """{(reader, warning)} that the documentation names for a file of
    `kind` ("32-bit" or "64-bit"): the rows of its table of warnings for
    that file or both."""
    page = markdown_pages.Page.read(SOURCE_DIR, WARNINGS_PAGE)
    section = next(s for s in page.sections if s.heading == WARNINGS_HEADING)
    tables, previous = [], ""
    for line in section.lines:
        if line.startswith("|"):
            if not previous.startswith("|"):
                tables.append([])
            tables[-1].append([cell.strip() for cell in line.strip().strip("|").split("|")])
        previous = line
    table = next(t for t in tables if t[0] == WARNINGS_TABLE_HEAD)
    warnings = set()
    for reader, files, says, _ in table[2:]:  # behind the head and its rule
        if files in ("both", kind):
            warnings.add((reader, re.fullmatch(r"`(.+)`", says).group(1)))
    return warnings


def pefile_facts(pe):
    """What pefile finds, in pe_facts's form."""
    file, optional = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    headers = {
        "pe_offset": pe.DOS_HEADER.e_lfanew,
        "machine": file.Machine,
        "number_of_sections": file.NumberOfSections,
        "time_date_stamp": file.TimeDateStamp,
        "size_of_optional_header": file.SizeOfOptionalHeader,
        "characteristics": file.Characteristics,
        "magic": optional.Magic,
        "size_of_code": optional.SizeOfCode,
        "entry_point": optional.AddressOfEntryPoint,
        "base_of_code": optional.BaseOfCode,
        "image_base": optional.ImageBase,
        "section_alignment": optional.SectionAlignment,
        "file_alignment": optional.FileAlignment,
        "major_os_version": optional.MajorOperatingSystemVersion,
        "minor_os_version": optional.MinorOperatingSystemVersion,
        "major_subsystem_version": optional.MajorSubsystemVersion,
        "minor_subsystem_version": optional.MinorSubsystemVersion,
        "size_of_image": optional.SizeOfImage,
        "size_of_headers": optional.SizeOfHeaders,
        "checksum": optional.CheckSum,
        "subsystem": optional.Subsystem,
        "dll_characteristics": optional.DllCharacteristics,
        "stack_reserve": optional.SizeOfStackReserve,
        "stack_commit": optional.SizeOfStackCommit,
        "number_of_directories": optional.NumberOfRvaAndSizes,
    }
    lines = [f"header {name} {value:#x}" for name, value in headers.items()]
    lines += [f"directory {i} {d.VirtualAddress:#x} {d.Size:#x}"
              for i, d in enumerate(optional.DATA_DIRECTORY)]
    lines += [f"section {s.Name.rstrip(NUL).decode()} {s.Misc_VirtualSize:#x} "
              f"{s.VirtualAddress:#x} {s.SizeOfRawData:#x} {s.PointerToRawData:#x} "
              f"{s.Characteristics:#x}" for s in pe.sections]
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        for imported in entry.imports:
            by_ordinal = imported.import_by_ordinal
            lines.append(f"import {entry.dll.decode()} "
                         f"{'-' if by_ordinal else imported.name.decode()} "
                         f"{f'{imported.ordinal:#x}' if by_ordinal else '-'} "
                         f"{imported.address - optional.ImageBase:#x}")
    for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []):
        lines.append(f"relocation_block {block.struct.VirtualAddress:#x} "
                     f"{block.struct.SizeOfBlock:#x}")
    for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []):
        lines += [f"relocation {entry.type} {entry.rva:#x}" for entry in block.entries]
    return facts_by_kind(lines)


def number(text):
    """readpe's numbers: "0x1744", "0", "0x910 (2320 bytes)"."""
    return int(text.split()[0], 0)


def readpe_facts(report):
    """What readpe's JSON report finds, in pe_facts's form: the directories
    that are not empty, the sections and the imported functions."""
    lines = []
    for directory in report["Data directories"]:
        (name, value), = directory.items()
        index = DIRECTORY_NAMES.index(name.removeprefix("IMAGE_DIRECTORY_ENTRY_"))
        size = int(re.fullmatch(r"\S+ \((\d+) bytes\)", value).group(1))
        lines.append(f"directory {index} {number(value):#x} {size:#x}")
    for s in report["Sections"]:
        lines.append(f"section {s['Name']} {number(s['Virtual Size']):#x} "
                     f"{number(s['Virtual Address']):#x} {number(s['Size Of Raw Data']):#x} "
                     f"{number(s['Pointer To Raw Data']):#x} {number(s['Characteristics']):#x}")
    for library in report["Imported functions"]:
        lines += [f"import {library['Name']} {function['Name']}"
                  for function in library["Functions"]]
    return facts_by_kind(lines)


def objdump_facts(output):
    """What `objdump -p` finds, in pe_facts's form: every data directory and
    the imported functions, each DLL's under its "DLL Name:" line."""
    lines, dll = [], None
    for line in output.splitlines():
        if match := re.match(r"Entry ([0-9a-f]) ([0-9a-f]+) ([0-9a-f]+) ", line):
            index, rva, size = (int(field, 16) for field in match.groups())
            lines.append(f"directory {index} {rva:#x} {size:#x}")
        elif match := re.match(r"\tDLL Name: (\S+)$", line):
            dll = match.group(1)
        elif dll and (match := re.match(r"\t[0-9a-f]+\s+\d+\s+(\S+)$", line)):
            lines.append(f"import {dll} {match.group(1)}")
        elif not line.strip():
            dll = None
    return facts_by_kind(lines)


def clamav_import(dll, function):
    """An import as ClamAV lists it for the import hash."""
    return f"{dll.lower().removesuffix('.dll')}.{function.lower()}"


class SecondOpinionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ours = ours()
        cls.pe = pefile.PE(PE_FILE)
        plus = cls.pe.OPTIONAL_HEADER.Magic == MAGIC_PE32_PLUS
        cls.kind = "64-bit" if plus else "32-bit"
        cls.warnings = set()  # (reader, warning), as each reader says it
        cls.warnings.update(("pefile", warning) for warning in cls.pe.get_warnings())
        cls.pefile = pefile_facts(cls.pe)

        readpe = run(["readpe", "-f", "json", "-d", "-S", "-i", PE_FILE])
        cls.readpe = readpe_facts(json.loads(readpe.stdout))
        cls.note_error_output("readpe", readpe)

        pescan = run(["pescan", "-f", "json", PE_FILE])
        findings = json.loads(pescan.stdout)
        sections = findings.pop("sections")
        for name, value in list(findings.items()) + [
                item for section in sections for item in section.items()]:
            if not PESCAN_BENIGN.fullmatch(value):
                cls.warnings.add(("pescan", f"{name}: {value}"))
        cls.note_error_output("pescan", pescan)

        objdump = run([("x86_64" if plus else "i686") + "-w64-mingw32-objdump", "-p", PE_FILE])
        cls.objdump = objdump_facts(objdump.stdout)
        cls.note_error_output("objdump", objdump)

        with tempfile.TemporaryDirectory() as temporary:
            database = pathlib.Path(temporary, "verline-never.ndb")
            database.write_text(CLAMAV_SIGNATURE + "\n")
            scans = pathlib.Path(temporary, "scans")
            scans.mkdir()
            clamscan = run(["clamscan", "--no-summary", "--alert-broken=yes", "--gen-json",
                            "--leave-temps", f"--tempdir={scans}", f"--database={database}",
                            PE_FILE])
            metadata, = scans.glob("*/metadata.json")
            cls.clamav = json.loads(metadata.read_text())
        cls.clamav_verdict = clamscan.stdout.strip()
        cls.note_error_output("clamscan", clamscan)

    @classmethod
    def note_error_output(cls, reader, result):
        cls.warnings.update((reader, line) for line in result.stderr.splitlines() if line.strip())

    def test_each_warning_is_documented_with_its_cause(self):
        self.assertEqual(sorted(self.warnings), sorted(documented_warnings(self.kind)))

    def test_pefile_computes_the_checksum_that_the_file_carries(self):
        self.assertNotEqual(self.pe.OPTIONAL_HEADER.CheckSum, 0)
        self.assertEqual(self.pe.OPTIONAL_HEADER.CheckSum, self.pe.generate_checksum())

    def test_pefile_finds_what_ours_finds(self):
        for kind in ("header", "directory", "section", "import", "relocation_block"):
            with self.subTest(kind=kind):
                self.assertTrue(self.pefile.get(kind), f"pefile finds no {kind}")
                self.assertEqual(self.ours.get(kind), self.pefile.get(kind))
        # The 64-bit program has no address to fix: its one block has no
        # entries.
        with self.subTest(kind="relocation"):
            self.assertEqual(self.ours.get("relocation"), self.pefile.get("relocation"))

    def test_readpe_finds_what_ours_finds(self):
        ours = {"directory": [d for d in self.ours["directory"] if d[1:] != ["0x0", "0x0"]],
                "section": self.ours["section"],
                "import": [i[:2] for i in self.ours["import"]]}
        for kind, found in ours.items():
            with self.subTest(kind=kind):
                self.assertEqual(self.readpe.get(kind), found)

    def test_objdump_finds_what_ours_finds(self):
        self.assertEqual(self.objdump.get("directory"), self.ours["directory"])
        self.assertEqual(self.objdump.get("import"), [i[:2] for i in self.ours["import"]])

    def test_clamav_finds_nothing_and_reads_the_sections(self):
        self.assertEqual(self.clamav_verdict, f"{PE_FILE}: OK")
        self.assertEqual(
            [(s["RawOffset"], s["RawSize"], int(s["VirtualAddress"], 16))
             for s in self.clamav["PE"]["Sections"]],
            [(int(s[4], 16), int(s[3], 16), int(s[2], 16)) for s in self.ours["section"]])

    def test_clamav_lists_every_import(self):
        if self.kind == "64-bit" and "ImportTable" not in self.clamav:
            self.skipTest("ClamAV lists the imports of 32-bit files (PE32) alone, "
                          "as of any 64-bit program")
        ours = [clamav_import(dll, function) for dll, function, *_ in self.ours["import"]]
        self.assertEqual(self.clamav.get("ImportTable"), ours)


if __name__ == "__main__":
    unittest.main(verbosity=2)
