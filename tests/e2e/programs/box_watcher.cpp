// Runs a command line as a Windows parent does and watches it for a message
// box, for a check that no person attends: a box of the process is read and
// dismissed with its OK button, so that the run ends, and the caller learns
// what it said.
//   box_watcher.exe [--limit SECONDS] [--show FILE] COMMAND LINE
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
// or, where the program could not be started,
//   not started=error N
// or, where it was still running after SECONDS (default 300), which only a
// hang reaches,
//   still running=N s
// and then it is ended. Exits 0 when the program ended by itself, 1 when it
// could not be started, 3 when it was still running, 2 on bad arguments.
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
    HANDLE file = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("file=unreadable (error %lu)\n", GetLastError());
        return;
    }
    std::fputs("file=", stdout);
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
    CloseHandle(file);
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
    static wchar_t command_line[32768], shown[MAX_PATH + 1];
    const wchar_t* rest = command_tail::after_tokens(GetCommandLineW(), 1);
    unsigned long limit = 300;
    bool options = true;
    if (std::wcsncmp(rest, L"--limit ", 8) == 0) {
        limit = std::wcstoul(rest + 8, nullptr, 10);
        rest = command_tail::after_tokens(rest, 2);
    }
    if (std::wcsncmp(rest, L"--show ", 7) == 0) {
        options = command_tail::first_token(rest + 7, shown, MAX_PATH + 1) && shown[0] != 0;
        rest = command_tail::after_tokens(rest, 2);
    }
    if (!options || *rest == 0 || limit == 0 ||
        !command_tail::with_escapes(rest, command_line, sizeof command_line / sizeof(wchar_t))) {
        std::fputs("usage: box_watcher [--limit SECONDS] [--show FILE] COMMAND LINE\n", stderr);
        return 2;
    }
    print_surroundings();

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
    return 0;
}
