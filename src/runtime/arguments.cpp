#include "runtime/arguments.h"

#include "runtime/memory.h"
#include "runtime/state.h"
#include "runtime/win32.h"

namespace verline {

namespace {

constexpr unsigned char kQuote = '"';

// Bytes 1 to 32 separate tokens; 0 ends the command line.
bool is_separator(unsigned char byte) { return static_cast<unsigned char>(byte - 1) < 32; }

// Takes one token from `position` and returns the position of the byte that
// ended it. `length` receives the number of its bytes; `kept`, if given, its
// first kTokenSpace bytes. `kept` must come zero-filled, so that the zero
// after the bytes kept is already there.
const unsigned char* take_token(const unsigned char* position, uint32_t& length, char* kept) {
    for (;;) {
        while (is_separator(*position)) ++position;
        // A pair of quotes where a token would begin counts as separators.
        if (position[0] != kQuote || position[1] != kQuote) break;
        position += 2;
    }

    // Each quote opens or closes a quoted stretch and is not kept. Outside a
    // stretch the token ends at a byte of 0 to 32; inside one, at the NUL.
    // `last_end` is the highest byte that ends the token: ' ' outside a
    // stretch, 0 inside; each quote flips it.
    uint32_t count = 0;
    unsigned char last_end = ' ';
    for (;; ++position) {
        unsigned char byte = *position;
        if (byte == kQuote) {
            last_end ^= ' ';
            continue;
        }
        if (byte <= last_end) break;
        if (kept != nullptr && count < kTokenSpace) kept[count] = static_cast<char>(byte);
        ++count;
    }
    length = count;
    return position;
}

const unsigned char* command_line() {
    return reinterpret_cast<const unsigned char*>(system_calls().GetCommandLineA());
}

}  // namespace

int32_t argument_count() {
    const unsigned char* position = command_line();
    uint32_t length;
    // One scan from token 0, the program's name: while token `index` comes
    // out non-empty, `index` arguments have followed the name so far.
    int32_t count = 0;
    for (int32_t index = 0;; ++index) {
        position = take_token(position, length, nullptr);
        if (length == 0) return count;
        count = index;
    }
}

ArgumentText* argument_text(int32_t n) {
    // A zero-filled block: the text is terminated whatever its length.
    auto* token = static_cast<ArgumentText*>(memory_get(sizeof(ArgumentText)));
    const unsigned char* position = command_line();
    // The tokens before token n are passed over; an empty one ends the scan.
    for (int32_t index = 0; index < n; ++index) {
        position = take_token(position, token->length, nullptr);
        if (token->length == 0) return token;
    }
    take_token(position, token->length, token->text);
    return token;
}

}  // namespace verline
