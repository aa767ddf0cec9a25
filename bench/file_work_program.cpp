// The floor with the file work: the least that writing the version file can
// cost. No run-time, no start-up files, no command line read: the entry
// point makes the file calls of a normal verline.exe run, with the same
// arguments, on a fixed name, then ExitProcess(0). The line comes from
// GetVersion, formatted as verline.exe formats it, so that its bytes can be
// checked against verline.exe's.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// Writes VALUE in decimal, without leading zeros, at AT; returns the end.
char* put_decimal(char* at, unsigned value) {
    if (value >= 10) at = put_decimal(at, value / 10);
    *at = static_cast<char>('0' + value % 10);
    return at + 1;
}

}  // namespace

extern "C" [[noreturn]] void file_work_program_entry() {
    const DWORD version = GetVersion();
    char line[9];  // "255.255\r\n" at most
    char* end = put_decimal(line, version & 0xFF);
    *end++ = '.';
    end = put_decimal(end, (version >> 8) & 0xFF);
    *end++ = '\r';
    *end++ = '\n';

    HANDLE file = CreateFileA("file_work.txt", GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written;
    WriteFile(file, line, static_cast<DWORD>(end - line), &written, nullptr);
    CloseHandle(file);
    ExitProcess(0);
}
