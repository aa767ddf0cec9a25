// The program must run on the 80386 that Windows 95 asks for: every
// instruction it executes, on its normal path and on its failure paths, is
// one that processor has.
#include <gtest/gtest.h>

#include <ios>
#include <set>
#include <tuple>

#include "emu_support.h"
#include "exception_dispatch.h"

namespace {

bool is_prefix(uint8_t byte) {
    switch (byte) {
        case 0x26:
        case 0x2E:
        case 0x36:
        case 0x3E:
        case 0x64:
        case 0x65:  // segments
        case 0x66:
        case 0x67:
        case 0xF0:
        case 0xF2:
        case 0xF3:  // sizes, lock, repeats
            return true;
        default:
            return false;
    }
}

// The second bytes of the 0F opcodes that the 80386 has: system
// instructions, moves to and from control, debug and test registers, near
// jumps, setcc, push and pop of fs and gs, the bit tests and scans, shld,
// shrd, imul, lss, lfs, lgs, movzx and movsx. Later processors added the
// rest: bswap, xadd, cmpxchg, cpuid, rdtsc, cmov and all of MMX and SSE.
bool is_80386_two_byte_opcode(uint8_t op) {
    if (op <= 0x03 || op == 0x06) return true;
    if (op >= 0x20 && op <= 0x26 && op != 0x25) return true;
    if (op >= 0x80 && op <= 0xA5 && op != 0xA2) return true;
    if (op >= 0xA8 && op <= 0xAD && op != 0xAA) return true;  // not rsm
    if (op == 0xAF) return true;
    if (op >= 0xB2 && op <= 0xB7) return true;
    return op >= 0xBA && op <= 0xBF;
}

// The escape bytes of the x87 instructions that the 80387 lacks: fcmov and
// fcomi, from the Pentium Pro on.
bool is_later_x87(uint8_t escape, uint8_t modrm) {
    if (modrm < 0xC0) return false;
    if ((escape == 0xDA || escape == 0xDB) && modrm <= 0xDF) return true;         // fcmov
    return (escape == 0xDB || escape == 0xDF) && modrm >= 0xE8 && modrm <= 0xF7;  // fcomi
}

TEST(InstructionSet, EveryInstructionExecutedIsOneThe80386Has) {
    std::vector<emu::Script> scripts;
    scripts.push_back(emu_test::with_arguments("out.txt"));
    scripts.push_back(emu_test::with_arguments("NUL"));
    scripts.push_back(emu_test::with_arguments(std::string(300, 'n')));
    scripts.push_back(emu::Script{});
    for (auto [call, result, error] :
         {std::tuple{"CreateFileA", 0xFFFFFFFFu, 4294967295u}, std::tuple{"GetFileType", 0u, 0u},
          std::tuple{"WriteFile", 0u, 112u}, std::tuple{"CloseHandle", 0u, 6u},
          std::tuple{"HeapAlloc", 0u, 0u}}) {
        scripts.push_back(emu_test::with_arguments("out.txt"));
        scripts.back().faults.push_back({call, error, result});
    }
    scripts.push_back(emu_test::with_arguments("out.txt"));
    scripts.back().raised.push_back({"GetVersion", emu::kAccessViolation, 0});

    const std::vector<uint8_t>& image = emu_test::shipped_image();
    std::set<uint32_t> starts;
    for (const emu::Script& script : scripts) {
        emu::Outcome o = emu_test::run(script);
        ASSERT_EQ(o.failure, "") << script.command_line;
        for (uint32_t rva = 0; rva < o.first_run.size() && rva < image.size(); ++rva)
            if (o.ran(rva)) starts.insert(rva);
    }
    ASSERT_FALSE(starts.empty());

    for (uint32_t rva : starts) {
        uint32_t at = rva;
        while (at < image.size() && is_prefix(image[at])) ++at;
        ASSERT_LT(at + 1, image.size());
        uint8_t op = image[at], next = image[at + 1];
        if (op == 0x0F) {
            EXPECT_TRUE(is_80386_two_byte_opcode(next))
                << std::hex << "0F " << int(next) << " at RVA " << rva;
        }
        if (op >= 0xD8 && op <= 0xDF) {
            EXPECT_FALSE(is_later_x87(op, next))
                << std::hex << int(op) << " " << int(next) << " at RVA " << rva;
        }
    }
}

}  // namespace
