// libFuzzer target: feeds arbitrary command lines to the argument count and
// argument N and holds their results against the reference splitter; then
// reads the same input as a Unicode command line, makes the ANSI copy of it
// with a model of a code page's best fit, and holds the check of each
// argument against the reference: an argument counts as changed exactly
// when its ANSI text, converted back, is not the Unicode one.
//
// Each input is copied into a block of exactly its size plus one and ended
// with a NUL there, so that the scanner meets a NUL where the input has none
// and AddressSanitizer catches any read past it. A NUL inside the input ends
// the command line early. Short inputs are also tried repeated to a length
// well past the 256-byte token space, so that over-long tokens, quoted or
// not, come up often.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "input_limit.h"
#include "lookalikes.h"
#include "reference_splitter.h"
#include "runtime/arguments.h"
#include "runtime/code_page.h"
#include "runtime/memory.h"
#include "windows_seam.h"

namespace {

constexpr size_t kRepeatBelow = 64;      // inputs up to this size are also repeated
constexpr size_t kRepeatedLength = 700;  // to at least this many bytes
constexpr uint32_t kWindows98 = 0xC0000A04;
constexpr uint32_t kWindows7 = 0x1DB10106;

void print_escaped(const char* label, std::string_view bytes) {
    std::fprintf(stderr, "%s (%zu bytes): \"", label, bytes.size());
    for (unsigned char byte : bytes) {
        if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\') {
            std::fputc(byte, stderr);
        } else {
            std::fprintf(stderr, "\\x%02x", byte);
        }
    }
    std::fprintf(stderr, "\"\n");
}

[[noreturn]] void mismatch(std::string_view line, const char* what, int32_t n) {
    std::fprintf(stderr, "MISMATCH in %s (n = %d)\n", what, n);
    print_escaped("command line", line);
    std::abort();
}

// Argument n from the program, compared with the model's token: the full
// length, the first kTokenSpace bytes and the NUL after them.
void check_argument(std::string_view line, int32_t n) {
    const std::string expected = reference::argument(line, n);
    verline::ArgumentText* actual = verline::argument_text(n);
    const size_t kept = std::min<size_t>(expected.size(), verline::kTokenSpace);
    bool same = actual->length == expected.size() &&
                std::memcmp(actual->text, expected.data(), kept) == 0 && actual->text[kept] == '\0';
    if (!same) {
        std::fprintf(stderr, "length: expected %zu, got %u\n", expected.size(), actual->length);
        print_escaped("expected text", std::string_view(expected).substr(0, kept));
        print_escaped(
            "actual text",
            std::string_view(actual->text, std::min<size_t>(actual->length, verline::kTokenSpace)));
        mismatch(line, "argument_text", n);
    }
    verline::memory_release(actual);
}

void check_code_page(const uint8_t* data, size_t size) {
    std::u16string unicode;
    std::string ansi;
    for (size_t i = 0; i < size; ++i) {
        unsigned index = data[i] - fuzz_input::kFirstLookalikeByte;
        if (index < std::size(fuzz_input::kLookalikes)) {
            unicode += fuzz_input::kLookalikes[index].unit;
            ansi += fuzz_input::kLookalikes[index].best_fit;
        } else {
            unicode += static_cast<char16_t>(data[i]);
            ansi += static_cast<char>(data[i]);
        }
    }
    fuzz_seam::set_command_line(ansi.data());
    fuzz_seam::set_unicode_command_line(unicode.data());
    fuzz_seam::set_version(kWindows7);

    // Where the copy has no argument, an argument 1 of the Unicode line
    // counts: the code page hid it, and the check must refuse it.
    int32_t expected_count = reference::argument_count(ansi);
    if (expected_count == 0 && !reference::argument(unicode, 1).empty()) expected_count = 1;
    const int32_t count = verline::argument_count();
    if (count != expected_count) {
        std::fprintf(stderr, "count: expected %d, got %d\n", expected_count, count);
        print_escaped("ANSI command line", ansi);
        mismatch(std::string_view(reinterpret_cast<const char*>(data), size),
                 "argument_count of a copy", 0);
    }
    for (int32_t n = 1; n <= count; ++n) {
        verline::ArgumentText* argument = verline::argument_text(n);
        verline::argument_check_code_page(*argument, n);
        const std::string read = reference::argument(ansi, n);
        const std::u16string written = reference::argument(unicode, n);
        std::u16string read_back;  // each byte as its unit, as the seam converts
        for (unsigned char byte : read) read_back += static_cast<char16_t>(byte);
        // Over-long texts are left to the open; every other text is checked.
        bool expected_changed = read.size() <= verline::kTokenSpace && read_back != written;
        if (argument->changed_by_code_page != expected_changed) {
            std::fprintf(stderr, "changed by the code page: expected %d, got %d\n",
                         expected_changed, argument->changed_by_code_page);
            print_escaped("ANSI argument", read);
            mismatch(std::string_view(reinterpret_cast<const char*>(data), size),
                     "argument_check_code_page", n);
        }
        verline::memory_release(argument);
    }
    fuzz_seam::set_command_line(nullptr);
    fuzz_seam::set_unicode_command_line(nullptr);
}

void check_command_line(const uint8_t* data, size_t size) {
    // The command line as the process would hold it: the bytes, then a NUL.
    char* line = static_cast<char*>(std::malloc(size + 1));
    std::memcpy(line, data, size);
    line[size] = '\0';
    fuzz_seam::set_command_line(line);
    // A command line that is ANSI to begin with: the count is its own.
    fuzz_seam::set_version(kWindows98);
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const int32_t expected_count = reference::argument_count(input);
    const int32_t count = verline::argument_count();
    if (count != expected_count) {
        std::fprintf(stderr, "count: expected %d, got %d\n", expected_count, count);
        mismatch(input, "argument_count", 0);
    }
    // Every argument there is, and the empty one after the last.
    for (int32_t n = 1; n <= count + 1; ++n) check_argument(input, n);

    if (std::memcmp(line, data, size) != 0 || line[size] != '\0') {
        mismatch(input, "the command line was changed", 0);
    }
    if (fuzz_seam::live_blocks() != 0) mismatch(input, "a block was not given back", 0);
    fuzz_seam::set_command_line(nullptr);
    std::free(line);
}

}  // namespace

// Before libFuzzer reads its flags: its -max_len, last, so that it holds
// whatever the command line gives. The seeds were made for it, and a longer
// one would be cut.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::string max_len = "-max_len=" + std::to_string(fuzz_input::kMaxLength);
    static std::vector<char*> arguments;
    arguments.assign(*argv, *argv + *argc);
    arguments.push_back(max_len.data());
    arguments.push_back(nullptr);
    *argc = static_cast<int>(arguments.size()) - 1;
    *argv = arguments.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_command_line(data, size);
    check_code_page(data, size);
    if (size > 0 && size <= kRepeatBelow) {
        std::string repeated;
        while (repeated.size() < kRepeatedLength)
            repeated.append(reinterpret_cast<const char*>(data), size);
        check_command_line(reinterpret_cast<const uint8_t*>(repeated.data()), repeated.size());
    }
    return 0;
}
