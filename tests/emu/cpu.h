// A 32-bit x86 processor and its memory, on the unicorn engine: the few
// operations the emulated process needs, with errors turned into exceptions.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace emu {

constexpr uint32_t kPageSize = 0x1000;

inline uint32_t page_floor(uint32_t address) { return address & ~(kPageSize - 1); }
inline uint64_t page_ceil(uint64_t address) {
    return (address + kPageSize - 1) & ~uint64_t{kPageSize - 1};
}

struct CpuError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The general registers, as a fault or a call finds them.
struct Registers {
    uint32_t eax, ecx, edx, ebx, esp, ebp, esi, edi, eip, eflags;
};

class Cpu {
  public:
    Cpu();
    ~Cpu();
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    uc_engine* engine() { return uc_; }

    // Pages from `address` (page-aligned) for `size` bytes, rounded up.
    void map(uint32_t address, uint64_t size, uint32_t protection);
    void unmap(uint32_t address, uint64_t size);
    void protect(uint32_t address, uint64_t size, uint32_t protection);
    bool is_mapped(uint32_t address) const;

    void write(uint32_t address, const void* bytes, size_t size);
    void write(uint32_t address, const std::string& bytes);
    void write32(uint32_t address, uint32_t value);
    std::vector<uint8_t> read(uint32_t address, size_t size) const;
    uint32_t read32(uint32_t address) const;
    // A zero-terminated string of at most `limit` bytes; fails on memory that
    // is not mapped before its end.
    std::string read_string(uint32_t address, size_t limit) const;

    uint32_t reg(int id) const;
    void set_reg(int id, uint32_t value);
    Registers registers() const;
    void set_registers(const Registers& r);

    // Runs from `eip` until something stops the processor; returns the
    // engine's result.
    uc_err run(uint32_t eip);
    void stop();

  private:
    uc_engine* uc_ = nullptr;
};

// Throws a CpuError for an engine error, naming the operation.
void check(uc_err error, const std::string& what);

}  // namespace emu
