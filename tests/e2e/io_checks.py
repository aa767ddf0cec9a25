"""The points at which the program checks its I/O result, as the reports of
failing runs show them, and as the build's table of error sites gives them."""

import error_sites
import pe_image
import report


def error_site(program, check):
    """The row for a check (open, line, close or memory) of the table of
    error sites that the build wrote beside the program."""
    rows = [row for row in error_sites.read_table(program.parent / "verline.sites.tsv")
            if row["check"] == check]
    if len(rows) != 1:
        raise AssertionError(f"{len(rows)} rows for the check {check} beside {program}")
    return rows[0]


def checked_report(test, trace, program, error_number, check=None):
    """Checks that a run's trace ends with one report for `error_number`,
    shown with MessageBoxA before ExitProcess, at a point just after a call,
    and, with `check` given, at the address of the table of error sites for
    that check; returns (code offset, the call's text)."""
    calls = trace.calls
    names = trace.names()
    test.assertEqual(names.count("MessageBoxA"), 1, names)
    test.assertEqual(names[-1], "ExitProcess", names)
    test.assertEqual(calls[-1].arguments[0].dword, error_number)
    box = trace.named("MessageBoxA")[0]
    owner, text, caption, box_type = box.arguments
    test.assertEqual(owner.value, 0, "no owner window")
    test.assertEqual(caption.text, b"Error")
    test.assertEqual(box_type.dword, 0, "MB_OK")
    shown = text.text.decode("latin-1")
    offset = report.code_offset(shown)
    call = pe_image.Image(program).instruction_ending_at(offset)
    test.assertIsNotNone(call, f"no instruction ends at offset {offset:X}")
    test.assertTrue(call.text.startswith("call"), f"{call.text} before offset {offset:X}")
    report.assert_report(test, shown, error_number, offset)
    if check is not None:
        site = error_site(program, check)
        test.assertEqual(f"{offset:08X}", site["offset"],
                         f"the table's address of the check after {site['step']}")
    return offset, call.text
