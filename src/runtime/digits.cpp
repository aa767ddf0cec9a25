#include "runtime/digits.h"

namespace verline {

// One copy for the decimal and the hexadecimal numbers of the run-time.
__attribute__((noinline)) char* put_digits(char* last, uint32_t value, uint32_t base) {
    for (;;) {
        uint32_t digit = value % base;
        *last = static_cast<char>(digit < 10 ? '0' + digit : 'A' - 10 + digit);
        value /= base;
        if (value == 0) return last;
        --last;
    }
}

}  // namespace verline
