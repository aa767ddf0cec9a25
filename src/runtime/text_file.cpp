/*
 * Buffers text for a file and hands it to WriteFile when the buffer fills, at each line end on a
 * character device, and at close. A failure does not stop the program on the spot: it stores a
 * Windows error code or a run-time error number in the block's I/O result. io_check then turns a
 * nonzero result into a run-time error at its caller's address. A name_refusal already stored
 * makes the open fail without calling CreateFileA.
 */
#include "runtime/text_file.h"

#include "runtime/digits.h"
#include "runtime/error_numbers.h"
#include "runtime/exit.h"
#include "runtime/system_calls.h"

namespace verline {

TextFile output_text_file;

namespace {

// Hands the buffered bytes to the system. They leave the buffer whether or
// not the system takes them. Returns false on failure, with the code stored.
bool write_out(TextFile& file) {
    uint32_t count = file.fill_count;
    if (count == 0) return true;
    // The count is zeroed before the call, so a failed write drops these bytes rather than sending
    // them again later.
    file.fill_count = 0;
    DWORD written;
    if (system_calls().WriteFile(file.handle, file.buffer, count, &written, nullptr)) return true;
    runtime().io_result = static_cast<int32_t>(system_calls().GetLastError());
    return false;
}

}  // namespace

void write_text(TextFile& file, const char* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        // fill_count stays below kBufferSize between calls, because reaching it writes out, and
        // write_out zeroes the count even when it fails.
        file.buffer[file.fill_count++] = bytes[i];
        // A failed write-out drops the rest of this write.
        if (file.fill_count == kBufferSize && !write_out(file)) return;
    }
}

void open_for_output(TextFile& file) {
    file.fill_count = 0;
    file.line_end_write_out = false;
    file.state = FileState::closed;  // until the open has succeeded
    int32_t error = file.name_refusal;
    if (error == 0) {
        HANDLE handle =
            system_calls().CreateFileA(file.name, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            error = static_cast<int32_t>(system_calls().GetLastError());
        } else {
            file.handle = handle;
            DWORD type = system_calls().GetFileType(handle);
            // A handle of a type Windows cannot classify is closed and reported as error 105. A
            // character device, such as a console, gets a write-out at each line end.
            if (type != FILE_TYPE_UNKNOWN) {
                file.line_end_write_out = type == FILE_TYPE_CHAR;
                file.state = FileState::open_for_output;
                return;
            }
            system_calls().CloseHandle(handle);
            error = kErrorUnknownDevice;
        }
    }
    runtime().io_result = error;
}

void write_integer(TextFile& file, int32_t value) {
    char digits[11];  // a sign and up to ten digits
    char* last = digits + sizeof digits - 1;
    // The negation is done unsigned so that INT32_MIN works: 0u - 0x80000000 is 2147483648, ten
    // digits, and with the sign the eleven bytes are filled exactly.
    uint32_t magnitude =
        value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    char* first = put_digits(last, magnitude, 10);
    if (value < 0) *--first = '-';
    write_text(file, first, static_cast<uint32_t>(last + 1 - first));
}

void write_char(TextFile& file, char byte) { write_text(file, &byte, 1); }

void write_line(TextFile& file, const char* bytes, uint32_t count) {
    write_text(file, bytes, count);
    if (file.line_end_write_out) write_out(file);
}

void write_line_end(TextFile& file) { write_line(file, "\r\n", 2); }

void close(TextFile& file) {
    // After a failed write-out the state stays open and the failure's code stays in the I/O
    // result.
    if (!write_out(file)) return;  // the handle stays open
    file.state = FileState::closed;
    if (system_calls().CloseHandle(file.handle) != TRUE)
        runtime().io_result = static_cast<int32_t>(system_calls().GetLastError());
}

// Never inlined, so that the return address belongs to the routine that checks.
__attribute__((noinline, noipa)) void io_check() {
    RuntimeState& state = runtime();
    if (state.io_result != 0)
        run_error(state, static_cast<uint32_t>(state.io_result), __builtin_return_address(0));
}

}  // namespace verline
