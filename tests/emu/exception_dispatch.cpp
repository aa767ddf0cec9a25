/*
 * Builds, in emulated memory, what a program's unhandled-exception filter receives for a processor
 * fault, and reads back what the filter leaves. push_filter_call lays out a CONTEXT, an
 * EXCEPTION_RECORD and the two-pointer EXCEPTION_POINTERS below the faulting stack pointer, then
 * the filter's argument and return address, and returns where each lies. context_registers later
 * reads the registers back from that same CONTEXT address. exception_code_for_interrupt maps a
 * processor vector to a Windows exception code, using is_privileged to split general-protection
 * faults.
 */
#include "exception_dispatch.h"

#include "address_space.h"

namespace emu {

namespace {

namespace as = address_space;

// The i386 CONTEXT.
constexpr uint32_t kContextSize = 0x2CC;
constexpr uint32_t kContextFull = 0x00010007;  // control, integer and segment registers
constexpr uint32_t kContextFlags = 0x00;
constexpr uint32_t kContextSegGs = 0x8C;
constexpr uint32_t kContextSegFs = 0x90;
constexpr uint32_t kContextSegEs = 0x94;
constexpr uint32_t kContextSegDs = 0x98;
constexpr uint32_t kContextEdi = 0x9C;
constexpr uint32_t kContextEsi = 0xA0;
constexpr uint32_t kContextEbx = 0xA4;
constexpr uint32_t kContextEdx = 0xA8;
constexpr uint32_t kContextEcx = 0xAC;
constexpr uint32_t kContextEax = 0xB0;
constexpr uint32_t kContextEbp = 0xB4;
constexpr uint32_t kContextEip = 0xB8;
constexpr uint32_t kContextSegCs = 0xBC;
constexpr uint32_t kContextEFlags = 0xC0;
constexpr uint32_t kContextEsp = 0xC4;
constexpr uint32_t kContextSegSs = 0xC8;

// The 32-bit EXCEPTION_RECORD.
constexpr uint32_t kRecordSize = 0x50;
constexpr uint32_t kRecordCode = 0x00;
constexpr uint32_t kRecordFlags = 0x04;
constexpr uint32_t kRecordNested = 0x08;
constexpr uint32_t kRecordAddress = 0x0C;
constexpr uint32_t kRecordParameterCount = 0x10;
constexpr uint32_t kRecordParameters = 0x14;
constexpr uint32_t kRecordMaximumParameters = 15;

// Instructions that only the system may execute (after any prefixes).
bool is_privileged(const Cpu& cpu, uint32_t eip) {
    std::vector<uint8_t> bytes = cpu.read(eip, 4);
    size_t i = 0;
    while (i < 3 && (bytes[i] == 0x66 || bytes[i] == 0xF2 || bytes[i] == 0xF3)) ++i;
    uint8_t op = bytes[i];
    if (op == 0xF4 || op == 0xFA || op == 0xFB) return true;                    // hlt cli sti
    if ((op >= 0xE4 && op <= 0xE7) || (op >= 0xEC && op <= 0xEF)) return true;  // in out
    if (op >= 0x6C && op <= 0x6F) return true;                                  // ins outs
    if (op != 0x0F) return false;
    uint8_t op2 = bytes[i + 1];
    if (op2 == 0x01) {  // lgdt lidt lmsw invlpg, but not sgdt sidt smsw
        // This is the ModRM reg field: /2 lgdt, /3 lidt, /6 lmsw and /7 invlpg are refused, while
        // /0 sgdt, /1 sidt and /4 smsw are allowed to user code. For example, ModRM 0x10 gives reg
        // 2, which is lgdt.
        uint8_t reg = (bytes[i + 2] >> 3) & 7;
        return reg == 2 || reg == 3 || reg == 6 || reg == 7;
    }
    // clts invd wbinvd, moves to and from control and debug registers, wrmsr rdmsr
    return op2 == 0x06 || op2 == 0x08 || op2 == 0x09 || (op2 >= 0x20 && op2 <= 0x23) ||
           op2 == 0x30 || op2 == 0x32;
}

}  // namespace

FilterFrame push_filter_call(Cpu& cpu, const Fault& fault, uint32_t return_address) {
    const Registers& r = fault.registers;
    FilterFrame frame;
    // The CONTEXT sits below the faulting stack, rounded down to 16 bytes. For esp 0x0012FF80,
    // 0x0012FF80 - 0x2CC = 0x0012FCB4 becomes 0x0012FCB0. The record is then at 0x0012FC60, the
    // pointers at 0x0012FC58 and frame.esp at 0x0012FC50.
    frame.context = (r.esp - kContextSize) & ~15u;
    uint32_t record = frame.context - kRecordSize;
    // These eight bytes are the EXCEPTION_POINTERS: the record's address, then the context's.
    uint32_t pointers = record - 8;

    // Zeroing first leaves every field not written below, such as the floating-point area, at
    // zero.
    cpu.write(frame.context, std::string(kContextSize, '\0'));
    cpu.write32(frame.context + kContextFlags, kContextFull);
    cpu.write32(frame.context + kContextSegGs, 0);
    cpu.write32(frame.context + kContextSegFs, as::kTebSegment);
    cpu.write32(frame.context + kContextSegEs, as::kUserData);
    cpu.write32(frame.context + kContextSegDs, as::kUserData);
    cpu.write32(frame.context + kContextEdi, r.edi);
    cpu.write32(frame.context + kContextEsi, r.esi);
    cpu.write32(frame.context + kContextEbx, r.ebx);
    cpu.write32(frame.context + kContextEdx, r.edx);
    cpu.write32(frame.context + kContextEcx, r.ecx);
    cpu.write32(frame.context + kContextEax, r.eax);
    cpu.write32(frame.context + kContextEbp, r.ebp);
    // Eip is the fault's address, so a filter that leaves it unchanged gives back the faulting
    // instruction through context_registers.
    cpu.write32(frame.context + kContextEip, fault.address);
    cpu.write32(frame.context + kContextSegCs, as::kUserCode);
    cpu.write32(frame.context + kContextEFlags, r.eflags);
    cpu.write32(frame.context + kContextEsp, r.esp);
    cpu.write32(frame.context + kContextSegSs, as::kUserData);

    cpu.write(record, std::string(kRecordSize, '\0'));
    cpu.write32(record + kRecordCode, fault.code);
    cpu.write32(record + kRecordFlags, 0);
    cpu.write32(record + kRecordNested, 0);
    cpu.write32(record + kRecordAddress, fault.address);
    uint32_t count = static_cast<uint32_t>(fault.information.size());
    // The record holds 15 parameters, since 0x14 + 15 * 4 = 0x50. Any further information is
    // dropped.
    if (count > kRecordMaximumParameters) count = kRecordMaximumParameters;
    cpu.write32(record + kRecordParameterCount, count);
    for (uint32_t i = 0; i < count; ++i)
        cpu.write32(record + kRecordParameters + 4 * i, fault.information[i]);

    cpu.write32(pointers, record);
    cpu.write32(pointers + 4, frame.context);

    // At frame.esp lies the return address and above it the pointer argument. A stdcall filter's
    // ret 4 leaves esp at frame.esp + 8.
    frame.esp = pointers - 8;
    cpu.write32(frame.esp + 4, pointers);  // the filter's argument
    cpu.write32(frame.esp, return_address);
    frame.esp_after_return = frame.esp + 8;
    return frame;
}

// Only the general registers, eip, eflags and esp are read; the CONTEXT's segment selectors are
// not.
Registers context_registers(const Cpu& cpu, uint32_t context) {
    Registers r{};
    r.edi = cpu.read32(context + kContextEdi);
    r.esi = cpu.read32(context + kContextEsi);
    r.ebx = cpu.read32(context + kContextEbx);
    r.edx = cpu.read32(context + kContextEdx);
    r.ecx = cpu.read32(context + kContextEcx);
    r.eax = cpu.read32(context + kContextEax);
    r.ebp = cpu.read32(context + kContextEbp);
    r.eip = cpu.read32(context + kContextEip);
    r.eflags = cpu.read32(context + kContextEFlags);
    r.esp = cpu.read32(context + kContextEsp);
    return r;
}

std::optional<uint32_t> exception_code_for_interrupt(const Cpu& cpu, uint32_t interrupt,
                                                     uint32_t eip) {
    // These are processor vectors: 0 divide error, 1 debug, 3 breakpoint, 4 into, 5 bound, 6
    // invalid opcode and 13 general protection.
    switch (interrupt) {
        case 0:
            return kIntegerDivideByZero;
        case 1:
            return kSingleStep;
        case 3:
            return kBreakpoint;
        case 4:
            return kIntegerOverflow;
        case 5:
            return kArrayBoundsExceeded;
        case 6:
            return kIllegalInstruction;
        case 13:
            return is_privileged(cpu, eip) ? kPrivilegedInstruction : kAccessViolation;
        // Any other interrupt, such as int n, is refused to a user program.
        default:
            return kAccessViolation;
    }
}

}  // namespace emu
