# The Windows builds: no C run-time, no start-up files, no default libraries.
# The only DLL imported is kernel32; user32 is loaded on the error path.

add_library(verline_runtime STATIC ${VERLINE_RUNTIME_SOURCES} src/runtime/memory_ops.cpp)
target_include_directories(verline_runtime PUBLIC ${PROJECT_SOURCE_DIR}/src)
# Calls the compiler makes on its own, late in code generation, must find
# these routines as ordinary code rather than as link-time-optimised IR.
set_source_files_properties(src/runtime/memory_ops.cpp PROPERTIES COMPILE_OPTIONS -fno-lto)
target_compile_options(verline_runtime PUBLIC
    -ffreestanding -fno-builtin -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-stack-protector -fno-stack-check -fno-ident -ffunction-sections
    -fno-tree-loop-distribute-patterns -flto -fomit-frame-pointer -falign-functions=1 -falign-jumps=1 -falign-loops=1 -falign-labels=1
    -Wall -Wextra)
# Debugging information, for the symbol file (cmake/symbol-file.cmake), with
# the folders of the sources and of the build left out of its file names so
# that any copy of the sources gives the same. The programs themselves are
# linked stripped: their bytes are those of a build without it.
set(VERLINE_DEBUG_OPTIONS -gdwarf-4 -fdebug-prefix-map=${PROJECT_SOURCE_DIR}/=
    -fdebug-prefix-map=${CMAKE_BINARY_DIR}=)
target_compile_options(verline_runtime PUBLIC ${VERLINE_DEBUG_OPTIONS})
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  # The 32-bit program relies on the system's frame-based exception handling
  # and needs no unwind tables; the 64-bit build keeps them, as x64
  # exception dispatch walks the stack by them.
  # Windows 95 runs on an 80386: no instruction newer than that (no CMOV,
  # for one) may appear in the program.
  target_compile_options(verline_runtime PUBLIC -march=i386 -mtune=generic)
  target_link_options(verline_runtime PUBLIC -march=i386 -mtune=generic)
  target_compile_options(verline_runtime PUBLIC -fno-asynchronous-unwind-tables -fno-unwind-tables
      -mno-accumulate-outgoing-args -mno-stack-arg-probe -mpreferred-stack-boundary=2)
  set(VERLINE_SUBSYSTEM_VERSION 4.0)
else()
  # 64-bit Windows wants 5.2 at least (XP x64 and Server 2003). The image
  # lies above 4 GiB and keeps no pointer in 32 bits, so the system may place
  # it anywhere in the 64-bit address space.
  set(VERLINE_SUBSYSTEM_VERSION 5.2)
  # The small code model: the image is far smaller than 2 GiB, so the code
  # reaches every symbol of its own relative to the instruction pointer.
  # The default model for this target reaches symbols it cannot see defined
  # through a pointer in the constants that the loader must relocate
  # (8 bytes, and the relocation's 12); the program has no such symbol, as it
  # takes no data from a DLL. The link gets it too, as it generates the code.
  target_compile_options(verline_runtime PUBLIC -mcmodel=small)
  target_link_options(verline_runtime PUBLIC -mcmodel=small)
  target_link_options(verline_runtime PUBLIC -Wl,--high-entropy-va)
endif()
string(REPLACE "." ";" VERLINE_SUBSYSTEM_PARTS ${VERLINE_SUBSYSTEM_VERSION})
list(GET VERLINE_SUBSYSTEM_PARTS 0 VERLINE_SUBSYSTEM_MAJOR)
list(GET VERLINE_SUBSYSTEM_PARTS 1 VERLINE_SUBSYSTEM_MINOR)

target_link_options(verline_runtime PUBLIC
    -nostdlib -nostartfiles -mwindows -flto -Oz
    -Wl,-e,${VERLINE_ENTRY_SYMBOL}
    -Wl,--gc-sections
    -Wl,--nxcompat -Wl,--dynamicbase -Wl,--tsaware -Wl,--enable-reloc-section
    -Wl,--no-insert-timestamp -Wl,--build-id=none
    -Wl,--major-subsystem-version,${VERLINE_SUBSYSTEM_MAJOR}
    -Wl,--minor-subsystem-version,${VERLINE_SUBSYSTEM_MINOR}
    -Wl,--major-os-version,${VERLINE_SUBSYSTEM_MAJOR}
    -Wl,--minor-os-version,${VERLINE_SUBSYSTEM_MINOR}
    -Wl,--disable-runtime-pseudo-reloc
    -Wl,-T,${PROJECT_SOURCE_DIR}/cmake/pe-layout.ld)
target_link_libraries(verline_runtime PUBLIC kernel32)

# Debian's own Python, which python3-pefile is for (another python3 may come
# first on PATH): the layout step and the table of error sites
# (symbol-file.cmake) read the program with it (scripts/pe_image.py).
set(Python3_EXECUTABLE /usr/bin/python3)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# What a link of a program on the run-time is made from besides its objects:
# the layout script, and the files that set its options (this one and the
# toolchain's). A change of any of them links the program again.
set(VERLINE_LINK_INPUTS ${PROJECT_SOURCE_DIR}/cmake/pe-layout.ld
    ${PROJECT_SOURCE_DIR}/cmake/windows-program.cmake ${CMAKE_TOOLCHAIN_FILE})

# Once a target is made, the SHA-256 of each file of the sources it was made
# from, as the build's rules name them, beside it (NAME.exe.inputs): the
# test builds.current compares them with the sources (scripts/build_inputs.py).
function(verline_record_inputs target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/build_inputs.py record
            ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

# A program on this run-time: its main routine plus the run-time.
function(verline_windows_program name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE verline_runtime)
  target_link_options(${name} PRIVATE -s)
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${name} SUFFIX ".exe")
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${VERLINE_LINK_INPUTS})
  verline_record_inputs(${name})
endfunction()

verline_windows_program(verline ${VERLINE_PROGRAM_SOURCES})

# After the link of a program on this run-time: what follows the import
# address tables written anew, with nothing but the lookup tables; the
# relocation table (and the 64-bit function table) in the code section's
# last file block rather than in blocks of their own; then the headers' size
# fields and the checksum. The linker's own output stays beside the program as
# NAME.linked.exe, for the tests of the layout step (tests/binary). The step
# and the module it reads programs with are inputs of the link, so that a
# change of either makes the program again.
function(verline_compact_after_link name)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS
               ${PROJECT_SOURCE_DIR}/scripts/pe_compact.py ${PROJECT_SOURCE_DIR}/scripts/pe_image.py)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${name}>
            $<TARGET_FILE_DIR:${name}>/${name}.linked.exe
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/pe_compact.py
            $<TARGET_FILE:${name}>
    VERBATIM)
endfunction()

verline_compact_after_link(verline)
# The linker's map beside the program: where code ends and constants
# begin, for bench/section_budget.py. It changes nothing in the program.
target_link_options(verline PRIVATE -Wl,-Map,$<TARGET_FILE_DIR:verline>/verline.map)

include(cmake/symbol-file.cmake)
verline_symbol_file(verline)
