"""The Windows versions a Wine prefix can be set to, and what the program
sees and writes under each: the rows of tests/cases/versions.json whose
"wine" column names the settings (Version under HKCU\\Software\\Wine) that
report the row's value, in a 32-bit prefix and in a 64-bit one."""

import case_tables


def settings(build_name):
    """{setting: row of versions.json} for each version that a prefix of
    the build (win32 or win64) can be set to. A 32-bit prefix offers every
    version from Windows 95 on; a 64-bit one only those that had a 64-bit
    edition."""
    return {setting: row for row in case_tables.rows("versions.json")
            for setting in row.get("wine", {}).get(build_name, [])}


def version_lines(build_name):
    """{setting: the line the program writes under it} for a build's
    prefix."""
    return {setting: case_tables.text(row["line"])
            for setting, row in settings(build_name).items()}


VERSION_LINES_32 = version_lines("win32")
VERSION_LINES_64 = version_lines("win64")
# The setting the fixture gives each prefix; a test that changes it puts it
# back; the suites that read the line run after it (CTest DEPENDS).
PREFIX_VERSION = "win7"
PREFIX_LINE = VERSION_LINES_64[PREFIX_VERSION]
