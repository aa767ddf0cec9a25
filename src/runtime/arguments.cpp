#include "runtime/arguments.h"

#include "runtime/memory.h"
#include "runtime/win32.h"

namespace verline {

namespace {

constexpr unsigned char kQuote = '"';

// Bytes 1 to 32 separate tokens; 0 ends the command line.
bool is_separator(unsigned char byte) { return static_cast<unsigned char>(byte - 1) < 32; }

// Adds the bytes from `from` up to `to` to a token that holds `length`
// bytes so far, keeping them in `kept` (if given) as far as its space goes.
// Always inlined: the stretches of a command line are short, and a call
// would cost more than the work.
inline __attribute__((always_inline)) void append(const unsigned char* from,
                                                  const unsigned char* to, uint32_t& length,
                                                  char* kept) {
    uint32_t start = length;
    length += static_cast<uint32_t>(to - from);
    if (kept != nullptr)
        for (uint32_t at = start; at < kTokenSpace && from != to; ++at)
            kept[at] = static_cast<char>(*from++);
}

// Takes one token from `position` and returns the position of the byte that
// ended it. `length` receives the number of its bytes; `kept`, if given, its
// first kTokenSpace bytes and a terminating zero.
const unsigned char* take_token(const unsigned char* position, uint32_t& length, char* kept) {
    for (;;) {
        while (is_separator(*position)) ++position;
        // A pair of quotes where a token would begin counts as separators.
        if (position[0] != kQuote || position[1] != kQuote) break;
        position += 2;
    }

    // Stretches of bytes above 32 alternate with quoted stretches, in which
    // every byte but the NUL belongs to the token.
    length = 0;
    for (;;) {
        const unsigned char* stretch = position;
        while (*position > ' ' && *position != kQuote) ++position;
        append(stretch, position, length, kept);
        if (*position != kQuote) break;
        stretch = ++position;
        while (*position != kQuote && *position != 0) ++position;
        append(stretch, position, length, kept);
        if (*position == 0) break;  // never closed: the stretch ran to the end
        ++position;
    }
    if (kept != nullptr) kept[length < kTokenSpace ? length : kTokenSpace] = 0;
    return position;
}

const unsigned char* command_line() {
    return reinterpret_cast<const unsigned char*>(GetCommandLineA());
}

}  // namespace

int32_t argument_count() {
    uint32_t length;
    const unsigned char* position = take_token(command_line(), length, nullptr);
    int32_t count = 0;
    for (;;) {
        position = take_token(position, length, nullptr);
        if (length == 0) return count;
        ++count;
    }
}

ArgumentText* argument_text(int32_t n) {
    auto* token = static_cast<ArgumentText*>(memory_get(sizeof(ArgumentText)));
    const unsigned char* position = command_line();
    // The tokens before token n are passed over; an empty one ends the scan.
    for (int32_t index = 0; index < n; ++index) {
        position = take_token(position, token->length, nullptr);
        if (token->length == 0) {
            token->text[0] = 0;
            return token;
        }
    }
    take_token(position, token->length, token->text);
    return token;
}

}  // namespace verline
