#include "version_line.h"

#include "runtime/digits.h"

namespace verline {

// The major version, the full stop and the minor version are put together
// here and handed to the file in one write: the same bytes, reaching the
// system at the same moments, as writing them one after the other, for less
// code.
void write_version_line(TextFile& file, uint32_t version) {
    char text[7];  // "255.255" at most
    char* end = text + sizeof text;
    char* first = put_digits(end - 1, (version & 0xFF00) >> 8, 10);
    *--first = '.';
    first = put_digits(first - 1, major_version(version), 10);
    write_text(file, first, static_cast<uint32_t>(end - first));
    write_line_end(file);
}

}  // namespace verline
