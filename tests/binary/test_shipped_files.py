"""The facts of the two shipped files, read from their own bytes with pefile
and their code decoded with capstone: what kind of program each is, what it
imports and where the import tables lie, that it can be moved, what its
headers say of its sections and of the loader's choices, and its size. Each
fact is checked of both files; the facts of one machine stand in its class
and say why.

  VERLINE_WIN32_PROGRAM     the shipped 32-bit file (build/win32/verline.exe)
  VERLINE_WIN64_PROGRAM     the shipped 64-bit file (x64/verline.exe of the
                            release, build/win64/verline.exe)
  VERLINE_ALLOWED_IMPORTS   the allow-list of imported functions
  VERLINE_SYSTEM_FUNCTIONS  a program that prints the run-time's imported
                            functions in the order of its table

Each file's size is the one that README.md states for it under "The two
programs" (scripts/markdown_pages.py reads it).
"""

import dataclasses
import os
import pathlib
import subprocess
import unittest

import capstone
import capstone.x86 as x86
import markdown_pages
import pefile

ALLOWED_IMPORTS = pathlib.Path(os.environ["VERLINE_ALLOWED_IMPORTS"])
SYSTEM_FUNCTIONS = os.environ["VERLINE_SYSTEM_FUNCTIONS"]
SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]

DIRECTORY = pefile.DIRECTORY_ENTRY
SECTION = pefile.SECTION_CHARACTERISTICS
DLL = pefile.DLL_CHARACTERISTICS
FILE = pefile.IMAGE_CHARACTERISTICS
RELOCATION = pefile.RELOCATION_TYPE
RELOCATION_BLOCK_HEADER = 8  # the page's RVA and the block's size
# A reader may read a fixed length at each import name and drop the names it
# cannot read whole: ClamAV reads the two-byte hint and 256 bytes of name.
NAME_ROOM = 2 + 256
BRANCHES = (capstone.CS_GRP_JUMP, capstone.CS_GRP_CALL)

# Each section's contents and access, exactly: code that the loader maps
# without read access faults where it reads its own constants (loaders that
# honour the bit), and writable code or executable data is refused by the
# policies of managed machines.
SECTION_ACCESS = [
    (b".text", SECTION["IMAGE_SCN_CNT_CODE"] | SECTION["IMAGE_SCN_CNT_INITIALIZED_DATA"]
     | SECTION["IMAGE_SCN_MEM_EXECUTE"] | SECTION["IMAGE_SCN_MEM_READ"]),
    (b".bss", SECTION["IMAGE_SCN_CNT_UNINITIALIZED_DATA"] | SECTION["IMAGE_SCN_MEM_READ"]
     | SECTION["IMAGE_SCN_MEM_WRITE"]),
]
# The loader's choices that the headers ask for, of both files: Terminal
# Services apply their compatibility redirections of the Windows folder and
# the registry to a program that does not say it knows them; data is never
# executed (NX); and the image may be loaded at any base. The 64-bit file
# adds high-entropy addresses (a base anywhere in the 64-bit address space),
# which the link asks for with --high-entropy-va.
DLL_CHARACTERISTICS = (DLL["IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE"]
                       | DLL["IMAGE_DLLCHARACTERISTICS_NX_COMPAT"]
                       | DLL["IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE"])
# The file header's flags of both files: an executable image, with its
# relocations (the flag for stripped relocations clear) and without line
# numbers, symbols or debugging information. The 32-bit file says it is for
# a 32-bit machine; the 64-bit one that it handles addresses above 2 GiB, as
# high-entropy addresses need.
FILE_CHARACTERISTICS = (FILE["IMAGE_FILE_EXECUTABLE_IMAGE"] | FILE["IMAGE_FILE_LINE_NUMS_STRIPPED"]
                        | FILE["IMAGE_FILE_LOCAL_SYMS_STRIPPED"]
                        | FILE["IMAGE_FILE_DEBUG_STRIPPED"])


