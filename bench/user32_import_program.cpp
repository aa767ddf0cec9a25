// A diagnostic beside the floor: the empty program plus an import of
// user32.dll, as verline.exe has for its error report. The message box is
// never shown; the call is only there so that the import stays.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" [[noreturn]] void user32_import_program_entry() {
    if (GetVersion() == 0) MessageBoxA(nullptr, "", "", MB_OK);
    ExitProcess(0);
}
