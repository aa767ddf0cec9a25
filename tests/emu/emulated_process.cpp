#include "emulated_process.h"

#include <algorithm>
#include <optional>
#include <sstream>

#include "address_space.h"
#include "cpu.h"
#include "exception_dispatch.h"
#include "image_loader.h"
#include "pe_file.h"
#include "windows_model.h"

namespace emu {

namespace {

namespace as = address_space;

// More exceptions than this in one run mean the program goes round in circles.
constexpr int kMaximumExceptions = 8;

// What a called Windows function leaves in the registers it need not keep.
constexpr uint32_t kClobberedEcx = 0x0C1EB0E1;
constexpr uint32_t kClobberedEdx = 0x0D1EB0E1;

using pe::hex;

// One GDT entry: base, limit (in pages when `granular`), access byte.
uint64_t descriptor(uint32_t base, uint32_t limit, uint8_t access, bool granular) {
    uint64_t flags = granular ? 0xC : 0x4;  // 32-bit, and 4 KiB granularity if asked
    return (limit & 0xFFFFull) | (uint64_t{base} & 0xFFFFFF) << 16 | uint64_t{access} << 40 |
           uint64_t{(limit >> 16) & 0xF} << 48 | flags << 52 | uint64_t{base >> 24} << 56;
}

class Process {
  public:
    Process(const pe::File& file, const Script& script, Outcome& outcome)
        : script_(script), outcome_(outcome), model_(cpu_, script, outcome) {
        map_system();
        image_ = load_image(cpu_, file, script.load_base.value_or(file.headers.image_base),
                            [](const pe::Import& import) { return bind(import); });
        outcome_.image_base = image_.base;
        outcome_.code_start = image_.code_start;
        outcome_.first_run.assign(image_.size, -1);
        set_up_thread(file.headers.stack_reserve);
        add_hooks();
    }

    void run() {
        uint32_t eip = as::kEnterUserMode;
        for (;;) {
            stop_ = Stop::none;
            uc_err error = cpu_.run(eip);
            if (!next_step(error, eip)) break;
        }
        model_.finish();
    }

  private:
    enum class Stop {
        none,
        function,
        filter_return,
        entry_return,
        fault,
        unmodelled_interrupt,
        limit
    };

    static uint32_t bind(const pe::Import& import) {
        int index = import.by_ordinal ? -1 : WindowsModel::find(import.dll, import.function);
        if (index < 0) {
            std::string name =
                import.by_ordinal ? "#" + std::to_string(import.ordinal) : import.function;
            throw LoadError("import not modelled: " + import.dll + "!" + name);
        }
        return as::kSystemCode + static_cast<uint32_t>(index) * as::kFunctionStubSize;
    }

    // The system's code page. Its bytes are int3, so that no path runs
    // through it unnoticed; the switch to user mode is one iretd.
    void map_system() {
        cpu_.map(as::kSystemCode, kPageSize, UC_PROT_READ | UC_PROT_EXEC);
        cpu_.write(as::kSystemCode, std::string(kPageSize, '\xCC'));
        cpu_.write(as::kEnterUserMode, std::string("\xCF"));
    }

