// Makes one system call through the i386 ABI from this 64-bit process:
// getpid by `int $0x80`, which a kernel with IA32 emulation accepts from any
// process. Prints the result and exits 0. Under i386_guard it must die of
// SIGSYS; on a kernel that takes no i386 system calls it dies of SIGSEGV
// with or without the guard, and shows only that nothing 32-bit can run
// natively there.
#include <cstdio>

int main() {
    long result = 20;  // getpid in the i386 numbering
    asm volatile("int $0x80" : "+a"(result) : : "memory");
    std::printf("getpid through the i386 ABI: %ld\n", result);
    return 0;
}
