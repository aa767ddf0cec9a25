// Where the emulated process keeps what Windows would give it, apart from
// the image itself (which goes to its preferred base or Script::load_base).
#pragma once

#include <cstdint>

namespace emu::address_space {

// The command lines that GetCommandLineA and GetCommandLineW (in UTF-16
// units) return: above the lowest place an image can be moved to (64 KiB),
// and below the stack's guard region.
constexpr uint32_t kCommandLine = 0x00100000;
constexpr uint32_t kCommandLineEnd = 0x00180000;
constexpr uint32_t kUnicodeCommandLine = 0x00180000;
constexpr uint32_t kUnicodeCommandLineEnd = 0x001F0000;

// The main thread's stack grows down from here, for at most kStackMaximum
// bytes; a fault in the kStackGuard bytes below its limit is a stack overflow.
constexpr uint32_t kStackTop = 0x00300000;
constexpr uint32_t kStackMaximum = 0x00100000;
constexpr uint32_t kStackGuard = 0x00010000;

// Each heap from HeapCreate gets a span of its own; the heap's handle is the
// start of its span, which stays unmapped.
constexpr uint32_t kHeapArea = 0x20000000;
constexpr uint32_t kHeapSpan = 0x01000000;
constexpr uint32_t kHeapCount = 16;

// One page of system code: the entry point of every modelled function, and
// the addresses where control comes back to the system. Running into any of
// them stops the processor, and the harness does what Windows would.
constexpr uint32_t kSystemCode = 0x7FF00000;
constexpr uint32_t kFunctionStubSize = 8;
constexpr uint32_t kEntryReturn = kSystemCode + 0xF00;    // the entry point returned
constexpr uint32_t kFilterReturn = kSystemCode + 0xF10;   // the exception filter returned
constexpr uint32_t kSystemHandler = kSystemCode + 0xF20;  // the system's own frame handler
constexpr uint32_t kEnterUserMode = kSystemCode + 0xF30;  // an iretd into the entry point

// The thread environment block (reached through fs), the process
// environment block, and the descriptor table that gives fs its base.
constexpr uint32_t kTeb = 0x7FFDE000;
constexpr uint32_t kPeb = 0x7FFDF000;
constexpr uint32_t kDescriptorTable = 0x7FFE0000;

// The system's exception frame that ends the thread's frame chain.
constexpr uint32_t kSystemFrame = kPeb + 0x800;

// TEB fields the harness sets or reads.
constexpr uint32_t kTebExceptionList = 0x00;
constexpr uint32_t kTebStackBase = 0x04;
constexpr uint32_t kTebStackLimit = 0x08;
constexpr uint32_t kTebSelf = 0x18;
constexpr uint32_t kTebProcessId = 0x20;
constexpr uint32_t kTebThreadId = 0x24;
constexpr uint32_t kTebPeb = 0x30;
constexpr uint32_t kTebLastError = 0x34;
constexpr uint32_t kPebImageBase = 0x08;

// Segment selectors as 32-bit Windows uses them: user code, user data and
// the TEB's segment, all at privilege level 3.
constexpr uint16_t kUserCode = 0x1B;
constexpr uint16_t kUserData = 0x23;
constexpr uint16_t kTebSegment = 0x3B;
constexpr uint16_t kKernelData = 0x10;

}  // namespace emu::address_space