    void set_up_thread(uint32_t stack_reserve) {
        // The descriptor table: flat code and data for user mode, the TEB's
        // segment for fs, and flat data for the system.
        cpu_.map(as::kDescriptorTable, kPageSize, UC_PROT_READ | UC_PROT_WRITE);
        uint64_t table[8] = {};
        table[as::kKernelData >> 3] = descriptor(0, 0xFFFFF, 0x92, true);
        table[as::kUserCode >> 3] = descriptor(0, 0xFFFFF, 0xFA, true);
        table[as::kUserData >> 3] = descriptor(0, 0xFFFFF, 0xF2, true);
        table[as::kTebSegment >> 3] = descriptor(as::kTeb, kPageSize - 1, 0xF2, false);
        cpu_.write(as::kDescriptorTable, table, sizeof table);
        uc_x86_mmr gdtr{};
        gdtr.base = as::kDescriptorTable;
        gdtr.limit = sizeof table - 1;
        check(uc_reg_write(cpu_.engine(), UC_X86_REG_GDTR, &gdtr), "loading the GDT");
        cpu_.set_reg(UC_X86_REG_SS, as::kKernelData);
        cpu_.set_reg(UC_X86_REG_DS, as::kUserData);
        cpu_.set_reg(UC_X86_REG_ES, as::kUserData);
        cpu_.set_reg(UC_X86_REG_FS, as::kTebSegment);

        uint32_t reserve = static_cast<uint32_t>(std::min<uint64_t>(
            page_ceil(std::max<uint32_t>(stack_reserve, kPageSize)), as::kStackMaximum));
        stack_limit_ = as::kStackTop - reserve;
        cpu_.map(stack_limit_, reserve, UC_PROT_READ | UC_PROT_WRITE);

        cpu_.map(as::kTeb, kPageSize, UC_PROT_READ | UC_PROT_WRITE);
        cpu_.map(as::kPeb, kPageSize, UC_PROT_READ | UC_PROT_WRITE);
        cpu_.write32(as::kTeb + as::kTebExceptionList, as::kSystemFrame);
        cpu_.write32(as::kTeb + as::kTebStackBase, as::kStackTop);
        cpu_.write32(as::kTeb + as::kTebStackLimit, stack_limit_);
        cpu_.write32(as::kTeb + as::kTebSelf, as::kTeb);
        cpu_.write32(as::kTeb + as::kTebProcessId, 0x1000);
        cpu_.write32(as::kTeb + as::kTebThreadId, 0x1004);
        cpu_.write32(as::kTeb + as::kTebPeb, as::kPeb);
        cpu_.write32(as::kPeb + as::kPebImageBase, image_.base);
        cpu_.write32(as::kSystemFrame, 0xFFFFFFFF);
        cpu_.write32(as::kSystemFrame + 4, as::kSystemHandler);

        // The entry point is called with the PEB as its argument; a return
        // from it comes back to the system.
        uint32_t esp = as::kStackTop - 0x40;
        esp -= 4;
        cpu_.write32(esp, as::kPeb);
        esp -= 4;
        cpu_.write32(esp, as::kEntryReturn);
        entry_stack_pointer_ = esp;
        // The iretd's frame, below: user code at the entry point, user stack.
        uint32_t frame = esp - 0x40;
        uint32_t iret[5] = {image_.entry_point, as::kUserCode, 0x202, esp, as::kUserData};
        for (int i = 0; i < 5; ++i) cpu_.write32(frame + 4 * i, iret[i]);
        // No register but these holds anything the program may count on.
        cpu_.set_registers(Registers{image_.entry_point, 0x5EED0C, 0x5EED0D, as::kPeb, frame,
                                     0x5EED0B, 0x5EED05, 0x5EED0E, as::kEnterUserMode, 0x2});
    }

    void add_hooks() {
        uc_hook hook;
        check(uc_hook_add(cpu_.engine(), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&on_code),
                          this, 1, 0),
              "adding the code hook");
        check(uc_hook_add(cpu_.engine(), &hook, UC_HOOK_MEM_INVALID,
                          reinterpret_cast<void*>(&on_invalid_memory), this, 1, 0),
              "adding the memory hook");
        check(uc_hook_add(cpu_.engine(), &hook, UC_HOOK_INTR,
                          reinterpret_cast<void*>(&on_interrupt), this, 1, 0),
              "adding the interrupt hook");
        check(uc_hook_add(cpu_.engine(), &hook, UC_HOOK_MEM_WRITE,
                          reinterpret_cast<void*>(&on_caller_frame_write), this,
                          entry_stack_pointer_, as::kStackTop - 1),
              "adding the hook on the caller's frame");
    }

