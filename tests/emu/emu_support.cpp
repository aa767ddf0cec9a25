/*
 * Finds the file under test, reads it once, and runs it in the emulator at its preferred base and
 * then again at each moved base. observed reduces an Outcome to lines that are the same at any
 * base, because it rewrites each address inside the image relative to its base. run compares those
 * lines one by one and records the first difference as a test failure. report_of checks the single
 * message box and reads the code offset from its text. call_of_length and call_before decode the
 * call instruction that ends at a code offset in the mapped image.
 */
#include "emu_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace emu_test {

const std::string& file_under_test() {
    // Computed on the first call only. An empty VERLINE_EMU_FILE counts as unset and falls back to
    // VERLINE_SHIPPED_EXE.
    static const std::string path = [] {
        const char* chosen = std::getenv("VERLINE_EMU_FILE");
        return std::string(chosen != nullptr && *chosen != 0 ? chosen : VERLINE_SHIPPED_EXE);
    }();
    return path;
}

const pe::File& shipped() {
    static const pe::File file = pe::read_file(file_under_test());
    return file;
}

const std::vector<uint8_t>& shipped_image() {
    static const std::vector<uint8_t> image = shipped().mapped_image();
    return image;
}

std::string write_copy(const std::vector<uint8_t>& bytes, const std::string& name) {
    // The process id in the name keeps test processes that run in parallel from overwriting each
    // other's copies in the shared temporary folder.
    std::string path = testing::TempDir() + std::to_string(getpid()) + "-" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

const std::vector<uint32_t>& moved_bases() {
    static const std::vector<uint32_t> bases = {0x00010000, 0x7F000000};
    return bases;
}

namespace {

// An address as the same in every run: relative to the image inside it.
class Addresses {
  public:
    explicit Addresses(const emu::Outcome& o)
        : base_(o.image_base), size_(static_cast<uint32_t>(o.first_run.size())) {}

    std::string operator()(uint32_t value) const {
        // Unsigned subtraction makes one comparison cover both bounds. With base 0x400000 and size
        // 0x5000, 0x401234 becomes "image+" and the hex of 0x1234. 0x3FFFFF wraps to 0xFFFFFFFF,
        // which fails the test, so it is printed as it is.
        if (value - base_ < size_) return "image+" + pe::hex(value - base_);
        return pe::hex(value);
    }

    // Every number written 0x... in a text.
    std::string in_text(const std::string& text) const {
        // Only lower-case hex digits match, so a number written in upper case stays unchanged.
        static const std::regex number("0x[0-9a-f]+");
        std::string out;
        auto last = text.cbegin();
        for (std::sregex_iterator it(text.begin(), text.end(), number), end; it != end; ++it) {
            // Copies the text between matches as it is and rewrites each match.
            out.append(last, text.cbegin() + it->position());
            out += (*this)(static_cast<uint32_t>(std::stoul(it->str(), nullptr, 16)));
            last = text.cbegin() + it->position() + it->length();
        }
        return out.append(last, text.cend());
    }

  private:
    uint32_t base_, size_;
};

}  // namespace

std::vector<std::string> observed(const emu::Outcome& o) {
    Addresses at(o);
    std::vector<std::string> lines;
    auto line = [&lines](auto... parts) {
        std::ostringstream out;
        ((out << parts), ...);
        lines.push_back(out.str());
    };
    line("exited: ", o.exited, ", exit code: ", o.exit_code);
    line("failure: ", at.in_text(o.failure));
    for (const auto& [name, bytes] : o.files) line("file ", name, ": ", bytes);
    for (const auto& [name, bytes] : o.device_output) line("device ", name, ": ", bytes);
    for (const auto& name : o.open_handles) line("open at the exit: ", name);
    line("at the exit: heaps ", o.heaps_at_exit, ", filter ", at(o.filter_at_exit));
    for (const emu::Call& c : o.calls) {
        std::string text = c.text;
        // The report's address field: the offset of an address from the
        // start of the code, which is the same at any base only for an
        // address inside the image.
        if (c.name == "MessageBoxA" && text.size() == kReportLength) {
            // The first 21 characters are the fixed "Runtime error NNN at " prefix. The hex after
            // them is an offset from code_start, so adding code_start back and passing the sum
            // through `at` gives a line that does not depend on the base.
            uint32_t offset = static_cast<uint32_t>(std::strtoul(text.c_str() + 21, nullptr, 16));
            text = text.substr(0, 21) + at(o.code_start + offset);
        }
        std::string args;
        for (uint32_t a : c.args) args += at(a) + " ";
        line("call ", c.name, "(", args, ") from ", at(c.return_address), " on ",
             at(c.stack_pointer), " with chain ", at(c.exception_list), ": ", at(c.result),
             " text [", text, "] caption [", c.caption, "]");
    }
    for (const emu::ExceptionEvent& e : o.exceptions)
        line("exception ", pe::hex(e.code), " at ", at(e.address), " chain ", at(e.exception_list),
             " filter ", at(e.filter), " verdict ", e.verdict ? std::to_string(*e.verdict) : "none",
             " resumed after ",
             e.resumed_after_calls ? std::to_string(*e.resumed_after_calls) : "none", " calls at ",
             at(e.resumed_at));
    // The report's offset of an address outside the image differs from base
    // to base, and so does the number of instructions that write its digits.
    bool outside = std::any_of(o.exceptions.begin(), o.exceptions.end(), [&](const auto& e) {
        // A test for whether the text starts with "image+": rfind from position 0 can only match
        // there.
        return at(e.address).rfind("image+", 0) != 0;
    });
    if (!outside) line("instructions: ", o.instructions);
    std::string first_runs;
    for (uint32_t rva = 0; rva < o.first_run.size(); ++rva)
        if (o.ran(rva)) first_runs += pe::hex(rva) + ":" + std::to_string(o.first_run[rva]) + " ";
    line("first runs: ", first_runs);
    return lines;
}

emu::Outcome run(const emu::Script& script) {
    // This run uses the script's own load_base if it sets one, and the preferred base otherwise.
    emu::Outcome home = emu::run_program(file_under_test(), script);
    if (script.load_base) return home;
    std::vector<std::string> expected = observed(home);
    for (uint32_t base : moved_bases()) {
        // Skips a moved base that happens to equal the base just used, since that run would repeat
        // the first.
        if (base == home.image_base) continue;
        emu::Script moved = script;
        moved.load_base = base;
        emu::Outcome o = emu::run_program(file_under_test(), moved);
        EXPECT_EQ(o.image_base, base) << o.failure;
        std::vector<std::string> seen = observed(o);
        auto [first, other] =
            std::mismatch(expected.begin(), expected.end(), seen.begin(), seen.end());
        // Equal only when both iterators reach their ends, so a run with extra or fewer lines also
        // counts as a difference.
        if (first == expected.end() && other == seen.end()) continue;
        // The failure is recorded without stopping the test. The outcome at the preferred base is
        // returned either way.
        ADD_FAILURE() << "Moved to " << pe::hex(base) << ", the run of \"" << script.command_line
                      << "\" differs from the one at the preferred base "
                      << pe::hex(home.image_base) << ":\n  there: "
                      << (first != expected.end() ? first->substr(0, 300) : "(nothing)")
                      << "\n  here:  "
                      << (other != seen.end() ? other->substr(0, 300) : "(nothing)");
    }
    return home;
}

emu::Script with_arguments(const std::string& rest) {
    emu::Script script;
    script.command_line = "verline.exe " + rest;
    return script;
}

emu::Script failing_as(const cases::Failure& row) {
    emu::Script script = with_arguments(row.arguments);
    if (row.unicode_arguments) {
        std::u16string program;
        // Widens each ASCII character of the program's name to a UTF-16 unit.
        for (char c : std::string("verline.exe ")) program += static_cast<char16_t>(c);
        script.unicode_command_line = program + *row.unicode_arguments;
    }
    script.files["out.txt"] = "old";
    for (const auto& [name, type] : row.devices)
        script.devices[name] = type == "pipe" ? emu::kFileTypePipe : emu::kFileTypeChar;
    script.faults = row.faults;
    return script;
}

Report report_of(const emu::Outcome& outcome) {
    auto boxes = outcome.named("MessageBoxA");
    EXPECT_EQ(boxes.size(), 1u) << "one report";
    // With no message box, the failure is already recorded and an empty Report, with offset 0, is
    // returned.
    if (boxes.empty()) return {};
    const emu::Call& box = boxes[0];
    EXPECT_EQ(box.args[0], 0u) << "no owner window";
    EXPECT_EQ(box.args[3], 0u) << "type MB_OK";
    EXPECT_EQ(box.caption, "Error");
    EXPECT_EQ(box.text.size(), kReportLength) << box.text;
    Report report{box.text, 0};
    // The last 8 characters (29 - 21). Text of any other length gives an empty field, which fails
    // the hex-digit check below.
    std::string field = box.text.size() == kReportLength ? box.text.substr(21) : "";
    bool hex_digits =
        field.size() == 8 && std::all_of(field.begin(), field.end(), [](char c) {
            // Accepts only upper-case A to F, as the report must show.
            return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F');
        });
    EXPECT_TRUE(hex_digits) << "eight upper-case hexadecimal digits: " << box.text;
    if (hex_digits) report.offset = static_cast<uint32_t>(std::stoul(field, nullptr, 16));
    return report;
}

uint32_t code_offset(const emu::Outcome& outcome, uint32_t address) {
    // Unsigned: an address below code_start wraps to a large offset.
    return address - outcome.code_start;
}

// Decodes the bytes before `end` as a call instruction of `length` bytes:
// call rel32 (E8), or one of the forms of call r/m32 (FF /2).
std::optional<CallBefore> call_of_length(const std::vector<uint8_t>& image, uint32_t end,
                                         uint32_t length) {
    // Prevents `end - length` from wrapping below zero.
    if (end < length) return std::nullopt;
    uint32_t start = end - length;
    uint8_t opcode = image[start];
    if (opcode == 0xE8 && length == 5) {
        auto displacement = static_cast<int32_t>(pe::read32(image, start + 1));
        // rel32 counts from the end of the instruction: with end 0x1005 and displacement -5, the
        // target is 0x1000. The addition wraps modulo 2^32.
        return CallBefore{start, static_cast<uint32_t>(end + displacement)};
    }
    if (opcode != 0xFF || length < 2) return std::nullopt;
    uint8_t modrm = image[start + 1];
    uint8_t mod = modrm >> 6, reg = (modrm >> 3) & 7, rm = modrm & 7;
    // Only reg field 2 of opcode FF is a near call; the other values are different instructions.
    if (reg != 2) return std::nullopt;
    uint32_t size = 2;  // opcode and ModRM
    // mod 3 addresses a register and never takes a SIB byte.
    bool sib = mod != 3 && rm == 4;
    if (sib) ++size;
    if (mod == 1) size += 1;
    if (mod == 2) size += 4;
    if (mod == 0 && rm == 5) size += 4;                             // [disp32]
    if (mod == 0 && sib && (image[start + 2] & 7) == 5) size += 4;  // SIB with no base
    // For example, FF 15 with a disp32 has mod 0 and rm 5, so it is 6 bytes, and FF D0 has mod 3,
    // so it is 2 bytes.
    if (size != length) return std::nullopt;
    // The target of an indirect call is read at run time, so none is given.
    return CallBefore{start, std::nullopt};
}

std::optional<CallBefore> call_before(uint32_t offset) {
    const std::vector<uint8_t>& image = shipped_image();
    // The offset counts from base_of_code, so adding it gives an RVA inside the mapped image.
    uint32_t end = shipped().headers.base_of_code + offset;
    if (end > image.size()) return std::nullopt;
    // The length 5 is tried first, so a call rel32 wins whenever the same bytes could also decode
    // as a shorter FF form. The first match is returned.
    for (uint32_t length : {5u, 2u, 3u, 4u, 6u, 7u})
        if (auto call = call_of_length(image, end, length)) return call;
    return std::nullopt;
}

}  // namespace emu_test
