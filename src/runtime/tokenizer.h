// The rules that split a command line into tokens, for the ANSI command line
// byte by byte and for the Unicode one unit by unit: one template serves
// both, so that the two are split alike.
#pragma once

#include <stdint.h>

namespace verline {

// The units of one token are gathered in a space of this many units.
constexpr uint32_t kTokenSpace = 256;

constexpr unsigned kQuote = '"';

// Units 1 to 32 separate tokens; 0 ends the command line.
template <typename Unit>
bool is_separator(Unit unit) {
    return static_cast<Unit>(unit - 1) < 32;
}

// Takes one token from `position` and returns the position of the unit that
// ended it. `length` receives the number of its units; `kept`, if given, its
// first kTokenSpace units.
template <typename Unit>
const Unit* take_token(const Unit* position, uint32_t& length, Unit* kept) {
    for (;;) {
        while (is_separator(*position)) ++position;
        // A pair of quotes where a token would begin counts as separators.
        if (position[0] != kQuote || position[1] != kQuote) break;
        position += 2;
    }

    // Each quote opens or closes a quoted stretch and is not kept. Outside a
    // stretch the token ends at a unit of 0 to 32; inside one, at the NUL.
    // `last_end` is the highest unit that ends the token: ' ' outside a
    // stretch, 0 inside; each quote flips it.
    uint32_t count = 0;
    Unit last_end = ' ';
    for (;; ++position) {
        Unit unit = *position;
        if (unit == kQuote) {
            last_end ^= ' ';
            continue;
        }
        if (unit <= last_end) break;
        if (kept != nullptr && count < kTokenSpace) kept[count] = unit;
        ++count;
    }
    length = count;
    return position;
}

// Token `n` (n >= 1) of a command line: its length, and its first
// kTokenSpace units in `kept`. The tokens before it are passed over; an
// empty one ends the scan, and the result is empty.
template <typename Unit>
uint32_t take_argument(const Unit* position, int32_t n, Unit* kept) {
    uint32_t length;
    for (int32_t index = 0; index < n; ++index) {
        position = take_token(position, length, static_cast<Unit*>(nullptr));
        if (length == 0) return 0;
    }
    take_token(position, length, kept);
    return length;
}

}  // namespace verline
