"""The run-time error report: what its 29 columns must hold."""

import re

TEMPLATE = "Runtime error     at 00000000"
NUMBER_LAST_COLUMN = 17  # columns count from 1
OFFSET_COLUMNS = range(22, 30)


def expected_columns(error_number, code_offset):
    """The report, column by column: the error number's decimal digits end
    in column 17 and go leftwards over the template; the code offset's
    upper-case hexadecimal digits end in column 29 in front of the
    template's zeros."""
    columns = list(TEMPLATE)
    for i, digit in enumerate(reversed(str(error_number))):
        columns[NUMBER_LAST_COLUMN - 1 - i] = digit
    for i, digit in enumerate(reversed(f"{code_offset:X}")):
        columns[OFFSET_COLUMNS[-1] - 1 - i] = digit
    return columns


def code_offset(text):
    """The code offset that a report shows in columns 22 to 29."""
    field = text[OFFSET_COLUMNS[0] - 1:OFFSET_COLUMNS[-1]]
    if not re.fullmatch(r"[0-9A-F]{8}", field):
        raise AssertionError(f"address field {field!r} is not eight upper-case hex digits")
    return int(field, 16)


def assert_report(test, text, error_number, offset):
    """Checks every column of a report against the error number and the code
    offset, the latter as the test has found it by other means."""
    test.assertEqual(len(text), len(TEMPLATE), f"report {text!r}")
    for column, (shown, expected) in enumerate(
            zip(text, expected_columns(error_number, offset)), start=1):
        test.assertEqual(shown, expected, f"column {column} of report {text!r}")
    return offset
