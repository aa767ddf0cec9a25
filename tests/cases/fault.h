// One way to say "this call fails with this code", shared by the unit tests'
// fake of the Windows calls and the emulator's model of them, and used by the
// tables of cases.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cases {

struct Fault {
    std::string call;    // the function's name, as the program calls it
    uint32_t error = 0;  // what GetLastError gives after it
    // What it returns; unset: the value by which the function says it failed
    // (INVALID_HANDLE_VALUE from CreateFileA, 0 or FALSE from the others).
    std::optional<uint32_t> result;
    int occurrence = -1;  // which call of that name, counting from 0; -1 for every one
    // The call first does its work, writing its outputs as a successful call
    // would, and then fails all the same: a program that reads an output of a
    // failed call reads what the call left there.
    bool leaves_output = false;

    Fault() = default;
    Fault(std::string call_, uint32_t error_, std::optional<uint32_t> result_ = {},
          int occurrence_ = -1, bool leaves_output_ = false)
        : call(std::move(call_)),
          error(error_),
          result(result_),
          occurrence(occurrence_),
          leaves_output(leaves_output_) {}
};

// The fault that makes call number `occurrence` (from 0) of `call` fail, if
// any.
inline const Fault* fault_for(const std::vector<Fault>& faults, const std::string& call,
                              int occurrence) {
    for (const Fault& f : faults)
        if (f.call == call && (f.occurrence < 0 || f.occurrence == occurrence)) return &f;
    return nullptr;
}

}  // namespace cases
