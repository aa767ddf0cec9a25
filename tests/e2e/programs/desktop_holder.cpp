// Keeps the desktop process of a Wine prefix running until the prefix's
// wineserver ends it.
//   desktop_holder.exe
// The first process of a prefix that asks for the desktop window starts
// Wine's desktop process, which inherits that process's standard error and
// debug channels, and which ends soon after the last other process of the
// desktop. A traced run that starts it would find the desktop process's
// whole relay trace in its own. Started first and kept running, this
// program owns that start and keeps the desktop in use.
// Prints "desktop ready" once the desktop window exists; exits 1 if there
// is none.
#include <windows.h>

#include <cstdio>

int main() {
    if (GetDesktopWindow() == nullptr) {
        std::fprintf(stderr, "desktop_holder: no desktop window: error %lu\n", GetLastError());
        return 1;
    }
    std::puts("desktop ready");
    std::fflush(stdout);
    Sleep(INFINITE);
    return 0;
}
