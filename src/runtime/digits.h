// The digits of an unsigned number, written from the right.
#pragma once

#include <stdint.h>

namespace verline {

// Writes `value` in `base` (2 to 16; digits 0-9, then upper-case A-F) into the
// bytes that end at `last`, its last digit at `last` and each further digit
// one byte to the left, as many digits as the value needs and at least one.
// Returns the first (leftmost) digit. At most 32 digits (base 2), 10 in base
// 10 and 8 in base 16.
char* put_digits(char* last, uint32_t value, uint32_t base);

}  // namespace verline