@dataclasses.dataclass(frozen=True)
class Expected:
    """What a shipped file must be."""

    machine: int
    magic: int
    # The Windows it is for: subsystem and operating system version.
    version: tuple
    # Its name in the release, by which README.md states its size: the most
    # it may take, the 512-byte headers and whole 512-byte blocks of its one
    # section with file data.
    release_name: str
    dll_characteristics: int
    file_characteristics: int
    relocation: int  # the type of its base relocations
    # The data directories it has; a signature would add the security
    # directory, which the release's signing adds to a copy only.
    directories: frozenset
    entry_size: int  # of the import tables


WIN32 = Expected(
    machine=pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"],
    magic=pefile.OPTIONAL_HEADER_MAGIC_PE,
    version=(4, 0),  # Windows 95 and NT 4.0
    release_name="verline.exe",
    dll_characteristics=DLL_CHARACTERISTICS,
    file_characteristics=FILE_CHARACTERISTICS | FILE["IMAGE_FILE_32BIT_MACHINE"],
    relocation=RELOCATION["IMAGE_REL_BASED_HIGHLOW"],
    directories=frozenset({DIRECTORY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
                           DIRECTORY["IMAGE_DIRECTORY_ENTRY_BASERELOC"],
                           DIRECTORY["IMAGE_DIRECTORY_ENTRY_IAT"]}),
    entry_size=4)
WIN64 = Expected(
    machine=pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"],
    magic=pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS,
    version=(5, 2),  # XP x64 and Server 2003, the first 64-bit Windows
    release_name="x64\\verline.exe",
    dll_characteristics=DLL_CHARACTERISTICS | DLL["IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA"],
    file_characteristics=FILE_CHARACTERISTICS | FILE["IMAGE_FILE_LARGE_ADDRESS_AWARE"],
    relocation=RELOCATION["IMAGE_REL_BASED_DIR64"],
    # The function table too, by which 64-bit Windows walks the stack.
    directories=frozenset({DIRECTORY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
                           DIRECTORY["IMAGE_DIRECTORY_ENTRY_EXCEPTION"],
                           DIRECTORY["IMAGE_DIRECTORY_ENTRY_BASERELOC"],
                           DIRECTORY["IMAGE_DIRECTORY_ENTRY_IAT"]}),
    entry_size=8)


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def system_functions():
    """The functions that the run-time imports, in the order of its table
    (src/runtime/imported_functions.h)."""
    return subprocess.run([SYSTEM_FUNCTIONS], check=True, capture_output=True,
                          text=True).stdout.split()


def allowed_imports():
    """{(DLL in lower case, function)} from the allow-list: one a line, the
    DLL, the function and why; # starts a comment."""
    allowed = set()
    for line in ALLOWED_IMPORTS.read_text().splitlines():
        if line.strip() and not line.startswith("#"):
            dll, function, _ = line.split(None, 2)
            allowed.add((dll.lower(), function))
    return allowed


