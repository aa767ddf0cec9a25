"""The layout step (scripts/pe_compact.py) run as the build runs it, on the
linker's own output of each Windows build (verline.linked.exe, beside the
program) and on altered copies of it: unaltered, it must give the shipped
program byte for byte; altered so that a rule of the step comes into play,
it must keep the rule; altered into an image that it refuses, it must say
why and leave the file as it was, byte for byte.

  VERLINE_WIN32_PROGRAM, VERLINE_WIN64_PROGRAM  the shipped programs
"""

import dataclasses
import os
import pathlib
import struct
import sys
import tempfile
import unittest

import pefile

import time_limits

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
STEP = SOURCE_DIR / "scripts" / "pe_compact.py"
PROGRAMS = {build: pathlib.Path(os.environ[f"VERLINE_{build.upper()}_PROGRAM"])
            for build in ("win32", "win64")}
DIRECTORY = pefile.DIRECTORY_ENTRY
SECTION_HEADER_SIZE = 40
IMPORT_DESCRIPTOR_SIZE = 20
NAME_ROOM = 2 + 256  # what a reader may read at each name (ClamAV: hint and 256 bytes)
UNWIND_FLAG_HANDLER = 1 << 3  # above the version, in an unwind record's first byte


def linked_output(build):
    program = PROGRAMS[build]
    return program.with_name(program.stem + ".linked.exe")


class Linked:
    """A copy of a linker output to alter, and where its parts lie, read with
    pefile before any change."""

    def __init__(self, data):
        self.data = bytearray(data)
        self.pe = pefile.PE(data=bytes(data))
        self.entry_size = 8 if self.pe.PE_TYPE == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS else 4
        (self.imports,) = self.pe.DIRECTORY_ENTRY_IMPORT
        self.descriptor = self.imports.struct.get_file_offset()
        self.address_table = self.imports.struct.FirstThunk
        self.lookup_table = self.imports.struct.OriginalFirstThunk
        self.tables_end = self.address_table + self.entry_size * (len(self.imports.imports) + 1)

    def section(self, name):
        return next(s for s in self.pe.sections if s.Name.rstrip(b"\0") == name)

    def offset(self, rva):
        return self.pe.get_offset_from_rva(rva)

    def put(self, rva, data):
        self.data[self.offset(rva):self.offset(rva) + len(data)] = data

    def put_int(self, at, value, size=4):
        """Writes at a file offset."""
        self.data[at:at + size] = value.to_bytes(size, "little")

    def put_entry(self, table, index, value):
        self.put(table + self.entry_size * index, value.to_bytes(self.entry_size, "little"))

    def put_directory(self, index, rva=None, size=None):
        directory = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[index]
        if rva is not None:
            self.put_int(directory.get_field_absolute_offset("VirtualAddress"), rva)
        if size is not None:
            self.put_int(directory.get_field_absolute_offset("Size"), size)

    def put_section_field(self, name, field, value):
        self.put_int(self.section(name).get_field_absolute_offset(field), value)

    def set_section_count(self, count):
        self.put_int(self.pe.FILE_HEADER.get_field_absolute_offset("NumberOfSections"), count, 2)

    def drop_last_section(self):
        """The last section gone, with its header and its data at the end of
        the file."""
        last = self.pe.sections[-1]
        header = last.get_file_offset()
        self.data[header:header + SECTION_HEADER_SIZE] = b"\0" * SECTION_HEADER_SIZE
        self.set_section_count(len(self.pe.sections) - 1)
        del self.data[last.PointerToRawData:]

    def constants_copy(self, text):
        """The RVA of `text`, NUL-terminated and in any case, in the code
        section before the import directory."""
        code = self.section(b".text")
        start = self.offset(code.VirtualAddress)
        end = self.offset(self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[DIRECTORY[
            "IMAGE_DIRECTORY_ENTRY_IMPORT"]].VirtualAddress)
        found = self.data[start:end].lower().find(text.lower() + b"\0")
        assert found >= 0, f"no {text} among the constants"
        return code.VirtualAddress + found


# The alterations of a linker output, each a function of a Linked copy.

def extra_section(image):
    """A further section with data of its own behind the last one."""
    last = image.pe.sections[-1]
    header = last.get_file_offset() + SECTION_HEADER_SIZE
    alignment = image.pe.OPTIONAL_HEADER.SectionAlignment
    address = (last.VirtualAddress + last.Misc_VirtualSize + alignment - 1) // alignment * alignment
    image.data[header:header + SECTION_HEADER_SIZE] = struct.pack(
        "<8sIIIIIIHHI", b".rsrc", 16, address, 512, len(image.data), 0, 0, 0, 0, 0x40000040)
    image.set_section_count(len(image.pe.sections) + 1)
    image.data += b"\1" * 512


