// The calls a run made, in order, and the questions the tests ask of them:
// shared by the outcome of the unit tests' fake and that of the emulator.
#pragma once

#include <string>
#include <vector>

namespace cases {

// `Call` has at least a `name`.
template <class Call>
struct CallLog {
    std::vector<Call> calls;

    // The calls with this name, in order.
    std::vector<Call> named(const std::string& name) const {
        std::vector<Call> found;
        for (const auto& call : calls)
            if (call.name == name) found.push_back(call);
        return found;
    }

    // Position of the first call with this name, or -1.
    int index_of(const std::string& name) const {
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].name == name) return static_cast<int>(i);
        return -1;
    }

    // Position of the last call with this name, or -1.
    int last_index_of(const std::string& name) const {
        for (size_t i = calls.size(); i-- > 0;)
            if (calls[i].name == name) return static_cast<int>(i);
        return -1;
    }

    // The names of all calls, in order.
    std::vector<std::string> names() const {
        std::vector<std::string> list;
        for (const auto& call : calls) list.push_back(call.name);
        return list;
    }
};

}  // namespace cases
