// The tables of cases in tests/cases/*.json, read for the C++ harnesses: the
// unit tests against the fake, the emulator against its model, and the maker
// of the fuzzer's seeds. README.md beside them says how a row reads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "fault.h"

namespace cases {

// A harness that a row may not be for: "unit", "emu", "e2e" or "fuzz".
using Harness = std::string;

// Rows that a harness cannot run name it, with the reason.
struct Row {
    std::string what;
    std::map<Harness, std::string> not_in;
};

// Rows of `rows` that `harness` runs.
template <class R>
std::vector<R> for_harness(const std::vector<R>& rows, const Harness& harness) {
    std::vector<R> kept;
    for (const R& row : rows)
        if (row.not_in.count(harness) == 0) kept.push_back(row);
    return kept;
}

// command_lines.json
struct CommandLine : Row {
    std::string line;       // the bytes of the command line
    int32_t count = 0;      // the number of arguments
    std::string argument1;  // argument 1, whole; empty when there is none
};
const std::vector<CommandLine>& command_lines();

// versions.json
struct Version : Row {
    uint32_t value = 0;  // what GetVersion returns
    std::string line;    // the line written for it
};
const std::vector<Version>& versions();
// The row of versions.json with this "what".
const Version& version(const std::string& what);

// calls.json
struct Calls : Row {
    std::vector<std::string> names;  // every call of the run, in order
};
const std::vector<Calls>& calls();
// The calls of the row of calls.json with this "what".
const std::vector<std::string>& calls_of(const std::string& what);

// exceptions.json
struct Exception : Row {
    uint32_t code = 0;
    uint32_t error_number = 0;
};
const std::vector<Exception>& exceptions();

// audience.json
struct Audience : Row {
    Version version;
    bool station_visible = true;  // the window station's flags hold WSF_VISIBLE
    uint32_t session = 1;
    std::set<std::string> missing;  // functions that GetProcAddress does not find
    std::vector<Fault> faults;
    bool box_shown = true;
    // The questions that the row's Windows cannot answer, which the run must
    // not ask: the calls of "asked_only_on" that do not name its version.
    std::set<std::string> not_asked;
};
const std::vector<Audience>& audience();

// code_page.json
struct CodePage : Row {
    Version version;
    std::u16string unicode;  // the command line as the caller wrote it
    std::string ansi;        // the copy that GetCommandLineA gives
    uint32_t exit_code = 0;
    std::optional<std::string> file;  // the file written, if any
    bool argument_in_copy = true;     // the ANSI copy has an argument 1
};
const std::vector<CodePage>& code_page();

// failures.json
struct Failure : Row {
    std::string arguments;  // after "verline.exe "
    std::optional<std::u16string> unicode_arguments;
    std::map<std::string, std::string> devices;  // name: "char" or "pipe"
    std::vector<Fault> faults;
    uint32_t exit_code = 0;
    std::string report;  // columns 1 to 21 of the report
    std::string check;   // where it is detected: "open", "line", "close" or "memory"
    std::optional<std::string> file_after;  // what out.txt holds afterwards
    std::optional<std::string> written;     // the text of the one WriteFile
    std::map<std::string, size_t> calls;    // how many calls of each name
    std::optional<std::vector<std::string>> open_at_exit;
    std::optional<std::string> device_output;
};
const std::vector<Failure>& failures();

// A row shows as its description in the tests' messages.
inline void PrintTo(const CommandLine& r, std::ostream* out) { *out << r.what; }
inline void PrintTo(const Version& r, std::ostream* out) { *out << r.what; }
inline void PrintTo(const Exception& r, std::ostream* out) { *out << r.what; }
inline void PrintTo(const Audience& r, std::ostream* out) { *out << r.what; }
inline void PrintTo(const CodePage& r, std::ostream* out) { *out << r.what; }
inline void PrintTo(const Failure& r, std::ostream* out) { *out << r.what; }

// A test name from a row's description: letters and digits, and _ for any
// other character.
std::string test_name(const std::string& what);

}  // namespace cases
