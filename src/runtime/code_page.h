// Whether the ANSI command line holds the argument as the caller wrote it.
//
// On the Windows NT family the command line is Unicode, and the ANSI copy
// that GetCommandLineA gives is made with the code page's best fit: a
// character the code page lacks turns into a look-alike, which may be a
// quote, a separator or a path character. The Unicode command line, split
// by the same rules (tokenizer.h), tells. Windows 95, 98 and ME have only
// the ANSI command line: nothing here is asked there.
#pragma once

#include <stdint.h>

#include "runtime/arguments.h"

namespace verline {

// Whether the Unicode command line has an argument 1: asked where the ANSI
// one has none. False where it cannot be asked.
bool unicode_line_has_argument();

// Compares `argument`, token `n` (n >= 1) of the ANSI command line, with
// token `n` of the Unicode command line, and sets its `changed_by_code_page`
// unless the two name the same file: the ANSI text, converted back as
// CreateFileA converts it, is the Unicode token unit for unit. An empty
// text, an argument only the Unicode line holds, is changed; so is one that
// cannot be compared. A text longer than the space is left to
// argument_refusal, which refuses it on that ground.
void argument_check_code_page(ArgumentText& argument, int32_t n);

}  // namespace verline
