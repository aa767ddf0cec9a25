"""The facts of the shipped 64-bit file (x64/verline.exe of the release),
read from its own bytes with pefile and its code decoded with capstone:
what kind of program it is, what it imports, that it can be moved anywhere
(every absolute address in it has its base relocation), that every function
of its code has the unwind entry by which 64-bit Windows walks the stack or
is a leaf function that needs none, and its size.

  VERLINE_X64_PROGRAM      the file (build/win64/verline.exe)
  VERLINE_ALLOWED_IMPORTS  the allow-list of imported functions
"""

import os
import pathlib
import unittest

import capstone
import capstone.x86 as x86
import pefile

PROGRAM = pathlib.Path(os.environ["VERLINE_X64_PROGRAM"])
ALLOWED_IMPORTS = pathlib.Path(os.environ["VERLINE_ALLOWED_IMPORTS"])

# The most the 64-bit file may take: the 512-byte headers and six 512-byte
# blocks of its one section. The check of the file name against the Unicode
# command line took the section from 2,124 bytes past the fifth block, to
# 2,652; the error path's check of whether anyone can see the report (four
# functions looked up by name and two checks) took it to 2,964 of six
# blocks' 3,072. The import lookup table, which readers that take the names
# from it alone need (16 entries of 8 bytes: 128), and the count's question
# to the Unicode command line took it to 3,188, into a seventh block. One
# copy of each shared unwind record, no function table entry for a leaf
# function, the DLL name taken from the constants, the small code model,
# the code's start taken from its symbol and one copy of the file name's
# copy brought it back to 3,056.
SIZE_BUDGET = 3584

MACHINE_AMD64 = pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]
SUBSYSTEM_WINDOWS_GUI = pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]
DIRECTORY = pefile.DIRECTORY_ENTRY
RELOCATION_ABSOLUTE = pefile.RELOCATION_TYPE["IMAGE_REL_BASED_ABSOLUTE"]  # padding
RELOCATION_DIR64 = pefile.RELOCATION_TYPE["IMAGE_REL_BASED_DIR64"]
RELOCATION_BLOCK_HEADER = 8  # the page's RVA and the block's size
# The registers that a function must leave as it found them (the x64 calling
# convention), besides the stack pointer.
NONVOLATILE_REGISTERS = {x86.X86_REG_RBX, x86.X86_REG_RBP, x86.X86_REG_RDI, x86.X86_REG_RSI,
                         x86.X86_REG_R12, x86.X86_REG_R13, x86.X86_REG_R14, x86.X86_REG_R15,
                         *(getattr(x86, f"X86_REG_XMM{i}") for i in range(6, 16))}
SECTION = pefile.SECTION_CHARACTERISTICS
SECTION_EXECUTE = SECTION["IMAGE_SCN_MEM_EXECUTE"]
SECTION_WRITE = SECTION["IMAGE_SCN_MEM_WRITE"]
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
# A reader may read a fixed length at each import name and drop the names it
# cannot read whole: ClamAV reads the two-byte hint and 256 bytes of name.
NAME_ROOM = 2 + 256
# The directories the program has: imports, the function table, base
# relocations and the import address table. A signature would add the
# security directory, which the release's signing adds to a copy only.
DIRECTORIES = {DIRECTORY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
               DIRECTORY["IMAGE_DIRECTORY_ENTRY_EXCEPTION"],
               DIRECTORY["IMAGE_DIRECTORY_ENTRY_BASERELOC"],
               DIRECTORY["IMAGE_DIRECTORY_ENTRY_IAT"]}
BRANCHES = (capstone.CS_GRP_JUMP, capstone.CS_GRP_CALL)


def allowed_imports():
    """{(DLL in lower case, function)} from the allow-list: one a line, the
    DLL, the function and why; # starts a comment."""
    allowed = set()
    for line in ALLOWED_IMPORTS.read_text().splitlines():
        if line.strip() and not line.startswith("#"):
            dll, function, _ = line.split(None, 2)
            allowed.add((dll.lower(), function))
    return allowed


