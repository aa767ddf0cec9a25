// The Windows calls behind the argument scanner and the memory manager, for
// the fuzzer: the command line is whatever the fuzzer hands in, the heap is
// malloc and free, and a run-time error is a failure of the fuzz run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz_seam {

// Makes `line` the command line that GetCommandLineA returns until the next
// call; it must stay alive and unchanged in between.
void set_command_line(char* line);

// Makes `line` the command line that GetCommandLineW returns, in the same
// way. MultiByteToWideChar turns each byte into the unit of the same number.
void set_unicode_command_line(char16_t* line);

// Makes `version` what GetVersion returns: with its top bit set, Windows 95,
// 98 or ME, whose command line is ANSI alone, so that GetCommandLineW must
// not be asked.
void set_version(uint32_t version);

// The number of blocks handed out by HeapAlloc and not yet freed.
size_t live_blocks();

}  // namespace fuzz_seam