    // Before each instruction: counts those of the image, and stops the
    // processor where control reaches the system.
    static void on_code(uc_engine*, uint64_t address, uint32_t, void* data) {
        auto* self = static_cast<Process*>(data);
        uint32_t pc = static_cast<uint32_t>(address);
        self->last_pc_ = pc;
        if (pc - self->image_.base < self->image_.size) {
            int32_t& first_run = self->outcome_.first_run[pc - self->image_.base];
            if (first_run < 0) first_run = static_cast<int32_t>(self->outcome_.calls.size());
            if (++self->outcome_.instructions > self->script_.instruction_limit)
                self->halt(Stop::limit);
            return;
        }
        if (pc - as::kSystemCode >= kPageSize) return;
        uint32_t slot = (pc - as::kSystemCode) / as::kFunctionStubSize;
        if (pc == as::kFilterReturn)
            self->halt(Stop::filter_return);
        else if (pc == as::kEntryReturn)
            self->halt(Stop::entry_return);
        else if (pc % as::kFunctionStubSize == 0 && slot < WindowsModel::functions().size()) {
            self->function_ = static_cast<int>(slot);
            self->halt(Stop::function);
        }
    }

    // A write by the program at or above the stack pointer its entry point
    // was called with: into the frame of the system's code that called it,
    // its return address and argument. There Windows keeps the thread's
    // start-up frame and its own exception registration, which this harness
    // keeps elsewhere, so the damage would go unseen but for this check. The
    // first such write is reported; the run goes on.
    static void on_caller_frame_write(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t,
                                      void* data) {
        auto* self = static_cast<Process*>(data);
        if (self->caller_frame_reported_) return;
        self->caller_frame_reported_ = true;
        self->outcome_.fail("the instruction at " + hex(self->last_pc_) + " wrote " +
                            std::to_string(size) + " bytes at " +
                            hex(static_cast<uint32_t>(address)) +
                            ", at or above the stack pointer the entry point was called with (" +
                            hex(self->entry_stack_pointer_) + "): into its caller's frame");
    }

    // A read, write or fetch of memory that is not there or not allowed.
    static bool on_invalid_memory(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t,
                                  void* data) {
        auto* self = static_cast<Process*>(data);
        uint32_t touched = static_cast<uint32_t>(address);
        bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
        bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
        Fault fault;
        fault.code = touched - (self->stack_limit_ - as::kStackGuard) < as::kStackGuard
                         ? kStackOverflow
                         : kAccessViolation;
        fault.address = fetch ? touched : self->last_pc_;
        fault.information = {fetch ? 8u : write ? 1u : 0u, touched};
        self->fault_ = fault;
        self->stop_ = Stop::fault;
        return false;
    }

    static void on_interrupt(uc_engine*, uint32_t interrupt, void* data) {
        auto* self = static_cast<Process*>(data);
        std::optional<uint32_t> code =
            exception_code_for_interrupt(self->cpu_, interrupt, self->last_pc_);
        if (!code) {
            self->interrupt_ = interrupt;
            self->halt(Stop::unmodelled_interrupt);
            return;
        }
        self->fault_ = Fault{*code, self->last_pc_, {}, {}};
        self->halt(Stop::fault);
    }

    void halt(Stop why) {
        stop_ = why;
        cpu_.stop();
    }

    // What follows a stop of the processor; false when the process has ended.
    bool next_step(uc_err error, uint32_t& eip) {
        switch (stop_) {
            case Stop::function:
                return call_function(eip);
            case Stop::filter_return:
                return resume_after_filter(eip);
            case Stop::fault: {
                Fault fault = *fault_;
                fault.registers = cpu_.registers();
                fault.registers.eip = fault.address;
                return raise(fault, eip);
            }
            case Stop::entry_return:
                outcome_.fail("the entry point returned, with eax " +
                              hex(cpu_.reg(UC_X86_REG_EAX)));
                return false;
            case Stop::unmodelled_interrupt:
                outcome_.fail("processor interrupt " + std::to_string(interrupt_) + " at " +
                              hex(last_pc_) +
                              ", which this harness does not turn into an exception");
                return false;
            case Stop::limit:
                outcome_.fail("more than " + std::to_string(script_.instruction_limit) +
                              " instructions: the program runs in circles");
                return false;
            case Stop::none:
                break;
        }
        uint32_t at = cpu_.reg(UC_X86_REG_EIP);
        if (error == UC_ERR_INSN_INVALID) {
            Fault fault{kIllegalInstruction, at, {}, cpu_.registers()};
            return raise(fault, eip);
        }
        if (error == UC_ERR_OK && cpu_.read(last_pc_, 1)[0] == 0xF4) {  // hlt
            Fault fault{kPrivilegedInstruction, last_pc_, {}, cpu_.registers()};
            fault.registers.eip = last_pc_;
            return raise(fault, eip);
        }
        outcome_.fail(std::string("the processor stopped at ") + hex(at) + ": " +
                      uc_strerror(error));
        return false;
    }