def unwind_and_function_table_swapped(image):
    image.put_int(image.section(b".xdata").get_file_offset(), int.from_bytes(b".pdata", "little"), 8)
    image.put_int(image.section(b".pdata").get_file_offset(), int.from_bytes(b".xdata", "little"), 8)


def last_section_data_apart(image):
    """The last section's data a block further on than the code's end."""
    last = image.pe.sections[-1]
    data = image.data[last.PointerToRawData:last.PointerToRawData + last.SizeOfRawData]
    image.data += b"\0" * 512
    image.data[last.PointerToRawData + 512:] = data
    image.put_int(last.get_field_absolute_offset("PointerToRawData"), last.PointerToRawData + 512)


def zero_filled_data_with_file_data(image):
    image.put_section_field(b".bss", "SizeOfRawData", 512)


def next_section_close_behind(image):
    """The zero-filled data half a page behind the code section's start."""
    image.put_section_field(b".bss", "VirtualAddress",
                            image.section(b".text").VirtualAddress + 0x800)


def stray_byte_behind_address_tables(image):
    """A byte in the padding behind the DLL name of the import library."""
    name = image.imports.struct.Name
    padding = name + len(image.imports.dll) + 1
    assert padding < image.lookup_table and image.data[image.offset(padding)] == 0
    image.put(padding, b"\1")


def relocation_behind_address_tables(image):
    """The first base relocation pointed at the first byte behind the
    address tables."""
    block = image.pe.DIRECTORY_ENTRY_BASERELOC[0]
    first = block.entries[0]
    image.put_int(first.struct.get_file_offset(),
                  (first.type << 12) | (image.tables_end - block.struct.VirtualAddress), 2)


def relocation_block_too_short(image):
    image.put_int(image.pe.DIRECTORY_ENTRY_BASERELOC[0].struct.get_field_absolute_offset(
        "SizeOfBlock"), 4)


def no_relocations(image):
    image.put_directory(DIRECTORY["IMAGE_DIRECTORY_ENTRY_BASERELOC"], 0, 0)
    image.drop_last_section()


def import_by_ordinal(image):
    ordinal = (1 << (8 * image.entry_size - 1)) | 1
    image.put_entry(image.address_table, 0, ordinal)
    image.put_entry(image.lookup_table, 0, ordinal)


def lookup_table_differs(image):
    image.put_entry(image.lookup_table, 0, image.imports.imports[1].hint_name_table_rva)


def address_table_apart(image):
    image.put_int(image.descriptor + 16, image.address_table + image.entry_size)


def address_table_directory_short(image):
    image.put_directory(DIRECTORY["IMAGE_DIRECTORY_ENTRY_IAT"],
                        size=image.tables_end - image.address_table - image.entry_size)


def no_imports(image):
    image.data[image.descriptor:image.descriptor + IMPORT_DESCRIPTOR_SIZE] = \
        b"\0" * IMPORT_DESCRIPTOR_SIZE


def import_directory_in_zero_filled_data(image):
    image.put_directory(DIRECTORY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
                        rva=image.section(b".bss").VirtualAddress)


def hint_name_behind_import_directory(image):
    """The first function's hint/name entry written anew over the import
    library's references behind the address tables, and pointed at."""
    first = image.imports.imports[0]
    entry = struct.pack("<H", first.hint) + first.name + b"\0"
    image.put(image.tables_end, entry)
    image.put_entry(image.address_table, 0, image.tables_end)
    image.put_entry(image.lookup_table, 0, image.tables_end)


def hint_name_on_odd_address(image):
    odd = image.imports.imports[0].hint_name_table_rva + 1
    image.put_entry(image.address_table, 0, odd)
    image.put_entry(image.lookup_table, 0, odd)


def dll_name_among_constants(image):
    image.put_int(image.descriptor + 12, image.constants_copy(image.imports.dll))


def last_hint_name_before_import_directory(image):
    """The last function's hint/name entry written anew right before the
    import directory, over the constants' end, and pointed at."""
    last = image.imports.imports[-1]
    entry = struct.pack("<H", last.hint) + last.name + b"\0"
    rva = image.pe.OPTIONAL_HEADER.DATA_DIRECTORY[
        DIRECTORY["IMAGE_DIRECTORY_ENTRY_IMPORT"]].VirtualAddress - len(entry)
    rva -= rva % 2
    image.put(rva, entry)
    image.put_entry(image.address_table, len(image.imports.imports) - 1, rva)
    image.put_entry(image.lookup_table, len(image.imports.imports) - 1, rva)


