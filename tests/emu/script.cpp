#include "script.h"

namespace emu {

std::vector<Call> Outcome::named(const std::string& name) const {
    std::vector<Call> found;
    for (const auto& call : calls)
        if (call.name == name) found.push_back(call);
    return found;
}

int Outcome::index_of(const std::string& name) const {
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].name == name) return static_cast<int>(i);
    return -1;
}

int Outcome::last_index_of(const std::string& name) const {
    for (size_t i = calls.size(); i-- > 0;)
        if (calls[i].name == name) return static_cast<int>(i);
    return -1;
}

std::vector<std::string> Outcome::names() const {
    std::vector<std::string> list;
    for (const auto& call : calls) list.push_back(call.name);
    return list;
}

void Outcome::fail(const std::string& problem) {
    if (!failure.empty()) failure += "; ";
    failure += problem;
}

}  // namespace emu
