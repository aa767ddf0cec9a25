#include "version_line.h"

namespace verline {

void write_version_line(TextFile& file, uint32_t version) {
    write_integer(file, static_cast<int32_t>(version & 0xFF));
    write_char(file, '.');
    write_integer(file, static_cast<int32_t>((version & 0xFF00) >> 8));
    write_line_end(file);
}

}  // namespace verline
