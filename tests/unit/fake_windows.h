// A scripted fake of the Windows calls the program makes. It records every
// call with its arguments, keeps files in memory, and makes a call fail as
// the script's faults say.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "call_log.h"
#include "fault.h"
#include "runtime/win32.h"

namespace fake {

// One call as the program made it. Integer arguments in order; the text of
// a string or buffer argument in `text`.
struct Call {
    std::string name;
    std::vector<uint64_t> args;
    std::string text;
};

// What a call should do, set before the program runs.
struct Script {
    std::string command_line = "verline.exe";
    // What GetCommandLineW returns: the command line as the caller wrote
    // it. Unset: each byte of `command_line` as one unit, which is what
    // MultiByteToWideChar makes of it here.
    std::optional<std::u16string> unicode_command_line;
    DWORD version = 0x1DB10106;  // 6.1, build 7601

    // The type of a file that a name opens, unless the name is one of
    // `devices`, which open a device of the type given.
    DWORD file_type = FILE_TYPE_DISK;
    std::map<std::string, DWORD> devices = {{"NUL", FILE_TYPE_CHAR},  {"CON", FILE_TYPE_CHAR},
                                            {"COM1", FILE_TYPE_CHAR}, {"LPT1", FILE_TYPE_CHAR},
                                            {"PRN", FILE_TYPE_CHAR},  {"AUX", FILE_TYPE_CHAR}};
    // Calls that fail, and how.
    std::vector<cases::Fault> faults;
    // Functions that GetProcAddress does not find, as on a system that lacks
    // them.
    std::set<std::string> missing_functions;
    // The process's window station: the flags GetUserObjectInformationA
    // gives for UOI_FLAGS (WSF_VISIBLE on a station a user sees), and the
    // session ProcessIdToSessionId gives for this process.
    DWORD window_station_flags = WSF_VISIBLE;
    DWORD session_id = 1;

    // The first GetVersion call raises this processor exception instead of
    // returning, at this offset from the start of the program's code.
    std::optional<DWORD> exception_in_get_version;
    uint32_t exception_offset = 0x1234;

    // Files present before the run, by name.
    std::map<std::string, std::string> files;
};

// What the program left behind.
struct Outcome : cases::CallLog<Call> {
    std::map<std::string, std::string> files;
    std::string device_output;  // what a character device received
    bool exited = false;        // ExitProcess ended the run
    uint32_t exit_code = 0;
    std::string failure;  // set when the run ended any other way
};

// The script the calls follow, and the state they build up.
Script& script();
Outcome& outcome();

// Clears everything the fake holds and starts a fresh script.
void reset(const Script& next = Script{});

// Where the fake puts the start of the program's code: the low 32 bits of
// this value, so that offsets count from the start of the main routine.
uint32_t code_start();

// Runs the whole program, from its entry point to ExitProcess, in a child
// process with `script`, and returns what it did.
Outcome run_program(const Script& script);

}  // namespace fake
