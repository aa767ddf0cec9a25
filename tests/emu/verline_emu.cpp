// Runs the shipped program in the CPU emulator from the command line:
//   verline_emu --count-instructions PATH/TO/verline.exe [ARGS...]
// runs it with the command line "verline.exe ARGS..." (each ARG as given,
// joined by blanks) and prints, on standard output,
//   instructions: N    (x86 instructions executed inside the image)
//   exit code: C
// The calls it made, and anything that went wrong, go to standard error.
// Exits with 0 when the program ended through ExitProcess and used every
// call correctly, 1 when it did not, 2 on a usage error.
#include <cstdio>
#include <cstring>
#include <string>

#include "emulated_process.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: verline_emu --count-instructions PATH/TO/verline.exe [ARGS...]\n");
    return 2;
}

std::string printable(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        char piece[8];
        if (c >= 0x20 && c < 0x7F && c != '\\')
            out += static_cast<char>(c);
        else {
            std::snprintf(piece, sizeof piece, "\\x%02x", c);
            out += piece;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::strcmp(argv[1], "--count-instructions") != 0) return usage();
    emu::Script script;
    script.command_line = "verline.exe";
    for (int i = 3; i < argc; ++i) script.command_line += std::string(" ") + argv[i];

    emu::Outcome outcome = emu::run_program(argv[2], script);
    for (const auto& call : outcome.calls) {
        std::fprintf(stderr, "%s(", call.name.c_str());
        for (size_t i = 0; i < call.args.size(); ++i)
            std::fprintf(stderr, "%s0x%x", i ? ", " : "", call.args[i]);
        std::fprintf(stderr, ") = 0x%x", call.result);
        if (!call.text.empty()) std::fprintf(stderr, "  \"%s\"", printable(call.text).c_str());
        std::fprintf(stderr, "\n");
    }
    for (const auto& [name, content] : outcome.files)
        std::fprintf(stderr, "file %s: \"%s\"\n", name.c_str(), printable(content).c_str());
    if (!outcome.failure.empty()) std::fprintf(stderr, "failure: %s\n", outcome.failure.c_str());

    std::printf("instructions: %llu\n", static_cast<unsigned long long>(outcome.instructions));
    std::printf("exit code: %u\n", outcome.exit_code);
    return outcome.failure.empty() ? 0 : 1;
}
