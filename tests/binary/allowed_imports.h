// The list of Windows functions that the shipped program may import, each
// with the reason it is there, read from allowed_imports.txt.
#pragma once

#include <string>
#include <vector>

namespace pe {

struct AllowedImport {
    std::string dll;
    std::string function;
    std::string reason;
};

// Reads the list; a line without a reason is an error.
std::vector<AllowedImport> read_allowed_imports(const std::string& path);

// DLL names compare without regard to case, as the loader compares them.
bool same_dll(const std::string& a, const std::string& b);

}  // namespace pe
