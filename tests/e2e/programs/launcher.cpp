// Starts a program with a command line given byte for byte and prints its
// exit code, all 32 bits, in decimal on standard output.
//   launcher.exe HEX_PROGRAM_PATH HEX_COMMAND_LINE
//   launcher.exe --utf-8 HEX_PROGRAM_PATH HEX_COMMAND_LINE
// Both arguments are the bytes in hexadecimal (two digits a byte), so that
// any byte from 1 to 255 reaches CreateProcessA unchanged. With --utf-8 the
// bytes are UTF-8, and the program is started with CreateProcessW: it gets
// the Unicode command line as given, and its ANSI copy made by Windows, as
// when cmd or Explorer starts it. Exits 0 when the program ran, 1 when it
// could not be started, 2 on bad arguments.
#include <windows.h>

#include <cstdio>
#include <cstring>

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

}  // namespace

int main(int argc, char** argv) {
    // CreateProcess takes command lines of up to 32767 characters; a UTF-8
    // path takes up to three bytes for each of its MAX_PATH characters.
    static char program[3 * MAX_PATH + 1], command_line[32768];
    static wchar_t wide_program[MAX_PATH + 1], wide_command_line[32768];
    bool wide = argc == 4 && std::strcmp(argv[1], "--utf-8") == 0;
    char** hex = wide ? argv + 2 : argv + 1;
    if (argc != (wide ? 4 : 3) || !decode_hex(hex[0], program, sizeof program) ||
        !decode_hex(hex[1], command_line, sizeof command_line) ||
        (wide && (!utf16(program, wide_program, MAX_PATH + 1) ||
                  !utf16(command_line, wide_command_line, 32768)))) {
        std::fputs("usage: launcher [--utf-8] HEX_PROGRAM_PATH HEX_COMMAND_LINE\n", stderr);
        return 2;
    }
    PROCESS_INFORMATION process{};
    BOOL started;
    if (wide) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        started = CreateProcessW(wide_program, wide_command_line, nullptr, nullptr, FALSE, 0,
                                 nullptr, nullptr, &startup, &process);
    } else {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        started = CreateProcessA(program, command_line, nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &startup, &process);
    }
    if (!started) {
        std::fprintf(stderr, "launcher: CreateProcess failed: error %lu\n", GetLastError());
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exit_code = 0;
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::printf("%lu\n", static_cast<unsigned long>(exit_code));
    return 0;
}
