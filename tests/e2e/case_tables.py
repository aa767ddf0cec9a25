"""The tables of cases in tests/cases/, which every harness reads, as the
end-to-end suite reads them; tests/cases/README.md says how a row reads."""

import json

from suite_folders import SOURCE_DIR

TABLES = SOURCE_DIR / "tests" / "cases"


def fields_once(pairs):
    """An object of a table, refused where a field is given twice: the JSON
    reader would keep one of the two values without a word."""
    fields = {}
    for key, value in pairs:
        if key in fields:
            raise ValueError(f"the field {key!r} is given twice in one object")
        fields[key] = value
    return fields


def all_rows(table):
    """Every row of a table, such as "versions.json"."""
    path = TABLES / table
    try:
        return json.loads(path.read_text(encoding="utf-8"), object_pairs_hook=fields_once)["rows"]
    except ValueError as error:
        raise ValueError(f"{path}: {error}") from None


def rows(table):
    """The rows of a table that this harness runs: each that is not said to
    be beyond it."""
    return [row for row in all_rows(table) if "e2e" not in row.get("not_in", {})]


def units(value):
    """A text of the table as the characters it stands for: a string, or a
    list of parts, each a string or [string, times]."""
    if isinstance(value, str):
        return value
    return "".join(units(part) if isinstance(part, str) else units(part[0]) * part[1]
                   for part in value)


def text(value):
    """A byte string of the table: each character U+0001 to U+00FF is the
    byte of its number."""
    return units(value).encode("latin-1")


def number(value):
    """A number of the table: a bit pattern is a string in hexadecimal."""
    return int(value, 16) if isinstance(value, str) else value
