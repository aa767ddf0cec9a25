// Runs a command line as a Windows parent does and watches it for a message
// box, for a check that no person attends: a box of the process is read and
// dismissed with its OK button, so that the run ends, and the caller learns
// what it said.
//   box_watcher.exe [--limit SECONDS] [--show FILE] [--list] [--unless-device NAME]
//                   COMMAND LINE
// The command line is the rest of the watcher's own, as the caller wrote it
// (the program's path as its first token), with each escape {U+XXXX} made
// the UTF-16 unit it names; it reaches the program as Unicode text
// (CreateProcessW), with its ANSI copy made by Windows. Prints, one a line,
//   session=N                 the watcher's session (the program's too)
//   station visible=yes|no    whether its window station is visible
//   box title=TEXT            for each box of the program's process, its
//   box text=TEXT             title and its text (ANSI), read once the box
//                             gives both (or, failing that, once half of
//                             SECONDS has passed), before dismissing it
//   exit code=N               the program's exit code, all 32 bits, unsigned
//   file=BYTES                with --show, what FILE holds once the program
//                             has ended: its bytes, each printable ASCII
//                             character as itself and every other byte, and
//                             those that a batch file reads as its own
//                             ("%&<>^|!{}=), as {XX} in hexadecimal; or
//   file=absent, file=folder  where it is no file
//   found=NAME\               with --list, once the program has ended, each
//   found=NAME holding BYTES  folder and file under the current folder, its
//                             path from there and a file's bytes as above,
//                             each character of the path outside printable
//                             ASCII, a blank, and each that a batch file
//                             reads as its own ("%&<>^|!{}=;) as {U+XXXX}
//                             (or NAME unreadable (error N)); the entries
//                             are read from the folders and opened by their
//                             whole path (\\?\), so that no device is opened
// or, where the program could not be started,
//   not started=error N
// or, with --unless-device, where the machine has a device of that name
// (COM1, LPT1: QueryDosDevice finds it), which the program is then not
// started to open,
//   device present=NAME TARGET
// or, where it was still running after SECONDS (default 300), which only a
// hang reaches,
//   still running=N s
// and then it is ended. Exits 0 when the program ended by itself, 1 when it
// could not be started, 3 when it was still running, 4 when the device was
// present, 2 on bad arguments.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "command_tail.h"