def dll_name_not_among_constants(image):
    copy = image.constants_copy(image.imports.dll)
    image.put(copy, b"X")


def unwind_record_with_handler(image):
    unwind = image.pe.DIRECTORY_ENTRY_EXCEPTION[0].struct.UnwindData
    version_and_flags = image.data[image.offset(unwind)]
    image.put(unwind, bytes([version_and_flags | UNWIND_FLAG_HANDLER]))


def unwind_record_outside_its_section(image):
    xdata = image.section(b".xdata")
    image.put_int(image.pe.DIRECTORY_ENTRY_EXCEPTION[0].struct.get_field_absolute_offset(
        "UnwindData"), xdata.VirtualAddress + xdata.SizeOfRawData)


def function_table_directory_off_its_section(image):
    image.put_directory(DIRECTORY["IMAGE_DIRECTORY_ENTRY_EXCEPTION"], size=0)


def no_function_table(image):
    image.put_directory(DIRECTORY["IMAGE_DIRECTORY_ENTRY_EXCEPTION"], 0, 0)
    image.drop_last_section()


def data_behind_section_table(image):
    headers = image.pe.OPTIONAL_HEADER.SizeOfHeaders
    image.put_int(headers - 1, 1, 1)


@dataclasses.dataclass(frozen=True)
class Refusal:
    what: str
    alter: object  # a function of a Linked copy
    message: str
    builds: tuple = ("win32", "win64")


REFUSALS = [
    Refusal("an extra section with data", extra_section,
            "no place for section .rsrc in the code section"),
    Refusal("the function table before the unwind information",
            unwind_and_function_table_swapped,
            "the sections behind the zero-filled ones are out of order", ("win64",)),
    Refusal("the last section's data apart from the code's", last_section_data_apart,
            "the data of section .* does not follow the code section's"),
    Refusal("file data for the zero-filled section", zero_filled_data_with_file_data,
            "no zero-filled section follows the code section"),
    Refusal("the next section too close for the tables", next_section_close_behind,
            "the tables do not fit below the next section"),
    Refusal("a stray byte behind the import address tables", stray_byte_behind_address_tables,
            r"byte 0x[0-9a-f]+ behind the import address tables is not part of the import "
            "tables"),
    Refusal("a base relocation behind the import address tables",
            relocation_behind_address_tables,
            "a base relocation fixes a value behind the import address tables", ("win32",)),
    Refusal("a base relocation block shorter than its header", relocation_block_too_short,
            "a base relocation block has a broken size", ("win32",)),
    Refusal("a 32-bit image without relocations", no_relocations, "no base relocations",
            ("win32",)),
    Refusal("an import by ordinal", import_by_ordinal, "an import by ordinal"),
    Refusal("a lookup table unlike its address table", lookup_table_differs,
            "a lookup table differs from its address table"),
    Refusal("an address table apart from the descriptors", address_table_apart,
            "the import address tables do not follow the descriptors"),
    Refusal("an IAT directory one entry short", address_table_directory_short,
            "the IAT directory does not cover the address tables"),
    Refusal("no imports", no_imports, "no imports"),
    Refusal("the import directory in the zero-filled data",
            import_directory_in_zero_filled_data, r"RVA 0x[0-9a-f]+ is not in the code section"),
    Refusal("a hint/name entry behind the import directory", hint_name_behind_import_directory,
            "the hint/name entry of [A-Za-z]+ lies behind the import directory"),
    Refusal("a hint/name entry on an odd address", hint_name_on_odd_address,
            "the hint/name entry of .* lies on an odd address"),
    Refusal("the DLL name outside the import area", dll_name_among_constants,
            r"an import table at 0x[0-9a-f]+ lies outside the import area"),
    Refusal("an unwind record with a handler", unwind_record_with_handler,
            r"unwind information at 0x[0-9a-f]+ has a handler or a chain", ("win64",)),
    Refusal("an unwind record outside its section", unwind_record_outside_its_section,
            r"unwind information at 0x[0-9a-f]+ outside section \.xdata", ("win64",)),
    Refusal("the function table's directory off its section",
            function_table_directory_off_its_section,
            r"the directory of section \.pdata does not cover it", ("win64",)),
    Refusal("unwind information without a function table", no_function_table,
            "unwind information without a function table", ("win64",)),
    Refusal("data behind the section table in the headers", data_behind_section_table,
            "the headers hold data behind the section table", ("win64",)),
]


