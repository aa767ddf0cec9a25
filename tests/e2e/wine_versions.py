"""The Windows versions a Wine prefix can be set to, and the line the
program writes under each."""

# What GetVersion reports for each Windows version a prefix can be set to,
# to a program that declares no compatibility with particular Windows
# releases. A 32-bit prefix offers every version from Windows 95 on; a
# 64-bit one only those that had a 64-bit edition.
VERSION_LINES_32 = {
    "win95": b"4.0\r\n",
    "win98": b"4.10\r\n",
    "winme": b"4.90\r\n",
    "nt40": b"4.0\r\n",
    "win2k": b"5.0\r\n",
    "winxp": b"5.1\r\n",
    "win2k3": b"5.2\r\n",
    "vista": b"6.0\r\n",
    "win7": b"6.1\r\n",
    "win8": b"6.2\r\n",
    "win81": b"6.2\r\n",
    "win10": b"6.2\r\n",
}
VERSION_LINES_64 = {
    "winxp64": b"5.2\r\n",
    "vista": b"6.0\r\n",
    "win7": b"6.1\r\n",
    "win8": b"6.2\r\n",
    "win81": b"6.2\r\n",
    "win10": b"6.2\r\n",
}
# The settings that make Windows 95, 98 and ME, whose GetVersion sets the
# top bit of its value.
WINDOWS_9X = ("win95", "win98", "winme")
# The setting the fixture gives each prefix; a test that changes it puts it
# back; the suites that read the line run after it (CTest DEPENDS).
PREFIX_VERSION = "win7"
PREFIX_LINE = VERSION_LINES_64[PREFIX_VERSION]
