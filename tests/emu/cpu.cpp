/*
 * Wraps one 32-bit x86 unicorn engine, opened in the constructor and closed in the destructor;
 * copying is deleted, so each Cpu owns its engine alone. Each method forwards to one engine call
 * and passes the returned code to check, which throws a CpuError naming the operation and, for
 * memory, the address. map, unmap and protect round only the size up to whole pages. Values of
 * four bytes are packed and unpacked little-endian by hand.
 */
#include "cpu.h"

#include <sstream>

#include "pe_file.h"

namespace emu {

namespace {

using pe::hex;

}  // namespace

void check(uc_err error, const std::string& what) {
    if (error != UC_ERR_OK) throw CpuError(what + ": " + uc_strerror(error));
}

Cpu::Cpu() { check(uc_open(UC_ARCH_X86, UC_MODE_32, &uc_), "opening the x86 engine"); }

Cpu::~Cpu() { uc_close(uc_); }

// The size is rounded up: a size of 0x1001 maps 0x2000 bytes. The address is passed unchanged, and
// the engine refuses one that is not page-aligned, so check throws.
void Cpu::map(uint32_t address, uint64_t size, uint32_t protection) {
    check(uc_mem_map(uc_, address, page_ceil(size), protection), "mapping " + hex(address));
}

void Cpu::unmap(uint32_t address, uint64_t size) {
    check(uc_mem_unmap(uc_, address, page_ceil(size)), "unmapping " + hex(address));
}

void Cpu::protect(uint32_t address, uint64_t size, uint32_t protection) {
    check(uc_mem_protect(uc_, address, page_ceil(size), protection), "protecting " + hex(address));
}

// Probes a single byte and turns the engine's result into a bool, so this never throws.
bool Cpu::is_mapped(uint32_t address) const {
    uint8_t byte;
    return uc_mem_read(uc_, address, &byte, 1) == UC_ERR_OK;
}

void Cpu::write(uint32_t address, const void* bytes, size_t size) {
    check(uc_mem_write(uc_, address, bytes, size), "writing at " + hex(address));
}

void Cpu::write(uint32_t address, const std::string& bytes) {
    write(address, bytes.data(), bytes.size());
}

// Least significant byte first: 0x11223344 is written as 44 33 22 11.
void Cpu::write32(uint32_t address, uint32_t value) {
    uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    write(address, bytes, 4);
}

std::vector<uint8_t> Cpu::read(uint32_t address, size_t size) const {
    std::vector<uint8_t> bytes(size);
    check(uc_mem_read(uc_, address, bytes.data(), size), "reading at " + hex(address));
    return bytes;
}

uint32_t Cpu::read32(uint32_t address) const {
    std::vector<uint8_t> b = read(address, 4);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// Reads one byte at a time, so memory that stops being mapped before the terminator throws at the
// first missing byte. The terminator must fall within `limit` bytes: with limit 4, "abc\0" gives
// "abc", but "abcd" throws.
std::string Cpu::read_string(uint32_t address, size_t limit) const {
    std::string text;
    for (size_t i = 0; i < limit; ++i) {
        uint8_t byte;
        check(uc_mem_read(uc_, address + i, &byte, 1), "reading a string at " + hex(address));
        if (byte == 0) return text;
        text += static_cast<char>(byte);
    }
    throw CpuError("string at " + hex(address) + " longer than " + std::to_string(limit));
}

uint32_t Cpu::reg(int id) const {
    uint32_t value = 0;
    check(uc_reg_read(uc_, id, &value), "reading a register");
    return value;
}

void Cpu::set_reg(int id, uint32_t value) {
    check(uc_reg_write(uc_, id, &value), "writing a register");
}

Registers Cpu::registers() const {
    // The reads follow the field order of Registers, since it is filled by aggregate
    // initialisation.
    return Registers{reg(UC_X86_REG_EAX),   reg(UC_X86_REG_ECX), reg(UC_X86_REG_EDX),
                     reg(UC_X86_REG_EBX),   reg(UC_X86_REG_ESP), reg(UC_X86_REG_EBP),
                     reg(UC_X86_REG_ESI),   reg(UC_X86_REG_EDI), reg(UC_X86_REG_EIP),
                     reg(UC_X86_REG_EFLAGS)};
}

void Cpu::set_registers(const Registers& r) {
    set_reg(UC_X86_REG_EAX, r.eax);
    set_reg(UC_X86_REG_ECX, r.ecx);
    set_reg(UC_X86_REG_EDX, r.edx);
    set_reg(UC_X86_REG_EBX, r.ebx);
    set_reg(UC_X86_REG_ESP, r.esp);
    set_reg(UC_X86_REG_EBP, r.ebp);
    set_reg(UC_X86_REG_ESI, r.esi);
    set_reg(UC_X86_REG_EDI, r.edi);
    set_reg(UC_X86_REG_EFLAGS, r.eflags);
    set_reg(UC_X86_REG_EIP, r.eip);
}

// No timeout and no instruction count. The engine's result is returned rather than checked, so the
// caller decides what a stop means.
uc_err Cpu::run(uint32_t eip) { return uc_emu_start(uc_, eip, 0, 0, 0); }

// Meant for the hooks: it makes a running call of run return.
void Cpu::stop() { uc_emu_stop(uc_); }

}  // namespace emu
