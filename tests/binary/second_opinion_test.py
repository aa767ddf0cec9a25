"""A second opinion on a program file: Debian's python3-pefile, a PE parser
that owes nothing to the tests' own reader (pe_file.h), reads it too.

- It warns of nothing but what its heuristics say of any program that
  imports both LoadLibraryA and GetProcAddress, as packed programs do (this
  one loads user32.dll that way, on its error path alone).
- The checksum it computes from the file's bytes is the one the file carries.
- It finds the same header fields, data directories, sections, imports and
  relocations as our reader, which pe_facts prints.

CTest passes the file and the tool in the environment:
  VERLINE_PE_FILE   the program file
  VERLINE_PE_FACTS  pe_facts, our reader's view of it
"""

import os
import subprocess
import unittest

import pefile

PE_FILE = os.environ["VERLINE_PE_FILE"]
PE_FACTS = os.environ["VERLINE_PE_FACTS"]
PACKER_WARNING = "Imported symbols contain entries typical of packed executables."
# The imports that the warning is about.
LOADER_IMPORTS = {"LoadLibraryA", "GetProcAddress"}
NUL = b"\0"  # what pads a section's name to 8 bytes


def facts_by_kind(lines):
    """pe_facts's lines (or the same built from pefile) as lists of their
    fields, by the kind that each line starts with."""
    facts = {}
    for line in lines:
        kind, *fields = line.split()
        facts.setdefault(kind, []).append(fields)
    return facts


def ours():
    output = subprocess.run([PE_FACTS, PE_FILE], check=True, capture_output=True, text=True)
    return facts_by_kind(output.stdout.splitlines())


def theirs(pe):
    """What pefile found, in pe_facts's form."""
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
        lines += [f"relocation {entry.type} {entry.rva:#x}" for entry in block.entries]
    return facts_by_kind(lines)


class SecondOpinionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(PE_FILE)
        cls.ours, cls.theirs = ours(), theirs(cls.pe)

    def test_warns_only_of_the_loader_imports(self):
        self.assertEqual(self.pe.get_warnings(), [PACKER_WARNING])
        functions = {fields[1] for fields in self.theirs["import"]}
        self.assertLessEqual(LOADER_IMPORTS, functions, "what the warning is about")

    def test_carries_the_checksum_of_its_bytes(self):
        self.assertNotEqual(self.pe.OPTIONAL_HEADER.CheckSum, 0)
        self.assertEqual(self.pe.OPTIONAL_HEADER.CheckSum, self.pe.generate_checksum())

    def test_both_readers_find_the_same(self):
        for kind in ("header", "directory", "section", "import", "relocation"):
            with self.subTest(kind=kind):
                self.assertTrue(self.theirs.get(kind), f"pefile finds no {kind}")
                self.assertEqual(self.ours.get(kind), self.theirs.get(kind))


if __name__ == "__main__":
    unittest.main(verbosity=2)
