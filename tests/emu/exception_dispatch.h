// Processor exceptions as Windows hands them to a program's unhandled-
// exception filter: the i386 EXCEPTION_RECORD, CONTEXT and
// EXCEPTION_POINTERS in emulated memory, and the registers a filter leaves
// in the CONTEXT for the program to resume with.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "cpu.h"

namespace emu {

constexpr uint32_t kAccessViolation = 0xC0000005;
constexpr uint32_t kIllegalInstruction = 0xC000001D;
constexpr uint32_t kArrayBoundsExceeded = 0xC000008C;
constexpr uint32_t kIntegerDivideByZero = 0xC0000094;
constexpr uint32_t kIntegerOverflow = 0xC0000095;
constexpr uint32_t kPrivilegedInstruction = 0xC0000096;
constexpr uint32_t kStackOverflow = 0xC00000FD;
constexpr uint32_t kBreakpoint = 0x80000003;
constexpr uint32_t kSingleStep = 0x80000004;

constexpr int32_t kContinueExecution = -1;

// An exception as it arose: its code, its address, the record's parameters
// (for an access violation: 0 read, 1 write or 8 execute, and the address
// touched) and the registers at that moment.
struct Fault {
    uint32_t code = 0;
    uint32_t address = 0;
    std::vector<uint32_t> information;
    Registers registers{};
};

// Where the filter call lies on the stack.
struct FilterFrame {
    uint32_t esp = 0;               // at the filter's entry: the return address
    uint32_t context = 0;           // the CONTEXT the filter may change
    uint32_t esp_after_return = 0;  // once a stdcall filter has popped its argument
};

// Puts the record, the context and the pointers to them below the fault's
// stack pointer, then the filter's one argument and `return_address`.
FilterFrame push_filter_call(Cpu& cpu, const Fault& fault, uint32_t return_address);

// The registers that a CONTEXT in emulated memory holds.
Registers context_registers(const Cpu& cpu, uint32_t context);

// The exception code Windows gives a processor interrupt raised by the
// instruction at `eip`; nothing for the floating-point and SIMD faults,
// whose codes depend on status bits this harness does not read.
std::optional<uint32_t> exception_code_for_interrupt(const Cpu& cpu, uint32_t interrupt,
                                                     uint32_t eip);

}  // namespace emu
