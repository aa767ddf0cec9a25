/*
 * Stands in for the Windows functions the run-time imports, so that the program can run natively
 * under unit tests. Each fake first records its call, with arguments and any text, in the current
 * outcome, then asks the script whether this occurrence is to fail; answer() either does the work
 * or returns the failure value and leaves the fault's code for GetLastError. The fakes share one
 * script, one outcome, one last error, one installed filter and one open file name, and reset()
 * must clear these before each test. run_program() runs the program in a forked child, whose
 * ExitProcess sends the outcome back through a pipe as hex-encoded lines.
 */
#include "fake_windows.h"

#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <type_traits>
#include <utility>

#include "runtime/startup.h"
#include "runtime/state.h"

namespace fake {

namespace {

Script current_script;
Outcome current_outcome;
// Shared by every fake: work lambdas and faults set it, GetLastError returns it, and reset()
// clears it.
DWORD last_error;
// Set through SetUnhandledExceptionFilter; raise_exception() calls it, and with none installed the
// exception is only noted as a failure.
LPTOP_LEVEL_EXCEPTION_FILTER installed_filter;
int exit_pipe = -1;  // in a child run: where the outcome goes at ExitProcess

// Fixed handle values; the fakes check them where it matters: GetUserObjectInformationA wants
// kWindowStation, and GetProcAddress looks functions up by kUser32 or kKernel32.
HANDLE const kHeap = reinterpret_cast<HANDLE>(0x4EA9);
HANDLE const kFile = reinterpret_cast<HANDLE>(0xF11E);
HMODULE const kUser32 = reinterpret_cast<HMODULE>(0x5E32);
HMODULE const kKernel32 = reinterpret_cast<HMODULE>(0xE32);
HWINSTA const kWindowStation = reinterpret_cast<HWINSTA>(0x57A7);
// ProcessIdToSessionId answers only for this id.
DWORD const kProcessId = 0x1D4;
// Filled by reset(), either from the script's own wide line or by widening each byte of the narrow
// line; GetCommandLineW hands out its buffer.
std::u16string unicode_command_line;
std::string open_name;
// Only one file is tracked: each CreateFileA replaces open_name, and WriteFile and GetFileType
// ignore their handle and use it.
bool open_device;  // the open name is a device: what it receives goes to device_output

// Records a call, and returns the fault that the script plans for it, if any.
const cases::Fault* record(const char* name, std::vector<uint64_t> args = {},
                           std::string text = {}) {
    // Counted before the push, so the first call of a name is occurrence 0; a third WriteFile,
    // with two already recorded, asks for fault occurrence 2.
    int occurrence = static_cast<int>(current_outcome.named(name).size());
    current_outcome.calls.push_back(Call{name, std::move(args), std::move(text)});
    return cases::fault_for(current_script.faults, name, occurrence);
}

// The type of the device that a name opens, by the name alone or after the
// \\.\ prefix, in any case; unset for a name that is no device.
std::optional<DWORD> device_type(const std::string& name) {
    // rfind at position 0 is a prefix test: "\\.\CON" becomes "CON". Both the bare and the full
    // name are compared, so a device listed with the prefix still matches.
    std::string bare = name.rfind("\\\\.\\", 0) == 0 ? name.substr(4) : name;
    for (const auto& [device, type] : current_script.devices)
        if (strcasecmp(device.c_str(), bare.c_str()) == 0 ||
            strcasecmp(device.c_str(), name.c_str()) == 0)
            return type;
    return std::nullopt;
}

// A 32-bit result as the function's own type: a handle or pointer as a
// 32-bit Windows would widen it, so that 0xFFFFFFFF is INVALID_HANDLE_VALUE.
template <class Result>
Result widened(uint32_t value) {
    // Goes through int32_t so that the value is sign-extended: 0xFFFFFFFF becomes -1 and then an
    // all-ones pointer, which on a 64-bit host equals INVALID_HANDLE_VALUE.
    if constexpr (std::is_pointer_v<Result>)
        return reinterpret_cast<Result>(static_cast<intptr_t>(static_cast<int32_t>(value)));
    else
        return static_cast<Result>(value);
}

// Answers a call: its work, unless `fault` makes it fail. A failing call
// returns `failure` (or the fault's own result) and leaves the fault's code
// for GetLastError; one whose fault leaves its output does its work first.
template <class Result, class Work>
Result answer(const cases::Fault* fault, Result failure, Work work) {
    if (fault == nullptr) return work();
    // The work's own result is dropped here, and any error it left in last_error is replaced by
    // the fault's code on the next line.
    if (fault->leaves_output) work();
    last_error = fault->error;
    return fault->result ? widened<Result>(*fault->result) : failure;
}

uint64_t value(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

// The outcome crosses from the child to the parent as lines of hex fields.
std::string hex(const std::string& bytes) {
    // Each byte becomes two lower-case digits, so "A" becomes "41"; an empty string becomes "-" so
    // that the field is still a token for >> to read.
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

std::string unhex(const std::string& text) {
    if (text == "-") return {};
    std::string out;
    // Pairs of digits are decoded; a trailing odd digit is ignored.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// One "exit" line, one "device" line, one "file" line for each file, and one "call" line for each
// call. Names and contents are hex-encoded, call names go as they are, and each call's arguments
// follow their count in decimal.
std::string serialize(const Outcome& o) {
    std::ostringstream out;
    out << "exit " << o.exit_code << "\n";
    out << "device " << hex(o.device_output) << "\n";
    for (const auto& [name, content] : o.files)
        out << "file " << hex(name) << " " << hex(content) << "\n";
    for (const auto& call : o.calls) {
        out << "call " << call.name << " " << hex(call.text) << " " << call.args.size();
        for (uint64_t a : call.args) out << " " << a;
        out << "\n";
    }
    return out.str();
}

Outcome deserialize(const std::string& data) {
    Outcome o;
    std::istringstream in(data);
    std::string kind;
    // Reads token by token; a token of an unknown kind is skipped on its own. Seeing an "exit"
    // line is what marks the outcome as exited.
    while (in >> kind) {
        if (kind == "exit") {
            in >> o.exit_code;
            o.exited = true;
        } else if (kind == "device") {
            std::string bytes;
            in >> bytes;
            o.device_output = unhex(bytes);
        } else if (kind == "file") {
            std::string name, content;
            in >> name >> content;
            o.files[unhex(name)] = unhex(content);
        } else if (kind == "call") {
            Call call;
            std::string text;
            size_t count;
            in >> call.name >> text >> count;
            call.text = unhex(text);
            call.args.resize(count);
            for (auto& a : call.args) in >> a;
            o.calls.push_back(call);
        }
    }
    return o;
}

// Delivers a processor exception to the installed filter as the system
// would, and resumes where the filter says.
void raise_exception(DWORD code, void* address) {
    record("RaiseException", {code, value(address)});
    // With no filter the function returns, and the calling fake goes on as if nothing had been
    // raised.
    if (installed_filter == nullptr) {
        current_outcome.failure = "exception with no filter installed";
        return;
    }
    EXCEPTION_RECORD record_{};
    record_.ExceptionCode = code;
    record_.ExceptionAddress = address;
    // Starts zeroed, so resuming depends on the filter having set Rsp and Rip in it.
    CONTEXT context{};
    EXCEPTION_POINTERS pointers{&record_, &context};
    LONG verdict = installed_filter(&pointers);
    record("FilterReturned", {static_cast<uint64_t>(static_cast<int64_t>(verdict))});
    if (verdict != EXCEPTION_CONTINUE_EXECUTION) {
        current_outcome.failure = "filter did not continue execution";
        ExitProcess(0xDEAD);
    }
    // Rsp must be 8 modulo 16, which is the alignment a function sees at its entry once a call has
    // pushed its return address.
    if (context.Rsp % 16 != 8) {
        current_outcome.failure = "resumed with a misaligned stack";
        ExitProcess(0xDEAD);
    }
    // Moves to the filter's stack and jumps to its Rip; the frames of this function and of its
    // calling fake are abandoned.
    asm volatile("mov %0, %%rsp\n\tjmp *%1" : : "r"(context.Rsp), "r"(context.Rip) : "memory");
    __builtin_unreachable();
}

// A fake image whose base of code makes code_start() the program's start.
struct FakeImage {
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS nt;
} image;

}  // namespace

Script& script() { return current_script; }
Outcome& outcome() { return current_outcome; }

// The outcome's files start as the script's files, so CreateFileA can tell when a file already
// exists.
void reset(const Script& next) {
    current_script = next;
    current_outcome = Outcome{};
    current_outcome.files = next.files;
    last_error = 0;
    installed_filter = nullptr;
    open_name.clear();
    open_device = false;
    unicode_command_line.clear();
    if (next.unicode_command_line) {
        unicode_command_line = *next.unicode_command_line;
    } else {
        for (unsigned char byte : next.command_line) unicode_command_line += char16_t(byte);
    }
}

uint32_t code_start() {
    // Only the low 32 bits of program_main's address are kept.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&verline::program_main));
}

Outcome run_program(const Script& s) {
    reset(s);
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    // Flushed before the fork, so that the child does not print a second copy of output still
    // buffered.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // Each side closes the end it does not use; once the child has exited, nothing holds the
        // write end open, so the parent's read loop ends.
        close(fds[0]);
        exit_pipe = fds[1];
        // A new process: the loader gives the run-time its block zeroed. A
        // test that used the run-time in the test process itself (the text
        // file's tests, say) left its heap there, which the fork copies.
        verline::runtime_state = verline::RuntimeState{};
        // The entry point is meant to end through ExitProcess, which writes the outcome to
        // exit_pipe and calls _exit.
        WinMainCRTStartup();
        // The entry point never returns; report it if it does.
        current_outcome.failure = "entry point returned";
        std::string data = serialize(current_outcome);
        (void)!write(exit_pipe, data.data(), data.size());
        _exit(1);
    }
    close(fds[1]);
    std::string data;
    char chunk[4096];
    ssize_t got;
    while ((got = read(fds[0], chunk, sizeof chunk)) > 0)
        data.append(chunk, static_cast<size_t>(got));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    Outcome o = deserialize(data);
    // A child killed by a signal, or one that never wrote an "exit" line, is reported as a
    // failure.
    if (!WIFEXITED(status))
        o.failure = "child ended by signal " + std::to_string(WTERMSIG(status));
    else if (!o.exited && o.failure.empty())
        o.failure = "child ended without ExitProcess";
    return o;
}

}  // namespace fake

using fake::answer;
using fake::current_outcome;
using fake::current_script;
using fake::last_error;
using fake::open_device;
using fake::open_name;
using fake::record;
using fake::value;

const IMAGE_DOS_HEADER* image_headers() {
    auto& image = fake::image;
    // e_lfanew is the offset of the NT headers inside FakeImage. BaseOfCode is code_start() minus
    // the image's address, both cut to 32 bits, so base plus BaseOfCode gives back code_start():
    // an image at 0x1000 and a start at 0x5000 give 0x4000.
    image.dos.e_lfanew = static_cast<LONG>(offsetof(fake::FakeImage, nt));
    image.nt.OptionalHeader.BaseOfCode =
        fake::code_start() - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&image));
    return &image.dos;
}

