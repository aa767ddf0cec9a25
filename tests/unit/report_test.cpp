// The run-time error report's text and the exception-code table.
#include "runtime/report.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/exceptions.h"
#include "tables.h"

namespace {

struct Report {
    uint32_t number;
    uint32_t offset;
    const char* text;
};

void PrintTo(const Report& r, std::ostream* out) { *out << r.text; }

class ReportTest : public testing::TestWithParam<Report> {};

// The buffer is first filled with '#' so that leftover bytes would show up. The length check of 29
// passes only if fill_report writes a terminator right after the 29th character, because the '#'
// fill leaves none.
TEST_P(ReportTest, FillsTheTemplate) {
    verline::ReportText text;
    // Whatever the buffer held before, the template comes first.
    std::fill(std::begin(text), std::end(text), '#');
    verline::fill_report(text, GetParam().number, GetParam().offset);
    EXPECT_EQ(std::string(text), GetParam().text);
    EXPECT_EQ(std::string(text).size(), 29u);
}

// The number sits right-aligned in a space-padded slot that ends just before " at". Wider numbers
// overwrite the letters to their left: 12345 replaces the last 'r' of "error", and 4294967295
// covers " error" completely. The offset is always eight zero-padded uppercase hex digits, so 0xA
// becomes 0000000A.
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

class ExceptionTable : public testing::TestWithParam<cases::Exception> {};

// Each case comes from the shared exception table, filtered for the "unit" harness.
// exception_error_number must map the case's code to its listed error number.
TEST_P(ExceptionTable, MapsTheCodeToItsErrorNumber) {
    EXPECT_EQ(verline::exception_error_number(GetParam().code), GetParam().error_number);
}

INSTANTIATE_TEST_SUITE_P(Table, ExceptionTable,
                         testing::ValuesIn(cases::for_harness(cases::exceptions(), "unit")),
                         [](const testing::TestParamInfo<cases::Exception>& info) {
                             // Test names are built from each case's what field.
                             return cases::test_name(info.param.what);
                         });

}  // namespace
