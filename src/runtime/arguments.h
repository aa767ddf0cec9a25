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
    // Set by argument_check_code_page when the text is not what the caller
    // wrote: the ANSI command line holds it changed.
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

// On the Windows NT family the command line is Unicode, and the ANSI copy
// that GetCommandLineA gives is made with the code page's best fit: a
// character the code page lacks turns into a look-alike, which may be a
// quote, a separator or a path character. This compares `argument`, token
// `n` (n >= 1) of the ANSI command line, with
// token `n` of the Unicode command line, taken by the same rules, and sets
// its `changed_by_code_page` unless the two name the same file: the ANSI
// text, converted back as CreateFileA converts it, is the Unicode token
// unit for unit. An empty text, an argument only the Unicode line holds,
// is changed. A text longer than the space is left to the open, which
// refuses it.
void argument_check_code_page(ArgumentText& argument, int32_t n);

}  // namespace verline
