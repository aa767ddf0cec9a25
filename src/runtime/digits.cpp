#include "runtime/digits.h"

namespace verline {

// One copy for the decimal and the hexadecimal numbers of the run-time.
__attribute__((noinline)) char* put_digits(char* last, uint32_t value, uint32_t base) {
    for (;;) {
        char digit = static_cast<char>('0' + value % base);
        if (digit > '9') digit += 'A' - '9' - 1;
        *last = digit;
        value /= base;
        if (value == 0) return last;
        --last;
    }
}

}  // namespace verline