    // A call of a modelled function: the model does its work; then, as the
    // function's stdcall epilogue would, control returns to the caller with
    // the arguments popped and the result in eax.
    bool call_function(uint32_t& eip) {
        const WindowsModel::Function& function = WindowsModel::functions()[function_];
        Registers r = cpu_.registers();
        check_call_frame(function.name, r.esp);
        WindowsModel::Result result;
        try {
            result = model_.call(function_, r.esp);
        } catch (const CpuError& e) {
            outcome_.fail(std::string(function.name) + ": " + e.what());
            return false;
        }
        switch (result.next) {
            case WindowsModel::Next::exit_process:
                return false;
            case WindowsModel::Next::raise_exception: {
                Fault fault{result.exception_code, result.fault_address.value_or(r.eip), {}, r};
                if (result.fault_esp != 0) fault.registers.esp = result.fault_esp;
                return raise(fault, eip);
            }
            case WindowsModel::Next::return_to_caller:
                break;
        }
        r.eip = cpu_.read32(r.esp);
        r.esp += 4 + 4 * function.argument_count;
        r.eax = result.eax;
        r.ecx = kClobberedEcx;
        r.edx = kClobberedEdx;
        cpu_.set_registers(r);
        eip = r.eip;
        return true;
    }

    // What a Windows function may count on when it is called: a stack
    // pointer aligned to 4 bytes, inside the thread's stack (the filter alone
    // may run in the guard region below its limit, which the system gives it
    // after a stack overflow), and a sound chain of exception registrations,
    // which the function may need to dispatch an exception of its own. The
    // first call that breaks one of these is reported; the run goes on.
    void check_call_frame(const char* name, uint32_t esp) {
        if (call_frame_reported_) return;
        uint32_t lowest = in_filter_ ? stack_limit_ - as::kStackGuard : stack_limit_;
        std::string broken;
        if (esp % 4 != 0)
            broken = "a stack pointer not aligned to 4 bytes";
        else if (esp < lowest || esp >= as::kStackTop)
            broken = "the stack pointer outside the thread's stack";
        else
            broken = walk_exception_chain(cpu_.read32(as::kTeb + as::kTebExceptionList), esp);
        if (broken.empty()) return;
        call_frame_reported_ = true;
        outcome_.fail(std::string(name) + " called from " + hex(cpu_.read32(esp)) + " with " +
                      hex(esp) + " as stack pointer: " + broken);
    }

    // Hands an exception to the program's unhandled-exception filter, as
    // Windows does when no frame of the thread's own handles it.
    bool raise(const Fault& fault, uint32_t& eip) {
        uint32_t chain = cpu_.read32(as::kTeb + as::kTebExceptionList);
        ExceptionEvent event;
        event.code = fault.code;
        event.address = fault.address;
        event.exception_list = chain;
        event.filter = model_.exception_filter();
        outcome_.exceptions.push_back(event);
        std::string what = "exception " + hex(fault.code) + " at " + hex(fault.address);
        if (in_filter_) {
            // Windows would dispatch this one too, and find the same filter;
            // this harness ends the run here, with the exception's code.
            outcome_.fail(what + " inside the exception filter");
            outcome_.exit_code = fault.code;
            return false;
        }
        if (static_cast<int>(outcome_.exceptions.size()) > kMaximumExceptions) {
            outcome_.fail(what + ": too many exceptions");
            return false;
        }
        if (std::string broken = walk_exception_chain(chain, fault.registers.esp);
            !broken.empty()) {
            outcome_.fail(what + ": " + broken);
            return false;
        }
        uint32_t filter = model_.exception_filter();
        if (filter == 0) {
            outcome_.fail(what + " with no filter installed: the process would end");
            outcome_.exit_code = fault.code;
            return false;
        }
        if (fault.code == kStackOverflow && !cpu_.is_mapped(stack_limit_ - kPageSize)) {
            // The guard region becomes stack for the handler.
            cpu_.map(stack_limit_ - as::kStackGuard, as::kStackGuard, UC_PROT_READ | UC_PROT_WRITE);
        }
        current_fault_ = fault;
        filter_frame_ = push_filter_call(cpu_, fault, as::kFilterReturn);
        Registers r = fault.registers;
        r.esp = filter_frame_.esp;
        r.eip = filter;
        cpu_.set_registers(r);
        in_filter_ = true;
        eip = filter;
        return true;
    }