class ShippedFileFacts:
    """The facts of both files; each class of a file gives PROGRAM and
    EXPECTED."""

    PROGRAM = None
    EXPECTED = None

    @classmethod
    def setUpClass(cls):
        cls.data = pathlib.Path(os.environ[cls.PROGRAM]).read_bytes()
        cls.pe = pefile.PE(data=cls.data)
        cls.image = cls.pe.get_memory_mapped_image()
        cls.base = cls.pe.OPTIONAL_HEADER.ImageBase
        (cls.imports,) = cls.pe.DIRECTORY_ENTRY_IMPORT

    def in_image(self, address):
        return self.base <= address < self.base + self.pe.OPTIONAL_HEADER.SizeOfImage

    def entry_at(self, rva):
        size = self.EXPECTED.entry_size
        return int.from_bytes(self.image[rva:rva + size], "little")

    def relocated(self):
        """The RVAs of the values that the base relocations fix."""
        fixed = []
        for block in getattr(self.pe, "DIRECTORY_ENTRY_BASERELOC", []):
            for entry in block.entries:
                self.assertIn(entry.type, (self.EXPECTED.relocation,
                                           RELOCATION["IMAGE_REL_BASED_ABSOLUTE"]),  # padding
                              f"relocation of type {entry.type} at {entry.rva:#x}")
                if entry.type == self.EXPECTED.relocation:
                    fixed.append(entry.rva)
        return fixed

    def test_is_a_windowed_program_for_its_machine_and_windows(self):
        header = self.pe.OPTIONAL_HEADER
        self.assertEqual(self.pe.FILE_HEADER.Machine, self.EXPECTED.machine)
        self.assertEqual(header.Magic, self.EXPECTED.magic)
        self.assertEqual(header.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])
        self.assertEqual((header.MajorSubsystemVersion, header.MinorSubsystemVersion),
                         self.EXPECTED.version)
        self.assertEqual((header.MajorOperatingSystemVersion,
                          header.MinorOperatingSystemVersion), self.EXPECTED.version)

    def test_fits_its_size_budget(self):
        budget = markdown_pages.program_sizes(SOURCE_DIR)[self.EXPECTED.release_name]
        self.assertLessEqual(len(self.data), budget,
                             "the shipped file has grown past the size that README.md states "
                             "under the two programs")

    def test_carries_the_checksum_of_its_own_bytes(self):
        self.assertNotEqual(self.pe.OPTIONAL_HEADER.CheckSum, 0)
        self.assertEqual(self.pe.OPTIONAL_HEADER.CheckSum, self.pe.generate_checksum())

    def test_asks_the_loader_for_exactly_its_choices(self):
        self.assertEqual(hex(self.pe.OPTIONAL_HEADER.DllCharacteristics),
                         hex(self.EXPECTED.dll_characteristics))
        self.assertEqual(hex(self.pe.FILE_HEADER.Characteristics),
                         hex(self.EXPECTED.file_characteristics))

    def test_has_no_time_stamp_no_resources_and_no_other_directories(self):
        # Nothing in the file says when or where it was built, and nothing
        # runs before the entry point.
        self.assertEqual(self.pe.FILE_HEADER.TimeDateStamp, 0)
        for index, directory in enumerate(self.pe.OPTIONAL_HEADER.DATA_DIRECTORY):
            with self.subTest(directory=directory.name):
                if index in self.EXPECTED.directories:
                    self.assertGreater(directory.Size, 0)
                else:
                    self.assertEqual((directory.VirtualAddress, directory.Size), (0, 0))
        self.assertNotIn(b".rsrc", [s.Name.rstrip(b"\0") for s in self.pe.sections])

    def test_gives_each_section_exactly_its_access(self):
        self.assertEqual([(s.Name.rstrip(b"\0"), s.Characteristics) for s in self.pe.sections],
                         SECTION_ACCESS)

    def test_imports_only_the_allowed_functions_of_kernel32(self):
        allowed = allowed_imports()
        self.assertEqual(self.imports.dll.lower(), b"kernel32.dll")
        names = [i.name.decode("ascii") for i in self.imports.imports if i.name]
        self.assertEqual(len(names), len(self.imports.imports), "imported by ordinal")
        self.assertEqual(len(names), len(set(names)), "imported twice")
        self.assertTrue(names)
        for name in names:
            self.assertIn(("kernel32.dll", name), allowed)
        self.assertEqual(self.imports.struct.TimeDateStamp, 0, "bound imports")

    def test_has_its_import_tables_in_the_file_where_the_headers_point(self):
        # The loader reads the import directory and fills the address table
        # where the headers say they are.
        header = self.pe.OPTIONAL_HEADER
        directory = header.DATA_DIRECTORY[DIRECTORY["IMAGE_DIRECTORY_ENTRY_IMPORT"]]
        holder = self.pe.get_section_by_rva(directory.VirtualAddress)
        self.assertIsNotNone(holder)
        self.assertLessEqual(directory.VirtualAddress + directory.Size,
                             holder.VirtualAddress + holder.SizeOfRawData,
                             "the import directory reaches past the section's data in the file")
        table = header.DATA_DIRECTORY[DIRECTORY["IMAGE_DIRECTORY_ENTRY_IAT"]]
        self.assertEqual(table.VirtualAddress, self.imports.struct.FirstThunk)
        self.assertEqual(table.Size, self.EXPECTED.entry_size * (len(self.imports.imports) + 1))

    def test_has_its_hint_name_entries_on_even_addresses_apart(self):
        # As the format wants.
        entries = sorted((i.hint_name_table_rva, i.hint_name_table_rva + 2 + len(i.name) + 1)
                         for i in self.imports.imports)
        for start, _ in entries:
            self.assertEqual(start % 2, 0, f"the entry at {start:#x}")
        for (_, previous_end), (start, _) in zip(entries, entries[1:]):
            self.assertLessEqual(previous_end, start, f"an overlap at {start:#x}")

    def test_keeps_a_lookup_table_equal_to_its_address_table(self):
        # Readers that take the names from the lookup tables alone (as some
        # scanners do) see every import, and the loader may overwrite the
        # address table while the lookup table keeps the names. The table
        # is one of its own, apart from the address table.
        table = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[DIRECTORY["IMAGE_DIRECTORY_ENTRY_IAT"]]
        lookup, first = self.imports.struct.OriginalFirstThunk, self.imports.struct.FirstThunk
        self.assertNotEqual(lookup, 0, "no lookup table")
        self.assertFalse(table.VirtualAddress <= lookup < table.VirtualAddress + table.Size)
        size = self.EXPECTED.entry_size
        for index in range(len(self.imports.imports) + 1):  # the closing zero too
            self.assertEqual(self.entry_at(lookup + size * index),
                             self.entry_at(first + size * index), f"entry {index}")

    def test_leaves_room_for_a_fixed_length_read_behind_each_import_name(self):
        names = [self.imports.struct.Name] + [i.hint_name_table_rva for i in self.imports.imports]
        # The DLL's name and each imported function's.
        self.assertEqual(len(names), 1 + len(system_functions()))
        for rva in names:
            with self.subTest(rva=hex(rva)):
                holder = self.pe.get_section_by_rva(rva)
                self.assertLess(rva - holder.VirtualAddress, holder.SizeOfRawData,
                                "not in the file")
                self.assertLessEqual(self.pe.get_offset_from_rva(rva) + NAME_ROOM, len(self.data))

    def test_starts_and_counts_its_code_in_an_executable_section(self):
        header = self.pe.OPTIONAL_HEADER
        entry = self.pe.get_section_by_rva(header.AddressOfEntryPoint)
        self.assertTrue(entry.Characteristics & SECTION["IMAGE_SCN_MEM_EXECUTE"])
        # The report's offsets count from the base of code: the start of the
        # code section.
        self.assertEqual(header.BaseOfCode, self.pe.sections[0].VirtualAddress)
        self.assertTrue(self.pe.sections[0].Characteristics & SECTION["IMAGE_SCN_MEM_EXECUTE"])

    def test_follows_the_loaders_rules_for_its_layout(self):
        # Alignments, sections in ascending order without gaps, everything
        # inside the file and the image.
        header = self.pe.OPTIONAL_HEADER
        self.assertEqual(header.FileAlignment, 512)
        self.assertEqual(header.SectionAlignment, 4096)
        self.assertEqual(self.pe.FILE_HEADER.NumberOfSections, len(self.pe.sections))
        following = align(header.SizeOfHeaders, header.SectionAlignment)
        for section in self.pe.sections:
            with self.subTest(section=section.Name):
                self.assertEqual(section.VirtualAddress, following, "no gap between sections")
                if section.SizeOfRawData:
                    self.assertEqual(section.PointerToRawData % header.FileAlignment, 0)
                    self.assertLessEqual(section.PointerToRawData + section.SizeOfRawData,
                                         len(self.data))
                following = section.VirtualAddress + align(max(section.Misc_VirtualSize, 1),
                                                            header.SectionAlignment)
        for directory in header.DATA_DIRECTORY:
            self.assertLessEqual(directory.VirtualAddress + directory.Size, header.SizeOfImage)
        self.assertEqual(self.base % 0x10000, 0)

    def test_headers_give_the_sizes_of_its_sections(self):
        # As the linker writes them, and as readers and scanners compare
        # them with the sections: the file blocks of the sections that hold
        # code, and of those that hold initialised data; the zero-filled
        # data, rounded up to the file's blocks; the image up to the end of
        # its last section; the headers up to the end of the section table.
        header = self.pe.OPTIONAL_HEADER

        def total(content, size):
            return sum(size(s) for s in self.pe.sections if s.Characteristics & SECTION[content])

        self.assertEqual(header.SizeOfCode,
                         total("IMAGE_SCN_CNT_CODE", lambda s: s.SizeOfRawData))
        self.assertEqual(header.SizeOfInitializedData,
                         total("IMAGE_SCN_CNT_INITIALIZED_DATA", lambda s: s.SizeOfRawData))
        self.assertEqual(header.SizeOfUninitializedData,
                         total("IMAGE_SCN_CNT_UNINITIALIZED_DATA",
                               lambda s: align(s.Misc_VirtualSize, header.FileAlignment)))
        last = self.pe.sections[-1]
        self.assertEqual(header.SizeOfImage,
                         align(last.VirtualAddress + max(last.Misc_VirtualSize, 1),
                               header.SectionAlignment))
        table_end = last.get_file_offset() + 40
        self.assertEqual(header.SizeOfHeaders, align(table_end, header.FileAlignment))
        self.assertEqual(self.pe.sections[0].PointerToRawData, header.SizeOfHeaders)

    def test_keeps_a_relocation_directory_of_whole_blocks(self):
        # So that every loader finds the image movable.
        index = DIRECTORY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]
        size = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[index].Size
        blocks = [block.struct for block in getattr(self.pe, "DIRECTORY_ENTRY_BASERELOC", [])]
        self.assertTrue(blocks)
        self.assertEqual(sum(block.SizeOfBlock for block in blocks), size)
        for block in blocks:
            with self.subTest(page=hex(block.VirtualAddress)):
                self.assertGreaterEqual(block.SizeOfBlock, RELOCATION_BLOCK_HEADER)
                self.assertEqual(block.SizeOfBlock % 4, 0)
                self.assertEqual(block.VirtualAddress % self.pe.OPTIONAL_HEADER.SectionAlignment, 0)
                self.assertLess(block.VirtualAddress, self.pe.OPTIONAL_HEADER.SizeOfImage)

    def test_every_relocation_fixes_a_whole_value_in_a_section(self):
        size = self.EXPECTED.entry_size
        for rva in self.relocated():
            with self.subTest(rva=hex(rva)):
                self.assertIsNotNone(self.pe.get_section_by_rva(rva))
                self.assertLessEqual(rva + size, len(self.image))