extern "C" {

LPSTR WINAPI GetCommandLineA(void) {
    // Points into the script's own string, so the pointer is only good until the script changes.
    return answer(record("GetCommandLineA"), LPSTR{nullptr},
                  [] { return current_script.command_line.data(); });
}

DWORD WINAPI GetVersion(void) {
    return answer(record("GetVersion"), DWORD{0}, [] {
        // Only the first GetVersion call raises (the record is already counted), at the program's
        // start plus the script's offset.
        if (current_script.exception_in_get_version &&
            current_outcome.named("GetVersion").size() == 1) {
            auto* address = reinterpret_cast<void*>(
                static_cast<uintptr_t>(fake::code_start() + current_script.exception_offset));
            fake::raise_exception(*current_script.exception_in_get_version, address);
        }
        return current_script.version;
    });
}

HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE template_file) {
    auto fault =
        record("CreateFileA",
               {access, share, value(security), disposition, flags, value(template_file)}, name);
    return answer(fault, INVALID_HANDLE_VALUE, [&] {
        auto& files = current_outcome.files;
        // Like Windows: CREATE_ALWAYS over an existing file succeeds and
        // leaves ERROR_ALREADY_EXISTS behind.
        last_error = files.count(name) != 0 ? 183 : 0;
        open_name = name;
        // A listed device, or any name when the script says every file is a character device,
        // counts as a device; devices get no entry in the outcome's files.
        open_device = fake::device_type(name) || current_script.file_type == FILE_TYPE_CHAR;
        if (!open_device) files[open_name] = "";
        return fake::kFile;
    });
}

