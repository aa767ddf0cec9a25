// The report's text for error numbers of every length, from one digit to
// ten, made by CreateFileA failing with each as its code.
#include <gtest/gtest.h>

#include "emu_support.h"

namespace {

struct Number {
    uint32_t code;
    const char* before_address;  // columns 1 to 21 of the report
};

void PrintTo(const Number& n, std::ostream* out) { *out << n.code; }

class ReportText : public testing::TestWithParam<Number> {};

emu::Outcome open_failing_with(uint32_t code) {
    emu::Script script = emu_test::with_arguments("out.txt");
    script.faults.push_back({"CreateFileA", code});
    return emu_test::run(script);
}

TEST_P(ReportText, PutsTheNumbersLastDigitInColumn17) {
    emu::Outcome o = open_failing_with(GetParam().code);
    ASSERT_EQ(o.failure, "");
    EXPECT_EQ(o.exit_code, GetParam().code) << "all 32 bits of the number";
    std::string text = emu_test::report_of(o).text;
    ASSERT_EQ(text.size(), 29u);
    EXPECT_EQ(text.substr(0, 21), GetParam().before_address);
    // The number never reaches the address field: it is that of the same
    // check with another number.
    static const std::string other = emu_test::report_of(open_failing_with(2)).text;
    EXPECT_EQ(text.substr(21), other.substr(21));
}

INSTANTIATE_TEST_SUITE_P(
    Digits, ReportText,
    testing::Values(Number{3, "Runtime error   3 at "}, Number{32, "Runtime error  32 at "},
                    Number{105, "Runtime error 105 at "}, Number{1006, "Runtime error1006 at "},
                    Number{12345, "Runtime erro12345 at "}, Number{123456, "Runtime err123456 at "},
                    Number{1234567, "Runtime er1234567 at "},
                    Number{12345678, "Runtime e12345678 at "},
                    Number{123456789, "Runtime 123456789 at "},
                    Number{4294967295, "Runtime4294967295 at "}),
    [](const testing::TestParamInfo<Number>& info) {
        return "Code" + std::to_string(info.param.code);
    });

}  // namespace
