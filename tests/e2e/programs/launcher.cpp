// Starts a program with a command line given byte for byte and prints its
// exit code, all 32 bits, in decimal on standard output.
//   launcher.exe HEX_PROGRAM_PATH HEX_COMMAND_LINE
// Both arguments are the bytes in hexadecimal (two digits a byte), so that
// any byte from 1 to 255 reaches CreateProcessA unchanged. Exits 0 when the
// program ran, 1 when it could not be started, 2 on bad arguments.
#include <windows.h>

#include <cstdio>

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

}  // namespace

int main(int argc, char** argv) {
    // CreateProcessA takes command lines of up to 32767 characters.
    static char program[MAX_PATH + 1], command_line[32768];
    if (argc != 3 || !decode_hex(argv[1], program, sizeof program) ||
        !decode_hex(argv[2], command_line, sizeof command_line)) {
        std::fputs("usage: launcher HEX_PROGRAM_PATH HEX_COMMAND_LINE\n", stderr);
        return 2;
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(program, command_line, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "launcher: CreateProcessA failed: error %lu\n", GetLastError());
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
