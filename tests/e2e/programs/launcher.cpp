// Starts a program as a Windows parent does and records how that went in a
// file of its own, so that the test reads the program's exit code whole, as
// GetExitCodeProcess gives it, and not the low 8 bits of a Linux status.
//   launcher.exe RESULT_FILE ansi|utf8 HEX_PROGRAM_PATH HEX_COMMAND_LINE
// Both hexadecimal arguments are bytes (two digits a byte), so that any byte
// from 1 to 255 reaches CreateProcess unchanged: "ansi" hands them to
// CreateProcessA as they are, "utf8" reads them as UTF-8 and hands the text
// to CreateProcessW, as a Unicode caller does. An empty program path lets
// CreateProcess find the program by the command line's first token.
//
// The result file gets, one a line,
//   started                once CreateProcess has started the program
//   exit code N            once it has ended, N all 32 bits in decimal
// or, where the program could not be started at all,
//   not started: error N   with GetLastError's number
// so that the caller tells a start that failed (nothing of the program ran)
// from a program that ran and failed. The program keeps the launcher's
// standard handles (inherited; the result file is not) and current folder.
// Exits 0 when the program ran, 1 when it could not be started, 2 on bad
// arguments or an unwritable result file.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// Decodes into `bytes`, zero-terminated; false if the text is not hexadecimal
// or holds a zero byte.
bool decode_hex(const char* hex, char* bytes, size_t space) {
    auto nibble = [](char digit) -> int {
        if (digit >= '0' && digit <= '9') return digit - '0';
        if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
        if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
        return -1;
    };
    size_t length = 0;
    for (; hex[0] != 0; hex += 2) {
        int high = nibble(hex[0]);
        int low = hex[1] != 0 ? nibble(hex[1]) : -1;
        if (high < 0 || low < 0 || (high == 0 && low == 0) || length + 1 == space) return false;
        bytes[length++] = static_cast<char>(high * 16 + low);
    }
    bytes[length] = 0;
    return true;
}

// One line into the result file, written through before the launcher goes
// on: the Linux side may see the launcher's own process killed at its end.
bool record(HANDLE result, const char* line) {
    DWORD written = 0;
    DWORD length = static_cast<DWORD>(std::strlen(line));
    return WriteFile(result, line, length, &written, nullptr) && written == length &&
           FlushFileBuffers(result);
}

// The launcher's standard handles, made inheritable, for the program: the
// files or the terminal that the test gave the launcher.
template <typename StartupInfo>
StartupInfo standard_handles() {
    StartupInfo startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    return startup;
}

BOOL start(bool unicode, const char* program, char* command_line, PROCESS_INFORMATION* process) {
    if (!unicode) {
        STARTUPINFOA startup = standard_handles<STARTUPINFOA>();
        return CreateProcessA(program[0] != 0 ? program : nullptr, command_line, nullptr, nullptr,
                              TRUE, 0, nullptr, nullptr, &startup, process);
    }
    static wchar_t wide_program[MAX_PATH + 1], wide_command_line[32768];
    if (!MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, program, -1, wide_program,
                             MAX_PATH + 1) ||
        !MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, command_line, -1, wide_command_line,
                             32768)) {
        return FALSE;
    }
    STARTUPINFOW startup = standard_handles<STARTUPINFOW>();
    return CreateProcessW(wide_program[0] != 0 ? wide_program : nullptr, wide_command_line, nullptr,
                          nullptr, TRUE, 0, nullptr, nullptr, &startup, process);
}

}  // namespace

int main(int argc, char** argv) {
    // CreateProcess takes command lines of up to 32767 characters.
    static char program[MAX_PATH + 1], command_line[32768];
    bool unicode = argc == 5 && std::strcmp(argv[2], "utf8") == 0;
    if (argc != 5 || (!unicode && std::strcmp(argv[2], "ansi") != 0) ||
        !decode_hex(argv[3], program, sizeof program) ||
        !decode_hex(argv[4], command_line, sizeof command_line)) {
        std::fputs("usage: launcher RESULT_FILE ansi|utf8 HEX_PROGRAM_PATH HEX_COMMAND_LINE\n",
                   stderr);
        return 2;
    }
    HANDLE result = CreateFileA(argv[1], GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (result == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "launcher: cannot write %s: error %lu\n", argv[1], GetLastError());
        return 2;
    }
    char line[64];
    PROCESS_INFORMATION process{};
    if (!start(unicode, program, command_line, &process)) {
        std::snprintf(line, sizeof line, "not started: error %lu\n", GetLastError());
        record(result, line);
        return 1;
    }
    record(result, "started\n");
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exit_code = 0;
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::snprintf(line, sizeof line, "exit code %lu\n", static_cast<unsigned long>(exit_code));
    bool recorded = record(result, line);
    CloseHandle(result);
    return recorded ? 0 : 2;
}
