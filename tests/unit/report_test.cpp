// The run-time error report's text and the exception-code table.
#include "runtime/report.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/exceptions.h"

namespace {

struct Report {
    uint32_t number;
    uint32_t offset;
    const char* text;
};

void PrintTo(const Report& r, std::ostream* out) { *out << r.text; }

class ReportTest : public testing::TestWithParam<Report> {};

TEST_P(ReportTest, FillsTheTemplate) {
    verline::ReportText text;
    // Whatever the buffer held before, the template comes first.
    std::fill(std::begin(text), std::end(text), '#');
    verline::fill_report(text, GetParam().number, GetParam().offset);
    EXPECT_EQ(std::string(text), GetParam().text);
    EXPECT_EQ(std::string(text).size(), 29u);
}

INSTANTIATE_TEST_SUITE_P(Numbers, ReportTest,
                         testing::Values(
                             //                               1234567890123456789012345678 9
                             Report{3, 0x0000001F, "Runtime error   3 at 0000001F"},
                             Report{32, 0x00000100, "Runtime error  32 at 00000100"},
                             Report{105, 0x00ABCDEF, "Runtime error 105 at 00ABCDEF"},
                             Report{1234, 0x01234567, "Runtime error1234 at 01234567"},
                             Report{12345, 0x89ABCDEF, "Runtime erro12345 at 89ABCDEF"},
                             Report{4294967295u, 0xFFFFFFFF, "Runtime4294967295 at FFFFFFFF"},
                             Report{0, 0, "Runtime error   0 at 00000000"},
                             Report{203, 0xA, "Runtime error 203 at 0000000A"}));

TEST(ExceptionTable, MapsEveryCode) {
    struct Row {
        uint32_t code, number;
    };
    for (Row r :
         {Row{0xC0000094, 200}, Row{0xC000008E, 200}, Row{0xC000008C, 201}, Row{0xC00000FD, 202},
          Row{0xC0000091, 205}, Row{0xC000008D, 206}, Row{0xC0000093, 206}, Row{0xC000008F, 207},
          Row{0xC0000090, 207}, Row{0xC0000092, 207}, Row{0xC0000095, 215}, Row{0xC0000005, 216},
          Row{0xC0000096, 218},
          // Neighbours of the table and other codes.
          Row{0xC000008B, 217}, Row{0xC0000097, 217}, Row{0x80000003, 217}, Row{0xC0000006, 217},
          Row{0, 217}, Row{0xFFFFFFFF, 217}}) {
        EXPECT_EQ(verline::exception_error_number(r.code), r.number) << std::hex << r.code;
    }
}

}  // namespace
