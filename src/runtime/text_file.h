// The buffered output text file and its I/O result.
#pragma once

#include <stdint.h>

#include "runtime/state.h"
#include "runtime/win32.h"

namespace verline {

constexpr uint32_t kNameMax = 259;     // characters of a file name
constexpr uint32_t kBufferSize = 128;  // bytes collected before a write-out

enum class FileState : uint8_t { closed, open_for_output };

// Lives in zero-initialised storage; bind sets its fields before other use.
struct TextFile {
    FileState state;
    bool line_end_write_out;  // a character device: each line end writes out
    // 0, or why the name must not be opened, as bind was told: opening
    // fails with this code and creates nothing.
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

// Gives the file its name, a zero-terminated text in a field of `Size`
// bytes, and `refusal`: 0, or the error number with which opening it is to
// fail because the name would name another file than was meant (arguments.h,
// argument_refusal).
template <uint32_t Size>
void bind(TextFile& file, const char (&name)[Size], int32_t refusal) {
    file.state = FileState::closed;
    file.fill_count = 0;
    file.handle = nullptr;
    file.line_end_write_out = false;
    // The whole field, the name's terminating zero among it: a copy of a
    // fixed size takes less code than one that looks for the zero (16 bytes
    // less in the 32-bit program, 32 in the 64-bit one).
    static_assert(Size <= sizeof file.name, "the name's field fits the file's");
    __builtin_memcpy(file.name, name, Size);
    file.name_refusal = refusal;
}

void open_for_output(TextFile& file);
void write_integer(TextFile& file, int32_t value);
void write_char(TextFile& file, char byte);
// Appends `count` bytes, as that many write character operations would.
void write_text(TextFile& file, const char* bytes, uint32_t count);
// Appends the line end, CR LF. On a character device the line then goes out.
void write_line_end(TextFile& file);
// Appends `count` bytes that end with CR LF, as write_text of the bytes
// before the line end and write_line_end would.
void write_line(TextFile& file, const char* bytes, uint32_t count);
void close(TextFile& file);

// A non-zero I/O result is a run-time error with that number, at the point
// just after the call of this check. It is always a real call.
void io_check();

}  // namespace verline
