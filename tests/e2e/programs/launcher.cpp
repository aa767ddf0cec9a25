// Starts a program as a Windows parent does, with a command line given byte
// for byte, and tells its exit code as GetExitCodeProcess gives it, all 32
// bits, not the low 8 bits of a Linux status.
//   launcher.exe [--result FILE] [--utf-8] HEX_PROGRAM_PATH HEX_COMMAND_LINE
// Both hexadecimal arguments are bytes (two digits a byte), so that any byte
// from 1 to 255 reaches CreateProcessA unchanged. With --utf-8 the bytes are
// UTF-8, and the program is started with CreateProcessW: it gets the Unicode
// command line as given, and its ANSI copy made by Windows, as when cmd or
// Explorer starts it. An empty program path lets CreateProcess find the
// program by the command line's first token.
//
// Without --result the exit code is printed in decimal on standard output.
// With it, FILE gets, one a line,
//   started                once CreateProcess has started the program
//   thread T               with it: the id of the program's first thread,
//                          in hexadecimal, as Wine's debug output names
//                          the thread that wrote each of its lines
//   exit code N            once it has ended, N in decimal
// or, where the program could not be started at all,
//   not started: error N   with GetLastError's number
// so that the caller tells a start that failed (nothing of the program ran)
// from a program that ran and failed, and needs neither the launcher's own
// exit status (which the Linux side may see killed as the process ends) nor
// its output, which the program shares. The program gets the launcher's
// standard handles (inherited; the result file is not) and current folder.
// Exits 0 when the program ran, 1 when it could not be started, 2 on bad
// arguments or a result file that cannot be written.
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

// UTF-8 text as UTF-16 in `wide`, zero-terminated; false if it is not valid
// UTF-8 or does not fit.
bool utf16(const char* text, wchar_t* wide, int space) {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, space) > 0;
}

// Where the launcher tells how the start went: the result file, or
// standard output and standard error.
class Report {
  public:
    explicit Report(HANDLE file) : file_(file) {}

    void started(DWORD thread) const {
        if (file_ == nullptr) return;
        char lines[64];
        std::snprintf(lines, sizeof lines, "started\nthread %04lx\n",
                      static_cast<unsigned long>(thread));
        write(lines);
    }

    void not_started(DWORD error) const {
        char line[64];
        std::snprintf(line, sizeof line, "not started: error %lu\n", error);
        if (file_ != nullptr) {
            write(line);
        } else {
            std::fprintf(stderr, "launcher: CreateProcess failed: error %lu\n", error);
        }
    }

    bool ended(DWORD exit_code) const {
        char line[64];
        std::snprintf(line, sizeof line, "%s%lu\n", file_ != nullptr ? "exit code " : "",
                      static_cast<unsigned long>(exit_code));
        if (file_ == nullptr) return std::fputs(line, stdout) >= 0 && std::fflush(stdout) == 0;
        return write(line);
    }

  private:
    // One line, written through before the launcher goes on.
    bool write(const char* line) const {
        DWORD written = 0;
        DWORD length = static_cast<DWORD>(std::strlen(line));
        return WriteFile(file_, line, length, &written, nullptr) && written == length &&
               FlushFileBuffers(file_);
    }

    HANDLE file_;
};

// The launcher's standard handles, made inheritable, for the program: the
// files or the terminal that the caller gave the launcher.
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

}  // namespace

int main(int argc, char** argv) {
    // CreateProcess takes command lines of up to 32767 characters; a UTF-8
    // path takes up to three bytes for each of its MAX_PATH characters.
    static char program[3 * MAX_PATH + 1], command_line[32768];
    static wchar_t wide_program[MAX_PATH + 1], wide_command_line[32768];
    const char* result_name = nullptr;
    int next = 1;
    if (next + 1 < argc && std::strcmp(argv[next], "--result") == 0) {
        result_name = argv[next + 1];
        next += 2;
    }
    bool wide = next < argc && std::strcmp(argv[next], "--utf-8") == 0;
    if (wide) ++next;
    if (argc - next != 2 || !decode_hex(argv[next], program, sizeof program) ||
        !decode_hex(argv[next + 1], command_line, sizeof command_line) ||
        (wide && (!utf16(program, wide_program, MAX_PATH + 1) ||
                  !utf16(command_line, wide_command_line, 32768)))) {
        std::fputs("usage: launcher [--result FILE] [--utf-8] HEX_PROGRAM_PATH HEX_COMMAND_LINE\n",
                   stderr);
        return 2;
    }
    HANDLE result = nullptr;
    if (result_name != nullptr) {
        result = CreateFileA(result_name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (result == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "launcher: cannot write %s: error %lu\n", result_name,
                         GetLastError());
            return 2;
        }
    }
    Report report(result);
    PROCESS_INFORMATION process{};
    BOOL started;
    if (wide) {
        STARTUPINFOW startup = standard_handles<STARTUPINFOW>();
        started = CreateProcessW(wide_program[0] != 0 ? wide_program : nullptr, wide_command_line,
                                 nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    } else {
        STARTUPINFOA startup = standard_handles<STARTUPINFOA>();
        started = CreateProcessA(program[0] != 0 ? program : nullptr, command_line, nullptr,
                                 nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    }
    if (!started) {
        report.not_started(GetLastError());
        return 1;
    }
    report.started(process.dwThreadId);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exit_code = 0;
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    bool told = report.ended(exit_code);
    if (result != nullptr) CloseHandle(result);
    return told ? 0 : 2;
}
