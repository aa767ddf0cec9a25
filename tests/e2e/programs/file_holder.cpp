// Holds a file open for reading, sharing reading alone, so that another
// process cannot open the file for writing:
//   file_holder.exe PATH
//                  until its standard input ends; prints "holding" once
//                  the file is open
//   file_holder.exe PATH --while COMMAND LINE
//                  while the command line runs, which is the rest of the
//                  holder's own as the caller wrote it; the command gets
//                  the holder's standard handles, and the holder ends with
//                  its exit code
// Exits 1 if it cannot open the file (or start the command).
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "command_tail.h"

namespace {

// Runs the command line with the holder's standard handles; its exit code,
// or 1 where it could not start.
DWORD run_while_held(const wchar_t* rest) {
    static wchar_t command_line[32768];
    lstrcpynW(command_line, rest, sizeof command_line / sizeof(wchar_t));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command_line, nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "file_holder: cannot start the command: error %lu\n", GetLastError());
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exit_code = 1;
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
    bool command = argc > 3 && std::strcmp(argv[2], "--while") == 0;
    if (argc != 2 && !command) {
        std::fputs("usage: file_holder PATH [--while COMMAND LINE]\n", stderr);
        return 2;
    }
    HANDLE file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "file_holder: cannot open %s: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    DWORD exit_code = 0;
    if (command) {
        exit_code = run_while_held(command_tail::after_tokens(GetCommandLineW(), 3));
    } else {
        std::puts("holding");
        std::fflush(stdout);
        while (std::getchar() != EOF) {
        }
    }
    CloseHandle(file);
    return static_cast<int>(exit_code);
}