DWORD WINAPI GetFileType(HANDLE file) {
    return answer(record("GetFileType", {value(file)}), DWORD{FILE_TYPE_UNKNOWN},
                  [] { return fake::device_type(open_name).value_or(current_script.file_type); });
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written,
                      LPOVERLAPPED overlapped) {
    // The bytes are copied before recording, and every successful write takes all of them,
    // appending to whatever open_name currently names.
    std::string bytes(static_cast<const char*>(buffer), count);
    auto fault =
        record("WriteFile", {value(file), count, value(written), value(overlapped)}, bytes);
    return answer(fault, BOOL{FALSE}, [&] {
        if (open_device)
            current_outcome.device_output += bytes;
        else
            current_outcome.files[open_name] += bytes;
        *written = count;
        return BOOL{TRUE};
    });
}

BOOL WINAPI CloseHandle(HANDLE object) {
    return answer(record("CloseHandle", {value(object)}), BOOL{FALSE}, [] { return BOOL{TRUE}; });
}

DWORD WINAPI GetLastError(void) {
    // Records the value it is about to return.
    auto fault = record("GetLastError", {last_error});
    return answer(fault, DWORD{0}, [] { return last_error; });
}

void WINAPI ExitProcess(UINT exit_code) {
    record("ExitProcess", {exit_code});
    current_outcome.exit_code = exit_code;
    current_outcome.exited = true;
    // Only a forked child has a pipe; a call from the test process itself aborts.
    if (fake::exit_pipe < 0) {
        std::fprintf(stderr, "ExitProcess(%u) outside a child run\n", exit_code);
        std::abort();
    }
    std::string data = fake::serialize(current_outcome);
    (void)!write(fake::exit_pipe, data.data(), data.size());
    // _exit ends the child without running exit handlers or flushing stdio in it.
    _exit(0);
}

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    auto fault = record("MessageBoxA", {value(owner), type}, std::string(text) + "|" + caption);
    return answer(fault, 0, [] { return 1; });  // IDOK: the user dismissed the box
}

