"""Runs of the exception probe, a test-only main routine on the program's
run-time that raises processor exceptions, and what each must show."""

import pe_image
import report
import wine

EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094
EXCEPTION_ACCESS_VIOLATION = 0xC0000005
EXCEPTION_STACK_OVERFLOW = 0xC00000FD


def run_probe(build, mode):
    probe = build.program("exception_probe")
    folder = wine.fresh_folder("exceptions", build.name, mode)
    # +seh shows each exception as Wine dispatches it, with its address;
    # err+virtual shows why Wine gives up on one.
    return wine.run(build, probe, [mode], folder, trace=probe, channels=["+seh", "err+virtual"])


def check_exception_exit(test, build, result, exception_code, error_number):
    """The exception reached the run-time: the pending clean-up ran (the
    argument text went back to the heap), then the report showed where the
    exception arose, then the process ended with the error number. Returns
    the code offset of the exception's address."""
    probe = build.program("exception_probe")
    trace = result.trace
    test.assertEqual(result.exit_code, error_number)
    test.assertTrue(trace.exceptions, "an exception was dispatched")
    code, address = trace.exceptions[0]
    test.assertEqual(code, exception_code)

    names = trace.names()
    (heap,) = trace.named("HeapCreate")
    (allocation,) = trace.named("RtlAllocateHeap")  # HeapAlloc, as Wine forwards it
    released = [i for i, call in enumerate(trace.calls)
                if call.function == "HeapFree"
                and call.arguments[0].value == heap.result
                and call.arguments[2].value == allocation.result]
    test.assertEqual(len(released), 1, f"the argument text is released once: {names}")
    test.assertLess(released[0], names.index("MessageBoxA"), names)

    offset = address - trace.code_start(probe)
    box = trace.named("MessageBoxA")[0]
    test.assertEqual(box.arguments[0].value, 0)
    test.assertEqual(box.arguments[2].text, b"Error")
    test.assertEqual(box.arguments[3].dword, 0)
    report.assert_report(test, box.arguments[1].text.decode("latin-1"), error_number, offset)
    test.assertEqual(names[-1], "ExitProcess")
    test.assertEqual(trace.calls[-1].arguments[0].dword, error_number)
    return offset


def instruction(build, offset):
    found = pe_image.instruction_at(build.program("exception_probe"), offset)
    return found.text if found else ""
