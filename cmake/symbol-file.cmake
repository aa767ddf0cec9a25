# The symbol file of a program on the run-time, and the table of the places
# where the run-time detects its own errors in it.
#
#   PROGRAM.dbg        the program's sources linked again with the same
#                      options, but unstripped and with their debugging
#                      information: its code is the program's own, byte for
#                      byte, and addr2line, nm and objdump read function names
#                      and source lines from it
#   PROGRAM.sites.tsv  the code offset of each error check, as the report's
#                      address field shows it (scripts/error_sites.py)
#
# Both lie beside the program. scripts/resolve_address.py turns a report's
# address into its function and source line with the symbol file.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(verline_symbol_file program)
  set(symbols ${program}_symbols)
  get_target_property(sources ${program} SOURCES)
  add_executable(${symbols} ${sources})
  target_link_libraries(${symbols} PRIVATE verline_runtime)
  # The link-time code generation writes the debugging information, so it
  # needs the options too.
  target_link_options(${symbols} PRIVATE ${VERLINE_DEBUG_OPTIONS})
  set_target_properties(${symbols} PROPERTIES OUTPUT_NAME ${program} SUFFIX ".dbg")
  # Linked anew with the program when the layout or the link's options
  # change, or its code would lie elsewhere.
  set_property(TARGET ${symbols} APPEND PROPERTY LINK_DEPENDS ${VERLINE_LINK_INPUTS}
               ${PROJECT_SOURCE_DIR}/cmake/symbol-file.cmake)
  verline_record_inputs(${symbols})

  set(sites ${CMAKE_CURRENT_BINARY_DIR}/${program}.sites.tsv)
  add_custom_command(OUTPUT ${sites}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/error_sites.py
            --program $<TARGET_FILE:${program}> --symbols $<TARGET_FILE:${symbols}>
            --output ${sites}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/build_inputs.py record
            ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${sites}
    DEPENDS ${program} ${symbols} ${PROJECT_SOURCE_DIR}/scripts/error_sites.py
            ${PROJECT_SOURCE_DIR}/scripts/pe_image.py ${PROJECT_SOURCE_DIR}/cmake/symbol-file.cmake
    VERBATIM)
  add_custom_target(${program}_sites ALL DEPENDS ${sites})
endfunction()
