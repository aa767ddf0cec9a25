# The host build: the program's sources against the fake Windows seam.
find_package(GTest REQUIRED)
add_subdirectory(tests/unit)
add_subdirectory(fuzz)
