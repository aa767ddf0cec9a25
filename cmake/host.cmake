# The host build: the program's sources against the fake Windows seam.
find_package(GTest REQUIRED)
# The import path of every test written in Python: the modules it shares with
# the build's scripts (scripts/, such as pe_image.py, the one reader of
# program files) and with the end-to-end suite (tests/e2e).
set(VERLINE_PYTHONPATH "PYTHONPATH=${PROJECT_SOURCE_DIR}/scripts:${PROJECT_SOURCE_DIR}/tests/e2e")
# First: are the Windows builds that the tests read current?
add_subdirectory(tests/builds)
# The tables of cases that the harnesses below share.
add_subdirectory(tests/cases)
add_subdirectory(tests/unit)
# The shipped 32-bit file itself: its PE facts, and its bytes run in a CPU
# emulator against a model of the Windows calls.
add_subdirectory(tests/binary)
add_subdirectory(tests/emu)
add_subdirectory(fuzz)
# The Windows builds under real Wine.
add_subdirectory(tests/e2e)
# The release archive and the recipes in the README.
add_subdirectory(tests/release)
# The shell commands of the documentation, run as written.
add_subdirectory(tests/docs)
# The set-up scripts where one of their steps breaks.
add_subdirectory(tests/scripts)
# The tree's own checks: formatting, shell, Python and clang-tidy.
add_subdirectory(tests/lint)
