// Starts a program as a service or a deployment agent does, on a window
// station that nobody sees, or on the launcher's own for comparison, and
// tells how it ended.
//   station_launcher.exe hidden|own SECONDS PROGRAM_PATH ARGUMENT
// "hidden" makes a new window station, which is never visible, and a desktop
// on it, and starts the program there (STARTUPINFO.lpDesktop); "own" starts
// it on the launcher's station and desktop. Prints the flags of the
// program's station (UOI_FLAGS: bit 0 is WSF_VISIBLE) and then the exit
// code, all 32 bits, in decimal:
//   station flags: 0
//   exit code: 3
// or, when the program has not ended after SECONDS, "still running" and ends
// it. On the hidden station a box of the program (a dialog window of its
// process on the new desktop) is waited for as well as the program's end:
// nobody can click it, so the launcher prints "box shown" as soon as it
// appears and ends the program. Exits 0 when the program ended by itself, 3
// when it was still running, 4 when it showed a box on the hidden station, 1
// when something could not be set up or started, 2 on bad arguments.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kStation[] = "verline-hidden";
constexpr char kDesktop[] = "Default";

bool fail(const char* what) {
    std::fprintf(stderr, "station_launcher: %s failed: error %lu\n", what, GetLastError());
    return false;
}

// A window of one process: the dialog that MessageBox makes (class
// "#32770").
struct BoxSearch {
    DWORD process_id;
    HWND found;
};

BOOL CALLBACK find_box(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<BoxSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char name[16];
    if (owner == search->process_id && GetClassNameA(window, name, sizeof name) > 0 &&
        std::strcmp(name, "#32770") == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// Waits until the process ends, or until it shows a box on `desktop` where
// one is given, or until `wait` milliseconds have passed; WAIT_OBJECT_0,
// WAIT_ABANDONED for the box, or WAIT_TIMEOUT.
DWORD wait_for_end_or_box(const PROCESS_INFORMATION& process, HDESK desktop, DWORD wait) {
    constexpr DWORD kStep = 100;
    for (DWORD waited = 0;; waited += kStep) {
        DWORD step = wait - waited < kStep ? wait - waited : kStep;
        if (WaitForSingleObject(process.hProcess, step) == WAIT_OBJECT_0) return WAIT_OBJECT_0;
        if (waited + step >= wait) return WAIT_TIMEOUT;
        BoxSearch search{process.dwProcessId, nullptr};
        if (desktop != nullptr) {
            EnumDesktopWindows(desktop, find_box, reinterpret_cast<LPARAM>(&search));
        }
        if (search.found != nullptr) return WAIT_ABANDONED;
    }
}

// Makes the hidden station and its desktop; `desktop_path` receives the
// name that STARTUPINFO.lpDesktop takes, "station\desktop".
bool make_hidden_station(HWINSTA& station, HDESK& desktop, char* desktop_path, size_t space) {
    station = CreateWindowStationA(kStation, 0, WINSTA_ALL_ACCESS, nullptr);
    if (station == nullptr) return fail("CreateWindowStationA");
    // A desktop is made on the process's own station: switch to the new one
    // for that, then back.
    HWINSTA own = GetProcessWindowStation();
    if (!SetProcessWindowStation(station)) return fail("SetProcessWindowStation");
    desktop = CreateDesktopA(kDesktop, nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    bool made = desktop != nullptr || fail("CreateDesktopA");
    if (!SetProcessWindowStation(own)) return fail("SetProcessWindowStation back");
    std::snprintf(desktop_path, space, "%s\\%s", kStation, kDesktop);
    return made;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || (std::strcmp(argv[1], "hidden") != 0 && std::strcmp(argv[1], "own") != 0)) {
        std::fputs("usage: station_launcher hidden|own SECONDS PROGRAM_PATH ARGUMENT\n", stderr);
        return 2;
    }
    bool hidden = std::strcmp(argv[1], "hidden") == 0;
    DWORD wait = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)) * 1000;

    HWINSTA station = GetProcessWindowStation();
    HDESK desktop = nullptr;
    static char desktop_path[64];
    if (hidden && !make_hidden_station(station, desktop, desktop_path, sizeof desktop_path)) {
        return 1;
    }
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    if (!GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed)) {
        fail("GetUserObjectInformationA");
        return 1;
    }
    std::printf("station flags: %lu\n", static_cast<unsigned long>(flags.dwFlags));

    static char command_line[2 * MAX_PATH + 8];
    std::snprintf(command_line, sizeof command_line, "\"%s\" \"%s\"", argv[3], argv[4]);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    if (hidden) startup.lpDesktop = desktop_path;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(argv[3], command_line, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        fail("CreateProcessA");
        return 1;
    }
    CloseHandle(process.hThread);
    DWORD ended = wait_for_end_or_box(process, desktop, wait);
    if (ended != WAIT_OBJECT_0) {
        std::puts(ended == WAIT_ABANDONED ? "box shown" : "still running");
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        return ended == WAIT_ABANDONED ? 4 : 3;
    }
    DWORD exit_code = 0;
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hProcess);
    std::printf("exit code: %lu\n", static_cast<unsigned long>(exit_code));
    return 0;
}
