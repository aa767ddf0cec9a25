/*
 * Reads the list of permitted imports, one DLL, function and reason a line, and compares DLL names
 * without regard to case.
 */
#include "allowed_imports.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pe {

std::vector<AllowedImport> read_allowed_imports(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<AllowedImport> list;
    std::string line;
    // Skipped lines are counted too, so an error names the line as it stands in the file.
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        AllowedImport entry;
        // std::ws drops the blanks after the function, so the reason is the rest of the line with
        // its inner spaces kept.
        fields >> entry.dll >> entry.function >> std::ws;
        std::getline(fields, entry.reason);
        if (entry.dll.empty()) continue;
        if (entry.function.empty() || entry.reason.empty())
            throw std::runtime_error(path + ":" + std::to_string(number) +
                                     ": an entry needs a DLL, a function and a reason");
        list.push_back(entry);
    }
    return list;
}

bool same_dll(const std::string& a, const std::string& b) {
    // Names of different length are unequal, and the cast keeps tolower from receiving a negative
    // char.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace pe
