// A plain model of how a command line splits into tokens, kept apart from the
// program's own scanner so that the fuzzer can hold one against the other.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace reference {

// The number of non-empty tokens after token 0, up to the first empty one.
int32_t argument_count(std::string_view command_line);

// Token `n` (n >= 1), whole; empty when any token before it is empty. The
// Unicode command line splits by the same rules, unit by unit.
std::string argument(std::string_view command_line, int32_t n);
std::u16string argument(std::u16string_view command_line, int32_t n);

}  // namespace reference
