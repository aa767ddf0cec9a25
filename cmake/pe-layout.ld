/* Section layout of the Windows programs, 32-bit and 64-bit: few sections,
   so that the headers fit in one 512-byte block.
     .text   code, constant data and the import tables (read and execute;
             the loader fills the import address table itself)
     .bss    all writable data, zero-initialised, taking no room in the file
     .xdata  the 64-bit unwind information
     .pdata  the 64-bit function table, which the linker points the
             exception directory at only when it is a section of its own
     .reloc  base relocations, so that the image can be moved (dynamic base)
   The step after the link (scripts/pe_compact.py) moves .xdata, .pdata and
   .reloc into the last file block of .text, with one copy of each unwind
   record that several functions share. The 32-bit build has no unwind
   tables, so there .xdata and .pdata are empty and the linker leaves them
   out.
   The linker finds the import directory by the global symbols ".idata$2"
   to ".idata$6" when the import tables are not a section of their own. */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    /* The first byte of code, where the base of code points; the 32-bit
       run-time counts the offsets of its error report from here. */
    _verline_code_start = .;
    *(.text) *(SORT(.text$*)) *(.text.*)
    /* From here on the gaps that alignment leaves hold zeroes, not the
       no-operation instructions that a code section is padded with: the
       hint/name entries are aligned among themselves, and the step after
       the link accepts nothing but the tables and zeroes behind the import
       address tables. */
    FILL(0);
    /* The hint/name entries of the imported functions, each on an even
       address, between the code and the constants: the constants and the
       rest of the import tables behind them leave each the 258 bytes of the
       file that a reader may read at a name, so that the names never make
       the section take a block that its contents do not fill. */
    KEEP (SORT(*)(.idata$6))
    *(.rdata) *(SORT(.rdata$*)) *(.rodata) *(.rodata.*)
    . = ALIGN(4);
    ".idata$2" = ABSOLUTE(. - __image_base__);
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    /* These zeroes end the import directory. */
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    /* For the linker, ".idata$4" marks the end of the import directory. */
    ".idata$4" = ABSOLUTE(. - __image_base__);
    ".idata$5" = ABSOLUTE(. - __image_base__);
    /* The import address table, its entries in the order of the import
       library's members, which number the functions alphabetically: the
       32-bit run-time copies it from here at start-up (imported_functions.h). */
    __IAT_start__ = .;
    KEEP (SORT(*)(.idata$5))
    __IAT_end__ = .;
    /* For the linker, ".idata$6" marks the end of the import address
       table. */
    ".idata$6" = ABSOLUTE(. - __image_base__);
    KEEP (SORT(*)(.idata$7))
    /* Everything after the import address tables, the lookup tables last,
       is written anew by the step after the link: the DLL name (unless the
       constants hold it), then the lookup tables, without the import
       library's references to its own head. */
    . = ALIGN(4);
    KEEP (SORT(*)(.idata$4))
  }
  .bss BLOCK(__section_alignment__) :
  {
    *(.bss) *(SORT(.bss$*)) *(.bss.*) *(COMMON)
  }
  /* The unwind information that each .pdata entry points to. */
  .xdata BLOCK(__section_alignment__) :
  {
    *(.xdata) *(SORT(.xdata$*)) *(.xdata.*)
  }
  .pdata BLOCK(__section_alignment__) :
  {
    KEEP (*(.pdata)) KEEP (*(SORT(.pdata$*))) KEEP (*(.pdata.*))
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
  /* Initialised writable data would need a section of its own: the program
     has none, and the link fails if any appears. */
  .data BLOCK(__section_alignment__) : { *(.data) *(SORT(.data$*)) *(.data.*) }
  ASSERT(SIZEOF(.data) == 0, "initialised writable data found; the program keeps all its variables zero-initialised")
  /* The debugging information, for the symbol file (cmake/symbol-file.cmake),
     which is linked without stripping; the shipped program is linked
     stripped (-s) and has none of it. Not loaded. */
  .debug_aranges BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_aranges) }
  .debug_info BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_info) }
  .debug_abbrev BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_abbrev) }
  .debug_line BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_line) }
  .debug_frame BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_frame) }
  .debug_str BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_str) }
  .debug_loc BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_loc) }
  .debug_ranges BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_ranges) }
  .debug_line_str BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_line_str) }
  .debug_loclists BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_loclists) }
  .debug_rnglists BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_rnglists) }
  /DISCARD/ :
  {
    /* References that only pull functions from the import library
       (src/runtime/system_calls.cpp). */
    *(.verline_imports)
    *(.drectve) *(.note.GNU-stack) *(.gnu.lto_*) *(.eh_frame) *(.comment)
  }
}
