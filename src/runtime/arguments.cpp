#include "runtime/arguments.h"

#include "runtime/memory.h"
#include "runtime/win32.h"

namespace verline {

namespace {

constexpr unsigned char kQuote = '"';

// Bytes 1 to 32 separate tokens; 0 ends the command line.
bool is_separator(unsigned char byte) { return static_cast<unsigned char>(byte - 1) < 32; }

// Takes one token from `position` into `token` and returns the position of
// the byte that ended it.
const unsigned char* take_token(const unsigned char* position, ArgumentText& token) {
    for (;;) {
        while (is_separator(*position)) ++position;
        // A pair of quotes where a token would begin counts as separators.
        if (position[0] != kQuote || position[1] != kQuote) break;
        position += 2;
    }

    // Bytes above 32 make up the token; a quote opens or closes a quoted
    // stretch, in which every byte but the NUL belongs to the token.
    uint32_t length = 0;
    bool quoted = false;
    for (unsigned char byte; (byte = *position) != 0; ++position) {
        if (byte == kQuote) {
            quoted = !quoted;
            continue;
        }
        if (!quoted && byte <= ' ') break;
        if (length < kTokenSpace) token.text[length] = static_cast<char>(byte);
        ++length;
    }
    token.length = length;
    token.text[length < kTokenSpace ? length : kTokenSpace] = 0;
    return position;
}

const unsigned char* command_line() {
    return reinterpret_cast<const unsigned char*>(GetCommandLineA());
}

}  // namespace

int32_t argument_count() {
    ArgumentText token;
    const unsigned char* position = take_token(command_line(), token);
    int32_t count = 0;
    for (;;) {
        position = take_token(position, token);
        if (token.length == 0) return count;
        ++count;
    }
}

ArgumentText* argument_text(int32_t n) {
    auto* token = static_cast<ArgumentText*>(memory_get(sizeof(ArgumentText)));
    const unsigned char* position = command_line();
    for (int32_t index = 0;; ++index) {
        position = take_token(position, *token);
        if (index == n || token->length == 0) return token;
    }
}

}  // namespace verline
