"""The points at which the program checks its I/O result, as the reports of
failing runs show them."""

import pe_image
import report


def checked_report(test, trace, program, error_number):
    """Checks that a run's trace ends with one report for `error_number`,
    shown with MessageBoxA before ExitProcess, at a point just after a call;
    returns (code offset, the call's text)."""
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
    call = pe_image.instruction_ending_at(program, offset)
    test.assertIsNotNone(call, f"no instruction ends at offset {offset:X}")
    test.assertTrue(call.text.startswith("call"), f"{call.text} before offset {offset:X}")
    report.assert_report(test, shown, error_number, offset)
    return offset, call.text
