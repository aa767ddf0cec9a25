// The command-line arguments, read afresh from GetCommandLineA on each call.
#pragma once

#include <stdint.h>

namespace verline {

// The bytes of one token are gathered in a space of this many bytes.
constexpr uint32_t kTokenSpace = 256;

// The text of one token. A token longer than the space is still scanned
// whole: `length` counts all its bytes, while `text` keeps only the first
// kTokenSpace of them, so a `length` above kTokenSpace marks a text that is
// not the whole token.
struct ArgumentText {
    uint32_t length;
    char text[kTokenSpace + 1];  // zero-terminated
};

// The number of non-empty tokens after the program's name, up to the first
// empty one; never negative.
int32_t argument_count();

// Token `n` (n >= 1), in a block from the memory manager that the caller
// releases; empty when any earlier token is empty.
ArgumentText* argument_text(int32_t n);

}  // namespace verline
