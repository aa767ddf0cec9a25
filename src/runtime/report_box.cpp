#include "runtime/report_box.h"

#include "runtime/library.h"
#include "runtime/system_calls.h"
#include "runtime/system_version.h"
#include "runtime/win32.h"

namespace verline {

namespace {

// The process's window station is one that shows nothing: it lacks the
// visible flag, as the stations that services and agents run on do.
bool window_station_hidden(HMODULE user_interface) {
    using StationFunction = HWINSTA(WINAPI*)();
    using InformationFunction = BOOL(WINAPI*)(HANDLE, int, PVOID, DWORD, LPDWORD);
    auto station = look_up<StationFunction>(user_interface, "GetProcessWindowStation");
    auto information = look_up<InformationFunction>(user_interface, "GetUserObjectInformationA");
    if (station == nullptr || information == nullptr) return false;
    HWINSTA own_station = station();
    if (own_station == nullptr) return false;
    USEROBJECTFLAGS flags;
    DWORD needed;
    if (!information(own_station, UOI_FLAGS, &flags, sizeof flags, &needed)) return false;
    return (flags.dwFlags & WSF_VISIBLE) == 0;
}

// The process runs in session 0 of Windows Vista or later: there the
// system keeps services apart from every user's desktop. Before Vista the
// user at the console works in session 0 too.
bool in_services_session(uint32_t version) {
    if (major_version(version) < 6) return false;
    using ProcessFunction = DWORD(WINAPI*)();
    using SessionFunction = BOOL(WINAPI*)(DWORD, DWORD*);
    HMODULE kernel = kernel32();
    if (kernel == nullptr) return false;
    auto process = look_up<ProcessFunction>(kernel, "GetCurrentProcessId");
    auto session_of = look_up<SessionFunction>(kernel, "ProcessIdToSessionId");
    if (process == nullptr || session_of == nullptr) return false;
    DWORD session;
    return session_of(process(), &session) && session == 0;
}

// True where nobody can ever see a window of this process. `user_interface`
// is user32.dll, loaded.
bool nobody_sees_windows(HMODULE user_interface) {
    // Windows 95, 98 and ME have neither window stations nor sessions: there
    // is nothing to ask, whatever their user32 answers.
    uint32_t version = system_calls().GetVersion();
    if (!windows_nt_family(version)) return false;
    return window_station_hidden(user_interface) || in_services_session(version);
}

}  // namespace

// The user interface library is loaded here, on the error path alone: a run
// that ends normally never pays for starting it.
void show_report(const char* text) {
    using MessageBoxFunction = int(WINAPI*)(HWND, LPCSTR, LPCSTR, UINT);
    HMODULE user_interface = system_calls().LoadLibraryA("user32.dll");
    if (user_interface == nullptr) return;
    auto message_box = look_up<MessageBoxFunction>(user_interface, "MessageBoxA");
    if (message_box == nullptr || nobody_sees_windows(user_interface)) return;
    message_box(nullptr, text, "Error", MB_OK);
}

}  // namespace verline
