// The command-line arguments, read afresh from GetCommandLineA on each call.
#pragma once

#include <stdint.h>

#include "runtime/tokenizer.h"

namespace verline {

// The text of one token. A token longer than the space is still scanned
// whole: `length` counts all its bytes, while `text` keeps only the first
// kTokenSpace of them, so a `length` above kTokenSpace marks a text that is
// not the whole token.
struct ArgumentText {
    uint32_t length;
    // Set by argument_check_code_page (code_page.h) when the text is not what
    // the caller wrote: the ANSI command line holds it changed.
    bool changed_by_code_page;
    char text[kTokenSpace + 1];  // zero-terminated
};

// The number of non-empty tokens after the program's name, up to the first
// empty one; never negative. Where the ANSI command line has none, the NT
// family is asked whether the Unicode command line has an argument 1, and
// the count is then 1: the code page hid it (see argument_check_code_page,
// which refuses it). Windows 95, 98 and ME are not asked.
int32_t argument_count();

// Token `n` (n >= 1), in a block from the memory manager that the caller
// releases; empty when any earlier token is empty.
ArgumentText* argument_text(int32_t n);

// Why the argument must not be used as a file name, as the error number that
// opening the file then fails with: kErrorNameTooLong when the text is not
// the whole token, kErrorNameChanged when the code page changed it; else 0.
// Either would name another file than the caller meant.
int32_t argument_refusal(const ArgumentText& argument);

}  // namespace verline
