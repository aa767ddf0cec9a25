// The version line written the ordinary way: main(), std::ofstream and the
// compiler's own run-time, for comparison with verline.exe.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fstream>

int main(int argc, char** argv) {
    if (argc < 2) return 0;
    const DWORD version = GetVersion();
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file << (version & 0xFF) << '.' << ((version & 0xFF00) >> 8) << "\r\n";
    file.close();
    return file ? 0 : 1;
}
