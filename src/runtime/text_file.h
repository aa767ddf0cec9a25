// The buffered output text file and its I/O result.
#pragma once

#include <stdint.h>

#include "runtime/arguments.h"
#include "runtime/state.h"
#include "runtime/win32.h"

namespace verline {

constexpr uint32_t kNameMax = 259;     // characters of a file name
constexpr uint32_t kBufferSize = 128;  // bytes collected before a write-out

// The run-time's own I/O result codes.
constexpr int32_t kErrorUnknownDevice = 105;
constexpr int32_t kErrorNameTooLong = 206;  // Windows' ERROR_FILENAME_EXCED_RANGE
// Windows' ERROR_NO_UNICODE_TRANSLATION: the name is not the one the caller
// wrote (arguments.h, argument_check_code_page).
constexpr int32_t kErrorNameChanged = 1113;

enum class FileState : uint8_t { closed, open_for_output };

// Lives in zero-initialised storage; bind sets its fields before other use.
struct TextFile {
    FileState state;
    bool line_end_write_out;  // a character device: each line end writes out
    // 0, or why the name must not be opened: kErrorNameTooLong when it was
    // not held whole, kErrorNameChanged when the code page changed it.
    // Opening fails with this code and creates nothing.
    int32_t name_refusal;
    HANDLE handle;
    uint32_t fill_count;
    char buffer[kBufferSize];
    char name[kNameMax + 1];
};

// The code of the latest failure of a file operation, 0 if none; a success
// leaves it alone. The program has one thread, so one value serves. It lives
// in the run-time's block; the code of the run-time reaches it through
// runtime(), and this name is for whoever looks at it from outside. It is
// bound to an address that the linker fixes: no code runs to set it, which
// clang-tidy cannot tell.
// NOLINTNEXTLINE(cppcoreguidelines-interfaces-global-init)
inline int32_t& io_result = runtime_state.io_result;

// The program's output text file.
extern TextFile output_text_file;

// The output text file, handed out through a register that the compiler
// cannot see into. Each use of a field is then a short displacement from
// that register, where the file's fixed address would cost four bytes, and
// a base relocation, in every instruction that uses it.
inline TextFile& output_file() {
    TextFile* file = &output_text_file;
    asm("" : "+r"(file));
    return *file;
}

void bind(TextFile& file, const ArgumentText& name);
void open_for_output(TextFile& file);
void write_integer(TextFile& file, int32_t value);
void write_char(TextFile& file, char byte);
// Appends `count` bytes, as that many write character operations would.
void write_text(TextFile& file, const char* bytes, uint32_t count);
void write_line_end(TextFile& file);
void close(TextFile& file);

// A non-zero I/O result is a run-time error with that number, at the point
// just after the call of this check. It is always a real call.
void io_check();

}  // namespace verline
