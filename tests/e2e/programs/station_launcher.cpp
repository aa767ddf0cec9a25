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
// it. Exits 0 when the program ended by itself, 3 when it was still running,
// 1 when something could not be set up or started, 2 on bad arguments.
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

// Makes the hidden station and its desktop; `desktop_path` receives the
// name that STARTUPINFO.lpDesktop takes, "station\desktop".
bool make_hidden_station(HWINSTA& station, char* desktop_path, size_t space) {
    station = CreateWindowStationA(kStation, 0, WINSTA_ALL_ACCESS, nullptr);
    if (station == nullptr) return fail("CreateWindowStationA");
    // A desktop is made on the process's own station: switch to the new one
    // for that, then back.
    HWINSTA own = GetProcessWindowStation();
    if (!SetProcessWindowStation(station)) return fail("SetProcessWindowStation");
    HDESK desktop = CreateDesktopA(kDesktop, nullptr, nullptr, 0, GENERIC_ALL, nullptr);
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
    static char desktop_path[64];
    if (hidden && !make_hidden_station(station, desktop_path, sizeof desktop_path)) return 1;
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
    if (WaitForSingleObject(process.hProcess, wait) != WAIT_OBJECT_0) {
        std::puts("still running");
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        return 3;
    }
    DWORD exit_code = 0;
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hProcess);
    std::printf("exit code: %lu\n", static_cast<unsigned long>(exit_code));
    return 0;
}
