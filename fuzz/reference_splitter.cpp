#include "reference_splitter.h"

namespace reference {

namespace {

constexpr unsigned char kQuote = '"';

bool is_separator(unsigned char byte) { return byte >= 1 && byte <= 32; }

// Walks a command line byte by byte. The line ends at its first NUL, or at
// the end of the view if it holds none; past the end every byte reads as NUL.
class Scanner {
  public:
    explicit Scanner(std::string_view command_line)
        : line_(command_line.substr(0, command_line.find('\0'))) {}

    // The next token, from the current position.
    std::string next_token() {
        skip_separators_and_quote_pairs();
        std::string token;
        while (at(0) > 32) {
            if (at(0) == kQuote) {
                take_quoted_stretch(token);
            } else {
                token.push_back(static_cast<char>(at(0)));
                ++position_;
            }
        }
        return token;
    }

  private:
    unsigned char at(size_t ahead) const {
        size_t index = position_ + ahead;
        return index < line_.size() ? static_cast<unsigned char>(line_[index]) : 0;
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
    void take_quoted_stretch(std::string& token) {
        ++position_;
        while (at(0) != kQuote && at(0) != 0) {
            token.push_back(static_cast<char>(at(0)));
            ++position_;
        }
        if (at(0) == kQuote) ++position_;
    }

    std::string_view line_;
    size_t position_ = 0;
};

}  // namespace

int32_t argument_count(std::string_view command_line) {
    Scanner scanner(command_line);
    scanner.next_token();  // the program's name
    int32_t count = 0;
    while (!scanner.next_token().empty()) ++count;
    return count;
}

std::string argument(std::string_view command_line, int32_t n) {
    Scanner scanner(command_line);
    for (int32_t index = 0;; ++index) {
        std::string token = scanner.next_token();
        if (index == n) return token;
        if (token.empty()) return {};
    }
}

}  // namespace reference
