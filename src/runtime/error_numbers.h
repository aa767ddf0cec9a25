// The program's own error numbers: the exit codes that are not a Windows
// error code passed on, as the README's table of exit codes lists them. A
// number changed here is a number changed for every caller that reads it.
#pragma once

#include <stdint.h>

namespace verline {

// Found by the run-time itself. The file's two refusals carry the numbers
// of the Windows errors that mean the same.
constexpr uint32_t kErrorUnknownDevice = 105;  // a device that Windows cannot classify
constexpr uint32_t kErrorMemoryRefused = 203;  // memory could not be obtained
constexpr uint32_t kErrorNameTooLong = 206;    // Windows' ERROR_FILENAME_EXCED_RANGE
// Windows' ERROR_NO_UNICODE_TRANSLATION: the name is not the one the caller
// wrote, as the ANSI code page changed it (code_page.h).
constexpr uint32_t kErrorNameChanged = 1113;

// Processor exceptions, by the exception that ended the program
// (exceptions.cpp). 206 is both the name too long and a floating-point
// underflow; the report's address tells them apart.
constexpr uint32_t kErrorDivisionByZero = 200;  // integer or floating-point
constexpr uint32_t kErrorArrayBounds = 201;
constexpr uint32_t kErrorStackOverflow = 202;
constexpr uint32_t kErrorFloatOverflow = 205;
constexpr uint32_t kErrorFloatUnderflow = 206;  // or a denormal operand
constexpr uint32_t kErrorFloatFault = 207;      // inexact, invalid operation, stack check
constexpr uint32_t kErrorIntegerOverflow = 215;
constexpr uint32_t kErrorAccessViolation = 216;
constexpr uint32_t kErrorOtherException = 217;
constexpr uint32_t kErrorPrivilegedInstruction = 218;

}  // namespace verline
