// What the modelled Windows does during one emulated run (the script, set
// before the run) and what the program did (the outcome).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "call_log.h"
#include "fault.h"

namespace emu {

constexpr uint32_t kFileTypeUnknown = 0;
constexpr uint32_t kFileTypeDisk = 1;
constexpr uint32_t kFileTypeChar = 2;
constexpr uint32_t kFileTypePipe = 3;

// One call of an imported function as the program made it.
struct Call {
    std::string name;
    std::vector<uint32_t> args;  // in order, as 32-bit stack slots
    std::string text;            // CreateFileA's name, WriteFile's bytes, MessageBoxA's text
    std::string caption;         // MessageBoxA's caption
    uint32_t result = 0;         // what the call returned in eax
    uint32_t return_address = 0;
    uint32_t stack_pointer = 0;  // where the return address lies
    // The head of the thread's chain of exception registrations (fs:[0])
    // when the call was made.
    uint32_t exception_list = 0;
};

// A call that raises a processor exception with this code instead of
// returning, at its own address.
struct Raised {
    std::string call;
    uint32_t code = 0;
    int occurrence = -1;  // which call of that name, counting from 0; -1 for every one
    // The function first guards its work as Windows functions do: it puts an
    // exception registration of its own (with the system's handler, which
    // passes the exception on) on its stack at the head of the thread's
    // chain, and the exception arises below it, in the function's frame.
    bool guarded = false;
    // The function's frame runs down past the end of the thread's stack, as
    // a deep recursion inside it would: the exception arises there, in the
    // guard region below the stack's limit.
    bool exhausts_stack = false;
    // The function calls through a null pointer: the exception arises at
    // address 0.
    bool at_address_zero = false;
};

struct Script {
    std::string command_line = "verline.exe";
    // False: the command line runs up to the end of its memory with no
    // terminating zero, so that reading past it faults.
    bool command_line_terminated = true;
    // What GetCommandLineW returns: the command line as the caller wrote it,
    // ended by a zero unit. Unset: each byte of `command_line` as the unit of
    // the same number, which is what MultiByteToWideChar makes of it here.
    std::optional<std::u16string> unicode_command_line;
    uint32_t version = 0x1DB10106;  // 6.1, build 7601

    // Files present before the run, by name, with their content.
    std::map<std::string, std::string> files;
    // Names that open a device rather than a disk file, with its file type;
    // what a device receives goes to Outcome::device_output.
    std::map<std::string, uint32_t> devices = {{"NUL", kFileTypeChar},  {"CON", kFileTypeChar},
                                               {"COM1", kFileTypeChar}, {"LPT1", kFileTypeChar},
                                               {"PRN", kFileTypeChar},  {"AUX", kFileTypeChar}};

    // Calls that fail, and how.
    std::vector<cases::Fault> faults;
    std::vector<Raised> raised;
    // Functions that GetProcAddress does not find, as on a system that lacks
    // them.
    std::set<std::string> missing_functions;

    // The flags of the process's window station, as GetUserObjectInformationA
    // gives them for UOI_FLAGS: WSF_VISIBLE (1) on a station a user sees,
    // clear on a service's; and the session that ProcessIdToSessionId gives
    // for the process.
    uint32_t window_station_flags = 1;
    uint32_t session_id = 1;

    // What SetUnhandledExceptionFilter returns the first time: the filter in
    // place before the program installs its own.
    uint32_t previous_filter = 0;
    // Where the image is loaded; its preferred base if unset. Any other base
    // makes the loader apply the base relocations.
    std::optional<uint32_t> load_base;
    // The run fails when the program executes more instructions than this.
    uint64_t instruction_limit = 20'000'000;
};

// A processor exception delivered to the program.
struct ExceptionEvent {
    uint32_t code = 0;
    uint32_t address = 0;         // where it arose
    uint32_t exception_list = 0;  // the head of the chain of registrations then
    uint32_t filter = 0;          // the unhandled-exception filter in place; 0: none
    // What the program's filter returned; unset if no filter ran.
    std::optional<int32_t> verdict;
    // The number of calls made when the program resumed after the filter;
    // unset if it did not resume.
    std::optional<size_t> resumed_after_calls;
    uint32_t resumed_at = 0;  // where it resumed
};

struct Outcome : cases::CallLog<Call> {
    std::map<std::string, std::string> files;          // every file after the run
    std::map<std::string, std::string> device_output;  // what each device received
    std::vector<std::string> open_handles;             // names still open at the exit
    std::vector<ExceptionEvent> exceptions;
    // What the run-time still held when it called ExitProcess.
    int heaps_at_exit = 0;        // heaps not destroyed
    uint32_t filter_at_exit = 0;  // the unhandled-exception filter in place

    bool exited = false;  // the program ended through ExitProcess
    uint32_t exit_code = 0;
    // Empty when the run ended through ExitProcess and the program used every
    // call correctly; otherwise what went wrong, one sentence per problem.
    std::string failure;

    uint64_t instructions = 0;  // executed inside the image
    // By RVA: the number of calls made before an instruction that starts
    // there first ran; -1 where none ran.
    std::vector<int32_t> first_run;
    uint32_t image_base = 0;  // where the image was loaded
    uint32_t code_start = 0;  // the image base plus the base of code

    // Whether an instruction that starts at this RVA ran.
    bool ran(uint32_t rva) const { return rva < first_run.size() && first_run[rva] >= 0; }

    void fail(const std::string& problem);
};

}  // namespace emu
