"""Runs of the exception probe, a test-only main routine on the program's
run-time that raises processor exceptions, and what each must show."""

import pe_image
import report
import suite_folders
import wine_runs

EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094
EXCEPTION_ACCESS_VIOLATION = 0xC0000005
EXCEPTION_STACK_OVERFLOW = 0xC00000FD

# The error number that the run-time gives each exception code; any other
# code gives 217.
ERROR_NUMBERS = {
    0xC000008C: 201,  # array bounds exceeded
    0xC000008D: 206,  # floating-point denormal operand
    0xC000008E: 200,  # floating-point divide by zero
    0xC000008F: 207,  # floating-point inexact result
    0xC0000090: 207,  # floating-point invalid operation
    0xC0000091: 205,  # floating-point overflow
    0xC0000092: 207,  # floating-point stack check
    0xC0000093: 206,  # floating-point underflow
    EXCEPTION_INT_DIVIDE_BY_ZERO: 200,
    0xC0000095: 215,  # integer overflow
    0xC0000096: 218,  # privileged instruction
    EXCEPTION_ACCESS_VIOLATION: 216,
    EXCEPTION_STACK_OVERFLOW: 202,
}
OTHER_EXCEPTION = 217


def error_number(exception_code):
    return ERROR_NUMBERS.get(exception_code, OTHER_EXCEPTION)


def run_probe(build, mode):
    probe = build.program("exception_probe")
    folder = suite_folders.fresh_folder("exceptions", build.name, mode)
    # +seh shows each exception as Wine dispatches it, with its address;
    # err+virtual shows why Wine gives up on one.
    return wine_runs.run(build, probe, [mode], folder, trace=probe,
                         channels=["+seh", "err+virtual"])


def dispatched(test, build, result, expected_code):
    """The code and address of the exception that Wine dispatched on the
    probe's thread, from its +seh trace, which does not depend on the
    run-time. Where Wine runs natively that code must be `expected_code`.

    Through qemu-user, Wine may dispatch another code for the same fault:
    qemu leaves the trap number of the signal context unset, and Wine then
    takes an integer division for a floating-point fault (C0000090) and a page
    fault for an illegal instruction (C000001D); a fault on the stack's guard
    page still comes out as the stack overflow, since Wine finds the guard
    page as it sets up the dispatch. The run-time must handle whatever was
    dispatched, so the caller checks it against that code; the output says
    where it differs."""
    test.assertTrue(result.trace.exceptions, "an exception was dispatched")
    code, address = result.trace.exceptions[0]
    if code != expected_code:
        test.assertTrue(build.emulated, f"Wine dispatched {code:08X}, not {expected_code:08X}")
        print(f"{build.name} through qemu-user: Wine dispatched {code:08X} for this fault, not "
              f"{expected_code:08X}; the run-time is held to error {error_number(code)} "
              f"for {code:08X}")
    return code, address


def check_exception_exit(test, build, result, exception_code):
    """The exception reached the run-time: the pending clean-up ran (the
    argument text went back to the heap), then the report showed where the
    exception arose, then the process ended with the error number of the
    code that Wine dispatched (`exception_code`, where Wine runs natively).
    Returns the code offset of the exception's address."""
    probe = build.program("exception_probe")
    trace = result.trace
    code, address = dispatched(test, build, result, exception_code)
    number = error_number(code)
    test.assertEqual(result.exit_code, number, str(result))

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
    report.assert_report(test, box.arguments[1].text.decode("latin-1"), number, offset)
    test.assertEqual(names[-1], "ExitProcess")
    test.assertEqual(trace.calls[-1].arguments[0].dword, number)
    return offset


def instruction(build, offset):
    found = pe_image.Image(build.program("exception_probe")).instruction_at(offset)
    return found.text if found else ""