class ShippedFileX64Test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = PROGRAM.read_bytes()
        cls.pe = pefile.PE(data=cls.data)
        cls.image = cls.pe.get_memory_mapped_image()
        cls.base = cls.pe.OPTIONAL_HEADER.ImageBase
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

    def in_image(self, address):
        return self.base <= address < self.base + self.pe.OPTIONAL_HEADER.SizeOfImage

    def relocated(self):
        """The RVAs of the 64-bit values that the base relocations fix."""
        fixed = []
        for block in getattr(self.pe, "DIRECTORY_ENTRY_BASERELOC", []):
            for entry in block.entries:
                self.assertIn(entry.type, (RELOCATION_DIR64, RELOCATION_ABSOLUTE),
                              f"relocation of type {entry.type} at {entry.rva:#x}")
                if entry.type == RELOCATION_DIR64:
                    fixed.append(entry.rva)
        return fixed

    def test_is_a_64_bit_windowed_program_for_xp_x64_and_later(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine, MACHINE_AMD64)
        self.assertTrue(self.pe.PE_TYPE == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS)
        header = self.pe.OPTIONAL_HEADER
        self.assertEqual(header.Subsystem, SUBSYSTEM_WINDOWS_GUI)
        self.assertEqual((header.MajorSubsystemVersion, header.MinorSubsystemVersion), (5, 2))
        self.assertEqual((header.MajorOperatingSystemVersion,
                          header.MinorOperatingSystemVersion), (5, 2))

    def test_fits_its_size_budget(self):
        self.assertLessEqual(len(self.data), SIZE_BUDGET)

    def test_carries_the_checksum_of_its_own_bytes(self):
        self.assertNotEqual(self.pe.OPTIONAL_HEADER.CheckSum, 0)
        self.assertEqual(self.pe.OPTIONAL_HEADER.CheckSum, self.pe.generate_checksum())

    def test_has_no_time_stamp_no_resources_and_no_other_directories(self):
        self.assertEqual(self.pe.FILE_HEADER.TimeDateStamp, 0)
        for index, directory in enumerate(self.pe.OPTIONAL_HEADER.DATA_DIRECTORY):
            with self.subTest(directory=directory.name):
                if index in DIRECTORIES:
                    self.assertGreater(directory.Size, 0)
                else:
                    self.assertEqual((directory.VirtualAddress, directory.Size), (0, 0))
        self.assertNotIn(b".rsrc", [s.Name.rstrip(b"\0") for s in self.pe.sections])

    def test_is_nx_compatible_and_can_be_loaded_anywhere(self):
        header = self.pe.OPTIONAL_HEADER
        self.assertTrue(header.IMAGE_DLLCHARACTERISTICS_NX_COMPAT)
        self.assertTrue(header.IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE)
        self.assertTrue(header.IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA)
        self.assertFalse(self.pe.FILE_HEADER.IMAGE_FILE_RELOCS_STRIPPED)
        self.assertEqual(self.base % 0x10000, 0)
        for section in self.pe.sections:
            self.assertFalse(section.Characteristics & SECTION_EXECUTE and
                             section.Characteristics & SECTION_WRITE,
                             f"section {section.Name} is both writable and executable")

    def test_imports_only_the_allowed_functions_of_kernel32(self):
        allowed = allowed_imports()
        entries = self.pe.DIRECTORY_ENTRY_IMPORT
        self.assertEqual([e.dll.lower() for e in entries], [b"kernel32.dll"])
        names = [i.name.decode("ascii") for i in entries[0].imports if i.name]
        self.assertEqual(len(names), len(entries[0].imports), "imported by ordinal")
        self.assertEqual(len(names), len(set(names)), "imported twice")
        self.assertTrue(names)
        for name in names:
            self.assertIn(("kernel32.dll", name), allowed)
        self.assertEqual(entries[0].struct.TimeDateStamp, 0, "bound imports")

    def test_is_terminal_server_aware(self):
        # Else Terminal Services apply their compatibility redirections of
        # the Windows folder and the registry to it.
        self.assertTrue(self.pe.OPTIONAL_HEADER.IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE)

    def test_gives_each_section_exactly_its_access(self):
        self.assertEqual([(s.Name.rstrip(b"\0"), s.Characteristics) for s in self.pe.sections],
                         SECTION_ACCESS)

    def test_keeps_a_lookup_table_equal_to_its_address_table(self):
        # Readers that take the names from the lookup tables alone see every
        # import; the table is one of its own, apart from the address table.
        iat = DIRECTORY["IMAGE_DIRECTORY_ENTRY_IAT"]
        address_table = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[iat]
        for entry in self.pe.DIRECTORY_ENTRY_IMPORT:
            lookup, first = entry.struct.OriginalFirstThunk, entry.struct.FirstThunk
            self.assertNotEqual(lookup, 0, "no lookup table")
            self.assertFalse(address_table.VirtualAddress <= lookup
                             < address_table.VirtualAddress + address_table.Size)
            for index in range(len(entry.imports) + 1):  # the closing zero too
                self.assertEqual(self.pe.get_qword_at_rva(lookup + 8 * index),
                                 self.pe.get_qword_at_rva(first + 8 * index), f"entry {index}")

    def test_leaves_room_for_a_fixed_length_read_behind_each_import_name(self):
        entries = self.pe.DIRECTORY_ENTRY_IMPORT
        names = [entry.struct.Name for entry in entries]
        names += [i.hint_name_table_rva for entry in entries for i in entry.imports]
        self.assertEqual(len(names), 16)
        for rva in names:
            with self.subTest(rva=hex(rva)):
                self.assertLessEqual(self.pe.get_offset_from_rva(rva) + NAME_ROOM, len(self.data))

    def test_keeps_a_relocation_directory_of_whole_blocks(self):
        # The code reaches everything relative to the instruction pointer, so
        # there may be nothing to fix; the directory stays, with at least one
        # block, so that every loader finds the image movable.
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

    def test_every_relocation_fixes_an_address_in_the_image(self):
        fixed = self.relocated()
        for rva in fixed:
            with self.subTest(rva=hex(rva)):
                self.assertLessEqual(rva + 8, len(self.image))
                self.assertTrue(self.in_image(self.pe.get_qword_at_rva(rva)))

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
                self.assertFalse(NONVOLATILE_REGISTERS.intersection(written), where)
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

    def test_follows_the_loaders_rules_for_its_layout(self):
        header = self.pe.OPTIONAL_HEADER
        self.assertEqual(header.FileAlignment, 512)
        self.assertEqual(header.SectionAlignment, 4096)
        self.assertEqual(header.SizeOfHeaders % header.FileAlignment, 0)
        self.assertEqual(self.pe.FILE_HEADER.NumberOfSections, len(self.pe.sections))
        table_end = self.pe.sections[-1].get_file_offset() + 40
        self.assertGreaterEqual(header.SizeOfHeaders, table_end)
        following = header.SizeOfHeaders + header.SectionAlignment - 1
        following -= following % header.SectionAlignment
        for section in self.pe.sections:
            with self.subTest(section=section.Name):
                self.assertEqual(section.VirtualAddress, following, "no gap between sections")
                if section.SizeOfRawData:
                    self.assertEqual(section.PointerToRawData % header.FileAlignment, 0)
                    self.assertLessEqual(section.PointerToRawData + section.SizeOfRawData,
                                         len(self.data))
                size = max(section.Misc_VirtualSize, 1) + header.SectionAlignment - 1
                following = section.VirtualAddress + size - size % header.SectionAlignment
        self.assertEqual(header.SizeOfImage, following)
        for directory in header.DATA_DIRECTORY:
            self.assertLessEqual(directory.VirtualAddress + directory.Size, header.SizeOfImage)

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
        entry_point = self.pe.OPTIONAL_HEADER.AddressOfEntryPoint
        self.assertIn(entry_point, begins)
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
