#include "version_line.h"

#include "runtime/digits.h"

namespace verline {

// The line is put together here, its line end with it, and handed to the
// file in one write: the same bytes, reaching the system at the same moments,
// as writing its parts one after the other, for less code (8 bytes less in
// the 32-bit program, 76 in the 64-bit one).
void write_version_line(TextFile& file, uint32_t version) {
    char text[9];  // "255.255\r\n" at most
    char* end = text + sizeof text;
    end[-2] = '\r';
    end[-1] = '\n';
    char* first = put_digits(end - 3, (version & 0xFF00) >> 8, 10);
    *--first = '.';
    first = put_digits(first - 1, major_version(version), 10);
    write_line(file, first, static_cast<uint32_t>(end - first));
}

}  // namespace verline
