// How the fuzzer reads an input as a Unicode command line: bytes 0x80 to 0x85
// stand for characters that a code page lacks, the others for themselves.
// The ANSI copy maps each such character to its best fit, as Windows does:
// look-alikes of the quote, the backslash, the slash, a letter and the blank,
// and a character with no look-alike, which becomes the default character.
// The maker of the seeds writes the code page's cases in the same alphabet.
#pragma once

namespace fuzz_input {

struct Lookalike {
    char16_t unit;
    char best_fit;
};

constexpr Lookalike kLookalikes[] = {
    {u'\uFF02', '"'},   // fullwidth quotation mark
    {u'\uFF3C', '\\'},  // fullwidth reverse solidus
    {u'\u2215', '/'},   // division slash
    {u'\u0141', 'L'},   // L with stroke
    {u'\u3000', ' '},   // ideographic space
    {u'\u4E2D', '?'},   // no look-alike: the default character
};
constexpr unsigned char kFirstLookalikeByte = 0x80;

}  // namespace fuzz_input