    // Walks the thread's chain of exception registrations from `record` as
    // the system's dispatch does, up to the system's own frame at its end.
    // Each record must lie in the live part of the stack, at or above the
    // stack pointer of the exception, with the records after it above it;
    // one below (in frames that were abandoned, which later calls overwrite)
    // breaks the chain, and the dispatch would then end the process with no
    // report. The records of the system's functions pass the exception on;
    // the program itself registers none. Returns what is wrong, or nothing.
    std::string walk_exception_chain(uint32_t record, uint32_t esp) {
        for (uint32_t lowest = esp; record != as::kSystemFrame;) {
            if (record < lowest || record + 8 > as::kStackTop || record % 4 != 0)
                return "the thread's chain of exception registrations is broken: its record at " +
                       hex(record) + " lies outside the live stack (the stack pointer is " +
                       hex(esp) + "), so the system would end the process with no report";
            if (cpu_.read32(record + 4) != as::kSystemHandler)
                return "the program has exception frames of its own, which this harness does "
                       "not dispatch";
            lowest = record + 8;
            record = cpu_.read32(record);
        }
        return "";
    }

    bool resume_after_filter(uint32_t& eip) {
        in_filter_ = false;
        auto verdict = static_cast<int32_t>(cpu_.reg(UC_X86_REG_EAX));
        outcome_.exceptions.back().verdict = verdict;
        if (cpu_.reg(UC_X86_REG_ESP) != filter_frame_.esp_after_return) {
            outcome_.fail("the exception filter did not pop its argument as stdcall must");
            return false;
        }
        if (verdict != kContinueExecution) {
            outcome_.fail("the exception filter returned " + std::to_string(verdict) +
                          ", so the process would end with the exception's code");
            outcome_.exit_code = current_fault_.code;
            return false;
        }
        Registers r = context_registers(cpu_, filter_frame_.context);
        cpu_.set_registers(r);
        eip = r.eip;
        outcome_.exceptions.back().resumed_after_calls = outcome_.calls.size();
        outcome_.exceptions.back().resumed_at = r.eip;
        return true;
    }

    Cpu cpu_;
    const Script& script_;
    Outcome& outcome_;
    WindowsModel model_;
    LoadedImage image_;
    uint32_t stack_limit_ = 0;
    uint32_t entry_stack_pointer_ = 0;  // where the entry point's return address lies
    bool caller_frame_reported_ = false;

    Stop stop_ = Stop::none;
    uint32_t last_pc_ = 0;
    int function_ = -1;
    uint32_t interrupt_ = 0;
    std::optional<Fault> fault_;

    bool in_filter_ = false;
    bool call_frame_reported_ = false;
    Fault current_fault_;
    FilterFrame filter_frame_;
};

}  // namespace

Outcome run_program(const std::string& exe_path, const Script& script) {
    Outcome outcome;
    try {
        pe::File file = pe::read_file(exe_path);
        Process process(file, script, outcome);
        process.run();
    } catch (const std::exception& e) {
        outcome.fail(e.what());
    }
    if (!outcome.exited && outcome.failure.empty())
        outcome.fail("the run did not reach ExitProcess");
    return outcome;
}

}  // namespace emu
