// Runs a command in which no system call may come through the i386 ABI: it
// installs a seccomp filter that kills the whole process on the first such
// call, then executes the command. The filter stays on across fork and exec,
// so it holds for every process the command starts in turn. A 32-bit x86
// program executed natively makes its system calls through that ABI, and
// dies ("Bad system call", signal SIGSYS); one translated by qemu-user makes
// them as 64-bit calls, and runs.
//   i386_guard PROGRAM [ARGUMENT...]
// PROGRAM is a path, not looked up in PATH. Exits 125 if the filter cannot
// be installed and 127 if PROGRAM cannot be executed; else the command's
// own exit status is the process's.
#include <seccomp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kFilterFailed = 125;
constexpr int kExecFailed = 127;

// The filter names one architecture, this process's own (x86-64), and lets
// every call of it through. A call of any other architecture, the i386 ABI
// among them (seccomp_data.arch AUDIT_ARCH_I386, as `int $0x80` or a 32-bit
// process makes it), gets the filter's action for a foreign architecture,
// which kills the process.
int install_filter() {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr) return -ENOMEM;
    int result = seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
    if (result == 0) result = seccomp_load(filter);
    seccomp_release(filter);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: i386_guard PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    if (int result = install_filter(); result != 0) {
        std::fprintf(stderr, "i386_guard: the seccomp filter cannot be installed: %s\n",
                     std::strerror(-result));
        return kFilterFailed;
    }
    // execv, not execvp: execvp runs a file that the kernel refuses with
    // "Exec format error" as a shell script instead.
    execv(argv[1], argv + 1);
    std::fprintf(stderr, "i386_guard: %s: %s\n", argv[1], std::strerror(errno));
    return kExecFailed;
}
