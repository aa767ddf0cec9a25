#include "reference_splitter.h"

#include <type_traits>

namespace reference {

namespace {

constexpr unsigned kQuote = '"';

bool is_separator(unsigned unit) { return unit >= 1 && unit <= 32; }

// Walks a command line unit by unit: bytes of the ANSI line, or UTF-16 units
// of the Unicode one. The line ends at its first NUL, or at the end of the
// view if it holds none; past the end every unit reads as NUL.
template <typename Char>
class Scanner {
  public:
    using Text = std::basic_string<Char>;
    using View = std::basic_string_view<Char>;

    explicit Scanner(View command_line)
        : line_(command_line.substr(0, command_line.find(Char(0)))) {}

    // The next token, from the current position.
    Text next_token() {
        skip_separators_and_quote_pairs();
        Text token;
        while (at(0) > 32) {
            if (at(0) == kQuote) {
                take_quoted_stretch(token);
            } else {
                token.push_back(static_cast<Char>(at(0)));
                ++position_;
            }
        }
        return token;
    }

  private:
    // The unit's number, 0 to 255 for a byte.
    unsigned at(size_t ahead) const {
        size_t index = position_ + ahead;
        using Unsigned = std::make_unsigned_t<Char>;
        return index < line_.size() ? static_cast<Unsigned>(line_[index]) : 0;
    }

    void skip_separators_and_quote_pairs() {
        for (;;) {
            while (is_separator(at(0))) ++position_;
            if (at(0) != kQuote || at(1) != kQuote) return;
            position_ += 2;
        }
    }

    // From an opening quote up to and over its closing quote, or up to the
    // end of the line when none closes it. Keeps every byte in between.
    void take_quoted_stretch(Text& token) {
        ++position_;
        while (at(0) != kQuote && at(0) != 0) {
            token.push_back(static_cast<Char>(at(0)));
            ++position_;
        }
        if (at(0) == kQuote) ++position_;
    }

    View line_;
    size_t position_ = 0;
};

template <typename Char>
std::basic_string<Char> token_n(std::basic_string_view<Char> command_line, int32_t n) {
    Scanner<Char> scanner(command_line);
    for (int32_t index = 0;; ++index) {
        std::basic_string<Char> token = scanner.next_token();
        if (index == n) return token;
        if (token.empty()) return {};
    }
}

}  // namespace

int32_t argument_count(std::string_view command_line) {
    Scanner<char> scanner(command_line);
    scanner.next_token();  // the program's name
    int32_t count = 0;
    while (!scanner.next_token().empty()) ++count;
    return count;
}

std::string argument(std::string_view command_line, int32_t n) { return token_n(command_line, n); }

std::u16string argument(std::u16string_view command_line, int32_t n) {
    return token_n(command_line, n);
}

}  // namespace reference
