#include "emu_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace emu_test {

const pe::File& shipped() {
    static const pe::File file = pe::read_file(VERLINE_SHIPPED_EXE);
    return file;
}

const std::vector<uint8_t>& shipped_image() {
    static const std::vector<uint8_t> image = shipped().mapped_image();
    return image;
}

emu::Outcome run(const emu::Script& script) {
    return emu::run_program(VERLINE_SHIPPED_EXE, script);
}

emu::Script with_arguments(const std::string& rest) {
    emu::Script script;
    script.command_line = "verline.exe " + rest;
    return script;
}

std::vector<std::string> windows_calls(const emu::Outcome& outcome) {
    static const std::set<std::string> run_time_own = {
        "HeapCreate", "HeapAlloc", "HeapFree", "HeapDestroy", "SetUnhandledExceptionFilter"};
    std::vector<std::string> names;
    for (const auto& call : outcome.calls)
        if (run_time_own.count(call.name) == 0) names.push_back(call.name);
    return names;
}

Report report_of(const emu::Outcome& outcome) {
    auto boxes = outcome.named("MessageBoxA");
    EXPECT_EQ(boxes.size(), 1u) << "one report";
    if (boxes.empty()) return {};
    const emu::Call& box = boxes[0];
    EXPECT_EQ(box.args[0], 0u) << "no owner window";
    EXPECT_EQ(box.args[3], 0u) << "type MB_OK";
    EXPECT_EQ(box.caption, "Error");
    EXPECT_EQ(box.text.size(), 29u) << box.text;
    Report report{box.text, 0};
    std::string field = box.text.size() == 29 ? box.text.substr(21) : "";
    bool hex_digits =
        field.size() == 8 && std::all_of(field.begin(), field.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F');
        });
    EXPECT_TRUE(hex_digits) << "eight upper-case hexadecimal digits: " << box.text;
    if (hex_digits) report.offset = static_cast<uint32_t>(std::stoul(field, nullptr, 16));
    return report;
}

uint32_t code_offset(const emu::Outcome& outcome, uint32_t address) {
    return address - outcome.code_start;
}

// Decodes the bytes before `end` as a call instruction of `length` bytes:
// call rel32 (E8), or one of the forms of call r/m32 (FF /2).
std::optional<CallBefore> call_of_length(const std::vector<uint8_t>& image, uint32_t end,
                                         uint32_t length) {
    if (end < length) return std::nullopt;
    uint32_t start = end - length;
    uint8_t opcode = image[start];
    if (opcode == 0xE8 && length == 5) {
        auto displacement = static_cast<int32_t>(pe::read32(image, start + 1));
        return CallBefore{start, static_cast<uint32_t>(end + displacement)};
    }
    if (opcode != 0xFF || length < 2) return std::nullopt;
    uint8_t modrm = image[start + 1];
    uint8_t mod = modrm >> 6, reg = (modrm >> 3) & 7, rm = modrm & 7;
    if (reg != 2) return std::nullopt;
    uint32_t size = 2;  // opcode and ModRM
    bool sib = mod != 3 && rm == 4;
    if (sib) ++size;
    if (mod == 1) size += 1;
    if (mod == 2) size += 4;
    if (mod == 0 && rm == 5) size += 4;                             // [disp32]
    if (mod == 0 && sib && (image[start + 2] & 7) == 5) size += 4;  // SIB with no base
    if (size != length) return std::nullopt;
    return CallBefore{start, std::nullopt};
}

std::optional<CallBefore> call_before(uint32_t offset) {
    const std::vector<uint8_t>& image = shipped_image();
    uint32_t end = shipped().headers.base_of_code + offset;
    if (end > image.size()) return std::nullopt;
    for (uint32_t length : {5u, 2u, 3u, 4u, 6u, 7u})
        if (auto call = call_of_length(image, end, length)) return call;
    return std::nullopt;
}

std::string test_name(const std::string& what) {
    std::string name;
    for (char c : what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

}  // namespace emu_test