LPWSTR WINAPI GetCommandLineW(void) {
    return answer(record("GetCommandLineW"), LPWSTR{nullptr},
                  [] { return fake::unicode_command_line.data(); });
}

// MultiByteToWideChar(code page, flags, bytes, byte count, units, unit
// count): each byte becomes the unit of the same number, as in a code page
// whose upper half is Latin-1.
int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR bytes, int byte_count,
                               LPWSTR units, int unit_count) {
    std::string text(bytes, static_cast<size_t>(byte_count));
    auto fault = record(
        "MultiByteToWideChar",
        {code_page, flags, static_cast<uint64_t>(byte_count), static_cast<uint64_t>(unit_count)},
        text);
    return answer(fault, 0, [&] {
        // No zero is added after the units: the result is exactly byte_count units.
        if (byte_count > unit_count) {
            last_error = 122;  // insufficient buffer
            return 0;
        }
        for (int i = 0; i < byte_count; ++i) units[i] = static_cast<unsigned char>(text[i]);
        return byte_count;
    });
}

HMODULE WINAPI LoadLibraryA(LPCSTR name) {
    return answer(record("LoadLibraryA", {}, name), HMODULE{nullptr}, [&] {
        std::string lower;
        // Lower-casing makes the match case-insensitive; only kernel32.dll and user32.dll load.
        for (const char* c = name; *c != 0; ++c) lower += static_cast<char>(std::tolower(*c));
        if (lower == "kernel32.dll") return fake::kKernel32;
        if (lower == "user32.dll") return fake::kUser32;
        last_error = 126;  // module not found
        return HMODULE{nullptr};
    });
}

HWINSTA WINAPI GetProcessWindowStation(void) {
    return answer(record("GetProcessWindowStation"), HWINSTA{nullptr},
                  [] { return fake::kWindowStation; });
}