class Shipped32BitFile(ShippedFileFacts, unittest.TestCase):
    """The 32-bit file: it calls Windows through a copy of its import address
    table, and its code holds absolute addresses to relocate."""

    PROGRAM = "VERLINE_WIN32_PROGRAM"
    EXPECTED = WIN32

    def test_lists_its_imports_in_the_order_of_the_run_times_table(self):
        # The 32-bit run-time copies the import address table into its block
        # and calls each function by its place in the copy
        # (src/runtime/imported_functions.h): the table lists exactly the
        # functions of the run-time's list, in its order, one slot after
        # another from the start of the table.
        self.assertEqual([i.name.decode("ascii") for i in self.imports.imports],
                         system_functions())
        first = self.imports.struct.FirstThunk
        for index, imported in enumerate(self.imports.imports):
            self.assertEqual(imported.address, self.base + first + 4 * index, imported.name)

    def test_has_addresses_to_relocate(self):
        # A 32-bit program reaches its constants and its block by absolute
        # addresses, each of which the loader must fix when it moves it.
        self.assertTrue(self.relocated())


class Shipped64BitFile(ShippedFileFacts, unittest.TestCase):
    """The 64-bit file: 64-bit Windows walks its stack by the function table
    and the unwind records, and every absolute address in it must move with
    the image, which may lie anywhere in the 64-bit address space."""

    PROGRAM = "VERLINE_WIN64_PROGRAM"
    EXPECTED = WIN64
    # The registers that a function must leave as it found them (the x64
    # calling convention), besides the stack pointer.
    NONVOLATILE_REGISTERS = {x86.X86_REG_RBX, x86.X86_REG_RBP, x86.X86_REG_RDI, x86.X86_REG_RSI,
                             x86.X86_REG_R12, x86.X86_REG_R13, x86.X86_REG_R14, x86.X86_REG_R15,
                             *(getattr(x86, f"X86_REG_XMM{i}") for i in range(6, 16))}
    # The unwind records' numbers of the 64-bit registers.
    REGISTER_NUMBERS = {name: number for number, name in enumerate(
        ["rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
         "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15"])}
    # The operations of unwind codes, and how many further slots each takes
    # (by its operation information where that decides).
    UWOP_PUSH_NONVOL, UWOP_ALLOC_LARGE, UWOP_ALLOC_SMALL, UWOP_SET_FPREG = 0, 1, 2, 3
    UWOP_SAVE_NONVOL, UWOP_SAVE_XMM128 = 4, 8
    FURTHER_SLOTS = {1: lambda info: 1 if info == 0 else 2, 4: lambda info: 1,
                     5: lambda info: 2, 8: lambda info: 1, 9: lambda info: 2}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The function table: (begin, end, unwind information) RVAs.
        cls.functions = [(f.struct.BeginAddress, f.struct.EndAddress, f.struct.UnwindData)
                         for f in getattr(cls.pe, "DIRECTORY_ENTRY_EXCEPTION", [])]
        cls.disassembler = capstone.Cs(capstone.CS_ARCH_X86, capstone.CS_MODE_64)
        cls.disassembler.detail = True

    def instructions(self, begin, end):
        """The instructions from RVA `begin` to `end`, which must decode
        whole, one right after the other."""
        code = self.image[begin:end]
        decoded = list(self.disassembler.disasm(code, begin))
        self.assertEqual(sum(i.size for i in decoded), len(code),
                         f"the code from {begin:#x} to {end:#x} does not decode whole")
        return decoded

    def leaf_ranges(self):
        """The code that no entry of the function table covers: from the base
        of code to the first entry, and between entries."""
        ranges = []
        previous_end = self.pe.OPTIONAL_HEADER.BaseOfCode
        for begin, end, _ in self.functions:
            if begin > previous_end:
                ranges.append((previous_end, begin))
            previous_end = end
        return ranges

    def code_ranges(self):
        """All of the code: the entries of the function table and the leaf
        functions between them."""
        return sorted(self.leaf_ranges() + [(begin, end) for begin, end, _ in self.functions])

    def unwind_record(self, rva):
        """(prologue size, frame register and offset, [(code offset,
        operation, operation information, further slots)]) of the unwind
        record at `rva`."""
        prologue, count, frame = self.image[rva + 1], self.image[rva + 2], self.image[rva + 3]
        codes, slot = [], 0
        while slot < count:
            at = rva + 4 + 2 * slot
            offset, operation, info = self.image[at], self.image[at + 1] & 15, \
                self.image[at + 1] >> 4
            further = self.FURTHER_SLOTS.get(operation, lambda _: 0)(info)
            codes.append((offset, operation, info,
                          bytes(self.image[at + 2:at + 2 + 2 * further])))
            slot += 1 + further
        return prologue, (frame & 15, frame >> 4), codes

    def prologue_codes(self, begin, end):
        """What the unwind record of the function at `begin` must say, from
        its own prologue: the instructions from its start that save a
        register, move the stack pointer down or set up a frame register,
        and the record's (prologue size, frame register and offset, codes),
        the codes in the reverse order of the instructions."""
        codes, size, frame = [], 0, (0, 0)
        for instruction in self.instructions(begin, end):
            operands = instruction.operands
            after = instruction.address + instruction.size - begin
            names = [instruction.reg_name(o.reg) if o.type == x86.X86_OP_REG else None
                     for o in operands]
            if instruction.id == x86.X86_INS_PUSH and names[0] in self.REGISTER_NUMBERS:
                codes.append((after, self.UWOP_PUSH_NONVOL, self.REGISTER_NUMBERS[names[0]], b""))
            elif instruction.id == x86.X86_INS_SUB and names[0] == "rsp" and \
                    operands[1].type == x86.X86_OP_IMM:
                amount = operands[1].imm
                if amount <= 128:
                    codes.append((after, self.UWOP_ALLOC_SMALL, amount // 8 - 1, b""))
                elif amount < 512 * 1024:
                    codes.append((after, self.UWOP_ALLOC_LARGE, 0,
                                  (amount // 8).to_bytes(2, "little")))
                else:
                    codes.append((after, self.UWOP_ALLOC_LARGE, 1, amount.to_bytes(4, "little")))
            elif instruction.id in (x86.X86_INS_MOV, x86.X86_INS_LEA) and names[0] == "rbp" and \
                    (names[1] == "rsp" or (operands[1].type == x86.X86_OP_MEM and
                                           operands[1].mem.base == x86.X86_REG_RSP and
                                           operands[1].mem.index == 0)):
                displacement = operands[1].mem.disp if names[1] is None else 0
                frame = (self.REGISTER_NUMBERS["rbp"], displacement // 16)
                codes.append((after, self.UWOP_SET_FPREG, 0, b""))
            else:
                break
            size = after
        return size, frame, codes[::-1]

    def test_every_relocated_value_is_an_address_in_the_image(self):
        # The code reaches everything relative to the instruction pointer:
        # what a relocation fixes is a pointer. (In 32-bit code an
        # instruction's displacement may be an address with its index's bias
        # taken off, outside the image.)
        for rva in self.relocated():
            with self.subTest(rva=hex(rva)):
                self.assertTrue(self.in_image(int.from_bytes(self.image[rva:rva + 8], "little")))

    def test_each_function_has_its_own_unwind_record(self):
        # An exception in a function unwinds by its record: the record's
        # prologue size, frame register and codes must be those of the
        # function's own prologue, not another function's.
        for begin, end, unwind in self.functions:
            with self.subTest(function=hex(begin)):
                self.assertEqual(self.unwind_record(unwind), self.prologue_codes(begin, end))

    def test_every_absolute_address_has_its_relocation(self):
        # Code: an absolute address can only be a 64-bit immediate, as the
        # image lies above 4 GiB; a memory operand with neither a base nor
        # an index register (nor a segment, as gs reaches the thread's
        # block) would be a 32-bit absolute address, which cannot move.
        fixed = set(self.relocated())
        code = set()
        for begin, end in self.code_ranges():
            code.update(range(begin, end))
            for instruction in self.instructions(begin, end):
                for operand in instruction.operands:
                    if operand.type == x86.X86_OP_MEM:
                        memory = operand.mem
                        self.assertFalse(memory.base == memory.index == memory.segment == 0,
                                         f"a 32-bit absolute address at {instruction.address:#x}")
                    elif operand.type == x86.X86_OP_IMM and self.in_image(operand.imm):
                        at = instruction.bytes.find(operand.imm.to_bytes(8, "little"))
                        self.assertIn(instruction.address + at, fixed,
                                      f"an unrelocated address at {instruction.address:#x}")
        # Everything else in the sections: every eight bytes, at any offset,
        # that hold an address in the image are a relocated value.
        covered = {rva + i for rva in fixed for i in range(8)}
        for section in self.pe.sections:
            start = section.VirtualAddress
            for rva in range(start, start + section.SizeOfRawData - 7):
                if rva in code or rva in covered:
                    continue
                value = int.from_bytes(self.image[rva:rva + 8], "little")
                self.assertFalse(self.in_image(value),
                                 f"the address {value:#x} at {rva:#x} has no relocation")

    def test_the_function_table_covers_all_but_the_leaf_functions_in_order(self):
        self.assertTrue(self.functions)
        for (_, previous_end, _), (begin, end, _) in zip(self.functions, self.functions[1:]):
            self.assertLessEqual(previous_end, begin, f"an overlap at {begin:#x}")
        # What no entry covers is leaf functions: the unwinder takes the
        # return address from the top of the stack wherever no entry covers
        # an address, which is right only in code that calls nothing, changes
        # no register that the caller keeps and moves the stack pointer only
        # to return. The one exception: a push of a constant that a pop into
        # a register takes back a few instructions later, which loads the
        # constant in fewer bytes than a move; an empty unwind record, as an
        # entry would give such a function, says the same of those
        # instructions.
        for begin, end in self.leaf_ranges():
            pushed = 0  # constants pushed and not yet popped
            for instruction in self.instructions(begin, end):
                where = f"{instruction.mnemonic} at {instruction.address:#x}, outside the table"
                _, written = instruction.regs_access()
                self.assertFalse(instruction.group(BRANCHES[1]), where)
                self.assertFalse(self.NONVOLATILE_REGISTERS.intersection(written), where)
                operand = instruction.operands[0].type if instruction.operands else None
                if instruction.id == x86.X86_INS_PUSH and operand == x86.X86_OP_IMM:
                    pushed += 1
                elif instruction.id == x86.X86_INS_POP and operand == x86.X86_OP_REG and pushed:
                    pushed -= 1
                elif instruction.id == x86.X86_INS_RET:
                    self.assertEqual(pushed, 0, where)
                else:
                    self.assertNotIn(x86.X86_REG_RSP, written, where)
        for begin, end, unwind in self.functions:
            with self.subTest(function=hex(begin)):
                self.assertLess(begin, end)
                self.assertEqual(unwind % 4, 0)
                version_and_flags, prologue = self.image[unwind], self.image[unwind + 1]
                self.assertEqual(version_and_flags & 7, 1, "unwind information version")
                self.assertLessEqual(prologue, end - begin)
                self.instructions(begin, end)

    def test_every_function_of_the_code_has_its_unwind_entry(self):
        # The functions: the entry point, every target of a call, and every
        # code address the code takes (the exception filter, the exit path).
        # Each begins an entry of the function table or lies in the leaf
        # functions that no entry covers, and each branch inside an entry
        # stays in it or goes to the start of another or to a leaf function
        # (a tail call).
        begins = {begin: end for begin, end, _ in self.functions}
        leaves = self.leaf_ranges()
        code_start, code_end = self.pe.OPTIONAL_HEADER.BaseOfCode, self.functions[-1][1]
        self.assertIn(self.pe.OPTIONAL_HEADER.AddressOfEntryPoint, begins)
        for begin, end in self.code_ranges():
            for instruction in self.instructions(begin, end):
                targets = []
                for operand in instruction.operands:
                    if operand.type == x86.X86_OP_IMM and instruction.group(BRANCHES[0]):
                        targets.append(("jump", operand.imm))
                    elif operand.type == x86.X86_OP_IMM and instruction.group(BRANCHES[1]):
                        targets.append(("call", operand.imm))
                    elif operand.type == x86.X86_OP_MEM and operand.mem.base == x86.X86_REG_RIP:
                        target = instruction.address + instruction.size + operand.mem.disp
                        if code_start <= target < code_end:
                            targets.append(("address", target))
                for kind, target in targets:
                    where = f"{kind} at {instruction.address:#x} to {target:#x}"
                    if kind == "jump" and begin <= target < end:
                        continue
                    if any(leaf_begin <= target < leaf_end for leaf_begin, leaf_end in leaves):
                        continue
                    self.assertIn(target, begins, f"{where}: no function table entry begins there")


if __name__ == "__main__":
    unittest.main()