class LayoutStepTest(unittest.TestCase):
    def setUp(self):
        work = tempfile.TemporaryDirectory()
        self.addCleanup(work.cleanup)
        self.work = pathlib.Path(work.name)

    def step(self, data):
        """Runs the step on a file of `data`, as the build does: (its exit
        code, what it printed on its error output, the file's bytes after)."""
        path = self.work / "verline.exe"
        path.write_bytes(data)
        run = time_limits.run([sys.executable, str(STEP), str(path)], time_limits.QUICK,
                              capture_output=True, text=True)
        self.assertEqual(run.stdout, "")
        return run.returncode, run.stderr, path.read_bytes()

    def assert_refused(self, data, message):
        code, said, after = self.step(data)
        self.assertEqual(code, 1, said)
        self.assertRegex(said, rf"^{self.work / 'verline.exe'}: {message}\n\Z")
        self.assertEqual(after, bytes(data), "the refused file was changed")

    def test_the_linker_output_gives_the_shipped_program(self):
        for build, program in PROGRAMS.items():
            with self.subTest(build=build):
                code, said, after = self.step(linked_output(build).read_bytes())
                self.assertEqual((code, said), (0, ""))
                self.assertEqual(after, program.read_bytes(),
                                 f"the step's output differs from {program}: rebuild {build}")

    def test_what_it_refuses(self):
        for build in PROGRAMS:
            for refusal in REFUSALS:
                if build not in refusal.builds:
                    continue
                with self.subTest(build=build, input=refusal.what):
                    image = Linked(linked_output(build).read_bytes())
                    refusal.alter(image)
                    self.assert_refused(image.data, refusal.message)

    def test_it_refuses_a_program_it_compacted_already(self):
        for build, program in PROGRAMS.items():
            with self.subTest(build=build):
                self.assert_refused(program.read_bytes(), "no section to fold into the code "
                                    "section: the image is compacted already")

    def test_it_refuses_a_file_that_is_no_program(self):
        self.assert_refused(b"MZ" + b"\0" * 200,
                            "the image is not a 32-bit or 64-bit x86 Windows program")

    def test_a_dll_name_that_the_constants_lack_is_written_behind_the_address_tables(self):
        # Where a reader finds it by the descriptor; the lookup tables follow
        # it, each still a copy of its address table.
        for build in PROGRAMS:
            with self.subTest(build=build):
                image = Linked(linked_output(build).read_bytes())
                dll_name_not_among_constants(image)
                code, said, after = self.step(image.data)
                self.assertEqual((code, said), (0, ""))
                pe = pefile.PE(data=after)
                (imports,) = pe.DIRECTORY_ENTRY_IMPORT
                self.assertEqual(imports.struct.Name, image.tables_end)
                self.assertEqual(pe.get_string_at_rva(imports.struct.Name), image.imports.dll)
                self.assertEqual([(i.hint, i.name) for i in imports.imports],
                                 [(i.hint, i.name) for i in image.imports.imports])
                lookup = imports.struct.OriginalFirstThunk
                size = image.tables_end - image.address_table
                self.assertGreaterEqual(lookup, image.tables_end + len(image.imports.dll) + 1)
                self.assertEqual(pe.get_data(lookup, size),
                                 pe.get_data(imports.struct.FirstThunk, size))

    def test_each_name_keeps_its_room_where_it_decides_the_files_end(self):
        # Each name keeps the room that a reader may read at it. In the
        # linker's output the constants and the tables behind the names fill
        # the last 512-byte block further than any name's room reaches; with
        # 4-byte blocks, and a name close to the end of the 32-bit file's
        # tables, the room decides where the file ends.
        for build in PROGRAMS:
            for what, alter in [("a DLL name that the constants lack",
                                 dll_name_not_among_constants),
                                ("a hint/name entry right before the import directory",
                                 last_hint_name_before_import_directory)]:
                with self.subTest(build=build, input=what):
                    image = Linked(linked_output(build).read_bytes())
                    alter(image)
                    image.put_int(image.pe.OPTIONAL_HEADER.get_field_absolute_offset(
                        "FileAlignment"), 4)
                    code, said, after = self.step(image.data)
                    self.assertEqual((code, said), (0, ""))
                    pe = pefile.PE(data=after)
                    (imports,) = pe.DIRECTORY_ENTRY_IMPORT
                    names = [imports.struct.Name] + \
                        [i.hint_name_table_rva for i in imports.imports]
                    ends = [pe.get_offset_from_rva(rva) + NAME_ROOM for rva in names]
                    text = pe.sections[0]
                    ends.append(text.PointerToRawData + text.Misc_VirtualSize)
                    self.assertEqual(len(after), (max(ends) + 3) // 4 * 4,
                                     "the file ends with the section's contents or the last "
                                     "room of a name, whichever ends later")


if __name__ == "__main__":
    unittest.main()
