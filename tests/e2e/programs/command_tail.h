// The part of a test program's own command line that it hands on to the
// program it starts, taken from the raw Unicode command line so that it
// reaches that program exactly as the caller (a batch file, say) wrote it.
#pragma once

#include <windows.h>

namespace command_tail {

// Steps over `count` tokens of a command line and the blanks after them: a
// token runs to the next blank or tab outside double quotes, which are part
// of it. Returns where the rest begins (its end, if fewer tokens are there).
inline const wchar_t* after_tokens(const wchar_t* line, int count) {
    auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
    while (blank(*line)) ++line;
    for (int token = 0; token < count && *line != 0; ++token) {
        bool quoted = false;
        for (; *line != 0 && (quoted || !blank(*line)); ++line) {
            if (*line == L'"') quoted = !quoted;
        }
        while (blank(*line)) ++line;
    }
    return line;
}

// Copies the first token of `line` into `out` (of `space` characters,
// zero-terminated), without its double quotes. False if it does not fit.
inline bool first_token(const wchar_t* line, wchar_t* out, size_t space) {
    auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
    while (blank(*line)) ++line;
    size_t length = 0;
    bool quoted = false;
    for (; *line != 0 && (quoted || !blank(*line)); ++line) {
        if (*line == L'"') {
            quoted = !quoted;
        } else if (length + 1 < space) {
            out[length++] = *line;
        } else {
            return false;
        }
    }
    out[length] = 0;
    return true;
}

// Copies `text` into `out` (of `space` characters, zero-terminated), with
// each escape {U+XXXX} (four hexadecimal digits) replaced by that UTF-16
// unit: a batch file, whose text is in the console's code page, names a
// character outside it so. False if the result does not fit.
inline bool with_escapes(const wchar_t* text, wchar_t* out, size_t space) {
    auto digit = [](wchar_t c) -> int {
        if (c >= L'0' && c <= L'9') return c - L'0';
        if (c >= L'A' && c <= L'F') return c - L'A' + 10;
        if (c >= L'a' && c <= L'f') return c - L'a' + 10;
        return -1;
    };
    size_t length = 0;
    while (*text != 0) {
        if (length + 1 >= space) return false;
        // Each character is read only once those before it were not the
        // terminating zero.
        int value = 0;
        bool escape = text[0] == L'{' && text[1] == L'U' && text[2] == L'+';
        for (int i = 3; escape && i < 7; ++i) {
            int d = digit(text[i]);
            escape = d >= 0;
            value = value * 16 + d;
        }
        if (escape && text[7] == L'}') {
            out[length++] = static_cast<wchar_t>(value);
            text += 8;
        } else {
            out[length++] = *text++;
        }
    }
    out[length] = 0;
    return true;
}

}  // namespace command_tail
