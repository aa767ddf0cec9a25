#include "runtime/report.h"

#include "runtime/digits.h"

namespace verline {

namespace {

constexpr char kTemplate[] = "Runtime error     at 00000000";
static_assert(sizeof(kTemplate) == kReportLength + 1);

constexpr unsigned kNumberLastColumn = 17;  // columns count from 1
constexpr unsigned kOffsetLastColumn = 29;

}  // namespace

void fill_report(ReportText& text, uint32_t error_number, uint32_t code_offset) {
    __builtin_memcpy(text, kTemplate, sizeof kTemplate);

    // At most ten decimal digits, so the number reaches column 8 at most.
    put_digits(&text[kNumberLastColumn - 1], error_number, 10);
    // As many hexadecimal digits as the offset needs; the template's zeros
    // stay in front of them.
    put_digits(&text[kOffsetLastColumn - 1], code_offset, 16);
}

}  // namespace verline
