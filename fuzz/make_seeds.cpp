// Writes the fuzzer's seed inputs from the tables of cases: each command line
// of tests/cases/command_lines.json as its bytes, and each Unicode command
// line of tests/cases/code_page.json in the fuzzer's alphabet
// (lookalikes.h), one file a row, named after the row.
//   make_fuzz_seeds FOLDER
// A row that is not marked as beyond the fuzzer but cannot be written so,
// or is longer than the fuzzer takes (input_limit.h), is an error that names
// the row: the table must say why the fuzzer does not take it.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "input_limit.h"
#include "lookalikes.h"
#include "tables.h"

namespace {

// The input that the fuzzer reads as this Unicode line, if there is one.
std::optional<std::string> fuzz_input_of(const std::u16string& line) {
    std::string input;
    for (char16_t unit : line) {
        bool ordinary = unit < fuzz_input::kFirstLookalikeByte ||
                        (unit <= 0xFF && unit >= fuzz_input::kFirstLookalikeByte +
                                                     std::size(fuzz_input::kLookalikes));
        if (ordinary) {
            input += static_cast<char>(unit);
            continue;
        }
        size_t index = 0;
        while (index < std::size(fuzz_input::kLookalikes) &&
               fuzz_input::kLookalikes[index].unit != unit)
            ++index;
        if (index == std::size(fuzz_input::kLookalikes)) return std::nullopt;
        input += static_cast<char>(fuzz_input::kFirstLookalikeByte + index);
    }
    return input;
}

// The ANSI copy that the fuzzer makes of an input.
std::string fuzz_copy_of(const std::string& input) {
    std::string copy;
    for (unsigned char byte : input) {
        size_t index = byte - fuzz_input::kFirstLookalikeByte;
        copy += index < std::size(fuzz_input::kLookalikes) ? fuzz_input::kLookalikes[index].best_fit
                                                           : static_cast<char>(byte);
    }
    return copy;
}

// Writes one row's seed, unless the fuzzer would cut it: then says so, with
// the row and the limit, and returns false.
bool write_seed(const std::filesystem::path& folder, const std::string& table,
                const std::string& what, const std::string& bytes) {
    if (bytes.size() > fuzz_input::kMaxLength) {
        std::fprintf(stderr,
                     "%s.json, row \"%s\": %zu bytes as a fuzz input, longer than the %zu "
                     "that the fuzzer takes (fuzz/input_limit.h), and the row does not say "
                     "so (\"not_in\": {\"fuzz\": ...})\n",
                     table.c_str(), what.c_str(), bytes.size(), fuzz_input::kMaxLength);
        return false;
    }
    std::filesystem::path file = folder / (table + "-" + cases::test_name(what));
    if (std::filesystem::exists(file)) {
        std::fprintf(stderr, "%s.json, row \"%s\": another row has the same seed file, %s\n",
                     table.c_str(), what.c_str(), file.filename().c_str());
        return false;
    }
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_fuzz_seeds FOLDER\n", stderr);
        return 2;
    }
    std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    int unwritable = 0;
    for (const cases::CommandLine& row : cases::for_harness(cases::command_lines(), "fuzz"))
        if (!write_seed(folder, "command_lines", row.what, row.line)) ++unwritable;
    for (const cases::CodePage& row : cases::for_harness(cases::code_page(), "fuzz")) {
        std::optional<std::string> input = fuzz_input_of(row.unicode);
        if (!input || fuzz_copy_of(*input) != row.ansi) {
            std::fprintf(stderr,
                         "code_page.json, row \"%s\": the fuzzer's look-alikes cannot write "
                         "it, and the row does not say so\n",
                         row.what.c_str());
            ++unwritable;
            continue;
        }
        if (!write_seed(folder, "code_page", row.what, *input)) ++unwritable;
    }
    return unwritable == 0 ? 0 : 1;
}