namespace {

// The dialog that MessageBox makes has this class.
constexpr char kDialogClass[] = "#32770";

struct BoxSearch {
    DWORD process_id;
    HWND found;
};

BOOL CALLBACK find_box(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<BoxSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char name[16];
    if (owner == search->process_id && IsWindowVisible(window) &&
        GetClassNameA(window, name, sizeof name) > 0 && std::strcmp(name, kDialogClass) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// A window's text, asked of the process that owns it (GetWindowText reads
// no control of another process), waiting up to 10 s for its answer, a
// process under load being slow to give it; empty where none came.
void window_text(HWND window, char* text, size_t space) {
    DWORD_PTR length = 0;
    text[0] = 0;
    if (!SendMessageTimeoutA(window, WM_GETTEXT, space, reinterpret_cast<LPARAM>(text), SMTO_NORMAL,
                             10000, &length)) {
        text[0] = 0;
    }
    text[space - 1] = 0;
}

// The box's text: that of its first static control with text (the icon's
// has none).
struct TextSearch {
    char text[512];
};

BOOL CALLBACK find_text(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<TextSearch*>(parameter);
    char name[16];
    if (GetClassNameA(window, name, sizeof name) == 0 || lstrcmpiA(name, "Static") != 0) {
        return TRUE;
    }
    window_text(window, search->text, sizeof search->text);
    return search->text[0] == 0;
}

// Reads the box's title and text; once both are there, or once `last_try`
// is set, prints them and presses its OK button (posted, as a click of the
// button tells the dialog) and returns true.
bool read_and_dismiss(HWND box, bool last_try) {
    char title[256];
    window_text(box, title, sizeof title);
    TextSearch text{};
    EnumChildWindows(box, find_text, reinterpret_cast<LPARAM>(&text));
    if (!last_try && (title[0] == 0 || text.text[0] == 0)) return false;
    std::printf("box title=%s\nbox text=%s\n", title, text.text);
    std::fflush(stdout);
    HWND ok = GetDlgItem(box, IDOK);
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
    return true;
}

// Prints the bytes of an open file, each printable ASCII character as
// itself and every other byte, and those that a batch file reads as its own,
// as {XX}; then ends the line.
void print_bytes(HANDLE file) {
    unsigned char bytes[4096];
    DWORD read = 0;
    while (ReadFile(file, bytes, sizeof bytes, &read, nullptr) && read > 0) {
        for (DWORD i = 0; i < read; ++i) {
            unsigned char byte = bytes[i];
            if (byte < 0x20 || byte > 0x7E || std::strchr("\"%&<>^|!{}=", byte) != nullptr) {
                std::printf("{%02X}", byte);
            } else {
                std::putchar(byte);
            }
        }
    }
    std::putchar('\n');
}

HANDLE open_to_read(const wchar_t* name) {
    return CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Prints what the file holds, as the usage above says.
void print_file(const wchar_t* name) {
    DWORD attributes = GetFileAttributesW(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        std::puts("file=absent");
        return;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        std::puts("file=folder");
        return;
    }
    HANDLE file = open_to_read(name);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("file=unreadable (error %lu)\n", GetLastError());
        return;
    }
    std::fputs("file=", stdout);
    print_bytes(file);
    CloseHandle(file);
}

// Prints a character of a path as the usage above says.
void print_name_unit(wchar_t unit) {
    if (unit <= 0x20 || unit > 0x7E || std::wcschr(L"\"%&<>^|!{}=;", unit) != nullptr) {
        std::printf("{U+%04X}", static_cast<unsigned>(unit));
    } else {
        std::putchar(static_cast<char>(unit));
    }
}

// The paths that --list walks: "\\?\", the current folder and a backslash,
// then the path of an entry from there, the part that is printed. The
// prefix makes each name the entry's own: a file whose name Windows would
// read as a device (con.txt, where a version does) is opened as the file.
struct FoundPath {
    wchar_t text[32768];
    size_t start;  // where the part below the current folder begins
};

// Prints each folder and file under the folder `path` ends in (with its
// backslash), as the usage above says for --list.
void print_found(FoundPath& path) {
    const size_t length = std::wcslen(path.text);
    constexpr size_t kSpace = sizeof path.text / sizeof path.text[0];
    if (length + 2 > kSpace) return;
    std::wcscpy(path.text + length, L"*");
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(path.text, &entry);
    path.text[length] = 0;
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (std::wcscmp(entry.cFileName, L".") == 0 || std::wcscmp(entry.cFileName, L"..") == 0) {
            continue;
        }
        if (length + std::wcslen(entry.cFileName) + 2 > kSpace) {
            std::puts("found=a path too long to show");
            continue;
        }
        std::wcscpy(path.text + length, entry.cFileName);
        std::fputs("found=", stdout);
        for (const wchar_t* unit = path.text + path.start; *unit != 0; ++unit) {
            print_name_unit(*unit);
        }
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            std::puts("\\");
            std::wcscat(path.text, L"\\");
            print_found(path);
        } else {
            HANDLE file = open_to_read(path.text);
            if (file == INVALID_HANDLE_VALUE) {
                std::printf(" unreadable (error %lu)\n", GetLastError());
            } else {
                std::fputs(" holding ", stdout);
                print_bytes(file);
                CloseHandle(file);
            }
        }
        path.text[length] = 0;
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

// Prints the entries under the current folder, as --list does.
void print_current_folder() {
    static FoundPath path;
    std::wcscpy(path.text, L"\\\\?\\");
    constexpr DWORD kSpace = sizeof path.text / sizeof path.text[0] - 8;
    DWORD length = GetCurrentDirectoryW(kSpace, path.text + 4);
    if (length == 0 || length >= kSpace) {
        std::printf("found=the current folder, unreadable (error %lu)\n", GetLastError());
        return;
    }
    if (path.text[std::wcslen(path.text) - 1] != L'\\') std::wcscat(path.text, L"\\");
    path.start = std::wcslen(path.text);
    print_found(path);
}

// Where a box of the program would show: its session and whether its window
// station is visible; the program is started into both.
void print_surroundings() {
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
        std::printf("session=unknown (error %lu)\n", GetLastError());
    } else {
        std::printf("session=%lu\n", session);
    }
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    if (!GetUserObjectInformationA(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags,
                                   &needed)) {
        std::printf("station visible=unknown (error %lu)\n", GetLastError());
    } else {
        std::printf("station visible=%s\n", (flags.dwFlags & WSF_VISIBLE) != 0 ? "yes" : "no");
    }
    std::fflush(stdout);
}

}  // namespace

int main() {
    static wchar_t command_line[32768], shown[MAX_PATH + 1], device[MAX_PATH + 1];
    const wchar_t* rest = command_tail::after_tokens(GetCommandLineW(), 1);
    unsigned long limit = 300;
    bool options = true, list = false;
    if (std::wcsncmp(rest, L"--limit ", 8) == 0) {
        limit = std::wcstoul(rest + 8, nullptr, 10);
        rest = command_tail::after_tokens(rest, 2);
    }
    if (std::wcsncmp(rest, L"--show ", 7) == 0) {
        options = command_tail::first_token(rest + 7, shown, MAX_PATH + 1) && shown[0] != 0;
        rest = command_tail::after_tokens(rest, 2);
    }
    if (std::wcsncmp(rest, L"--list ", 7) == 0) {
        list = true;
        rest = command_tail::after_tokens(rest, 1);
    }
    if (options && std::wcsncmp(rest, L"--unless-device ", 16) == 0) {
        options = command_tail::first_token(rest + 16, device, MAX_PATH + 1) && device[0] != 0;
        rest = command_tail::after_tokens(rest, 2);
    }
    if (!options || *rest == 0 || limit == 0 ||
        !command_tail::with_escapes(rest, command_line, sizeof command_line / sizeof(wchar_t))) {
        std::fputs(
            "usage: box_watcher [--limit SECONDS] [--show FILE] [--list] [--unless-device NAME] "
            "COMMAND LINE\n",
            stderr);
        return 2;
    }
    print_surroundings();

    // The device's target, as QueryDosDevice gives it: one name or more,
    // each ended by a zero; the first is shown.
    static wchar_t target[4096];
    if (device[0] != 0 && QueryDosDeviceW(device, target, sizeof target / sizeof target[0]) != 0) {
        std::fputs("device present=", stdout);
        for (const wchar_t* unit = device; *unit != 0; ++unit) print_name_unit(*unit);
        std::fputs(" ", stdout);
        for (const wchar_t* unit = target; *unit != 0; ++unit) print_name_unit(*unit);
        std::putchar('\n');
        return 4;
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command_line, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::printf("not started=error %lu\n", GetLastError());
        return 1;
    }
    CloseHandle(process.hThread);
    constexpr DWORD kStep = 50;
    const ULONGLONG start = GetTickCount64();
    const ULONGLONG deadline = start + static_cast<ULONGLONG>(limit) * 1000;
    // A box whose text cannot be read by then is dismissed all the same,
    // with what could be read.
    const ULONGLONG last_read = start + static_cast<ULONGLONG>(limit) * 500;
    HWND dismissed = nullptr;
    while (WaitForSingleObject(process.hProcess, kStep) != WAIT_OBJECT_0) {
        if (GetTickCount64() >= deadline) {
            std::printf("still running=%lu s\n", limit);
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, INFINITE);
            if (shown[0] != 0) print_file(shown);
            if (list) print_current_folder();
            return 3;
        }
        BoxSearch search{process.dwProcessId, nullptr};
        EnumWindows(find_box, reinterpret_cast<LPARAM>(&search));
        // A box goes on showing for a moment after it was told to close.
        if (search.found != nullptr && search.found != dismissed &&
            read_and_dismiss(search.found, GetTickCount64() >= last_read)) {
            dismissed = search.found;
        }
    }
    DWORD exit_code = 0;
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hProcess);
    std::printf("exit code=%lu\n", static_cast<unsigned long>(exit_code));
    if (shown[0] != 0) print_file(shown);
    if (list) print_current_folder();
    return 0;
}
