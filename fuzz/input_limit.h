// The longest input that the fuzzer takes, in bytes: it gives libFuzzer this
// -max_len itself (command_line_fuzzer.cpp), and the maker of the seeds
// refuses a row of the tables that is longer and does not say that the
// fuzzer cannot take it (make_seeds.cpp). libFuzzer would cut such a seed
// to this length without a word. It leaves room for tokens well past the
// program's 256-byte token space.
#pragma once

#include <cstddef>

namespace fuzz_input {

constexpr size_t kMaxLength = 1024;

}  // namespace fuzz_input
