// The text of the run-time error report.
#pragma once

#include <stdint.h>

namespace verline {

// "Runtime error     at 00000000": 29 characters and a terminating zero.
constexpr unsigned kReportLength = 29;
using ReportText = char[kReportLength + 1];

// Fills `text` from the template: the error number in decimal, its last digit
// in column 17 and further digits leftwards over the template; the code
// offset in eight upper-case hexadecimal digits in columns 22 to 29.
void fill_report(ReportText& text, uint32_t error_number, uint32_t code_offset);

}  // namespace verline