BOOL WINAPI GetUserObjectInformationA(HANDLE object, int index, PVOID information, DWORD length,
                                      LPDWORD length_needed) {
    auto fault = record("GetUserObjectInformationA", {value(object), static_cast<uint64_t>(index),
                                                      length, value(length_needed)});
    return answer(fault, BOOL{FALSE}, [&] {
        if (object != fake::kWindowStation || index != UOI_FLAGS) {
            last_error = 6;  // invalid handle
            return BOOL{FALSE};
        }
        // The needed length is set before the length check, so a short buffer still learns that 12
        // bytes are needed.
        if (length_needed != nullptr) *length_needed = sizeof(USEROBJECTFLAGS);
        if (length < sizeof(USEROBJECTFLAGS)) {
            last_error = 122;  // insufficient buffer
            return BOOL{FALSE};
        }
        // fInherit TRUE, fReserved FALSE, and dwFlags from the script.
        USEROBJECTFLAGS flags{TRUE, FALSE, current_script.window_station_flags};
        std::memcpy(information, &flags, sizeof flags);
        return BOOL{TRUE};
    });
}

DWORD WINAPI GetCurrentProcessId(void) {
    return answer(record("GetCurrentProcessId"), DWORD{0}, [] { return fake::kProcessId; });
}

BOOL WINAPI ProcessIdToSessionId(DWORD process_id, DWORD* session_id) {
    auto fault = record("ProcessIdToSessionId", {process_id, value(session_id)});
    return answer(fault, BOOL{FALSE}, [&] {
        if (process_id != fake::kProcessId) {
            last_error = 5;  // access denied
            return BOOL{FALSE};
        }
        *session_id = current_script.session_id;
        return BOOL{TRUE};
    });
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
    return answer(record("GetProcAddress", {value(module)}, name), FARPROC{nullptr}, [&] {
        static const struct {
            HMODULE module;
            const char* name;
            void* function;
        } kFunctions[] = {
            {fake::kUser32, "MessageBoxA", reinterpret_cast<void*>(&MessageBoxA)},
            {fake::kUser32, "GetProcessWindowStation",
             reinterpret_cast<void*>(&GetProcessWindowStation)},
            {fake::kUser32, "GetUserObjectInformationA",
             reinterpret_cast<void*>(&GetUserObjectInformationA)},
            {fake::kKernel32, "GetCommandLineW", reinterpret_cast<void*>(&GetCommandLineW)},
            {fake::kKernel32, "MultiByteToWideChar", reinterpret_cast<void*>(&MultiByteToWideChar)},
            {fake::kKernel32, "GetCurrentProcessId", reinterpret_cast<void*>(&GetCurrentProcessId)},
            {fake::kKernel32, "ProcessIdToSessionId",
             reinterpret_cast<void*>(&ProcessIdToSessionId)},
        };
        // A name in missing_functions is hidden from every module. The name comparison is
        // case-sensitive.
        for (const auto& f : kFunctions)
            if (f.module == module && std::strcmp(f.name, name) == 0 &&
                current_script.missing_functions.count(name) == 0)
                return reinterpret_cast<FARPROC>(f.function);
        last_error = 127;  // procedure not found
        return FARPROC{nullptr};
    });
}

HANDLE WINAPI HeapCreate(DWORD options, size_t initial_size, size_t maximum_size) {
    // Every heap gets the same handle, whatever the sizes.
    return answer(record("HeapCreate", {options, initial_size, maximum_size}), HANDLE{nullptr},
                  [] { return fake::kHeap; });
}

BOOL WINAPI HeapDestroy(HANDLE heap) {
    return answer(record("HeapDestroy", {value(heap)}), BOOL{FALSE}, [] { return BOOL{TRUE}; });
}

LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, size_t size) {
    auto fault = record("HeapAlloc", {value(heap), flags, size});
    // Left to the end of the child process, as the heap's memory would be.
    LPVOID block = answer(fault, LPVOID{nullptr}, [&] { return std::calloc(1, size); });
    // Appended after answer(), so a failed allocation records 0 as its block.
    current_outcome.calls.back().args.push_back(value(block));  // the block, as the 4th value
    return block;
}

BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID block) {
    auto fault = record("HeapFree", {value(heap), flags, value(block)});
    // Only records the call: the memory itself stays allocated.
    return answer(fault, BOOL{FALSE}, [] { return BOOL{TRUE}; });
}

LPTOP_LEVEL_EXCEPTION_FILTER WINAPI
SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
    auto fault = record("SetUnhandledExceptionFilter", {value(reinterpret_cast<void*>(filter))});
    return answer(fault, LPTOP_LEVEL_EXCEPTION_FILTER{nullptr},
                  [&] { return std::exchange(fake::installed_filter, filter); });
}

}  // extern "C"
