// The modelled Windows calls: each imported function the program may use,
// with the stdcall convention, working on emulated memory. It records every
// call with its arguments, keeps files in memory, gives out heap blocks with
// unmapped pages around them, and follows the script where a call is to
// fail or to raise an exception.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cpu.h"
#include "script.h"

namespace emu {

class WindowsModel {
  public:
    struct Function {
        const char* dll;
        const char* name;
        uint32_t argument_count;  // 32-bit stack slots the callee pops
        // How the function fails: the result it returns then, and the codes
        // GetLastError may give after it. No codes: it cannot fail.
        uint32_t failure_result = 0;
        std::vector<uint32_t> failure_errors = {};
    };

    // Every modelled function; its index names it in call().
    static const std::vector<Function>& functions();
    // The index of a function, or -1 if it is not modelled. DLL names
    // compare without regard to case.
    static int find(const std::string& dll, const std::string& name);

    // Puts the command line into emulated memory.
    WindowsModel(Cpu& cpu, const Script& script, Outcome& outcome);

    enum class Next { return_to_caller, exit_process, raise_exception };
    struct Result {
        Next next = Next::return_to_caller;
        uint32_t eax = 0;
        uint32_t exception_code = 0;
        // For an exception raised inside the function's own frame: the
        // stack pointer there. 0: the exception arises at the call itself.
        uint32_t fault_esp = 0;
        // Where the exception arises, if not at the function's entry.
        std::optional<uint32_t> fault_address;
    };

    // Performs function `index` for a call whose return address is at `esp`.
    Result call(int index, uint32_t esp);

    // The filter the program installed last.
    uint32_t exception_filter() const { return filter_; }

    // Completes the outcome after the process has ended.
    void finish();

  private:
    struct OpenFile {
        std::string name;
        uint32_t type;
    };
    struct Block {
        uint32_t heap;
        uint32_t map_start;
        uint32_t map_size;
    };
    struct Heap {
        uint32_t next_free;  // where the next block's pages may start
        uint32_t maximum;    // 0: may grow
        uint32_t in_use;
    };

    // What a call does: `read` (if any) puts its inputs into its record and
    // says whether they could be read; `work` does what the function does
    // and returns its result.
    using Reader = bool (WindowsModel::*)(Call&);
    using Handler = uint32_t (WindowsModel::*)(Call&);
    struct Handlers {
        Reader read;
        Handler work;
    };
    static const std::vector<Handlers>& handlers();

    // Performs call number `occurrence` (from 0) of function `index`, or
    // fails it as the script's faults say.
    uint32_t answer(int index, Call& call, int occurrence);
    void set_last_error(uint32_t code);
    uint32_t last_error() const;
    void problem(const Call& call, const std::string& what);

    bool read_name(Call& call, size_t argument);
    bool read_first_name(Call& call);
    bool read_second_name(Call& call);
    bool read_write_file(Call& call);
    bool read_message_box(Call& call);
    bool read_multi_byte(Call& call);

    uint32_t get_command_line(Call& call);
    uint32_t get_unicode_command_line(Call& call);
    uint32_t multi_byte_to_wide_char(Call& call);
    uint32_t get_version(Call& call);
    uint32_t create_file(Call& call);
    uint32_t get_file_type(Call& call);
    uint32_t write_file(Call& call);
    uint32_t close_handle(Call& call);
    uint32_t get_last_error(Call& call);
    uint32_t exit_process(Call& call);
    uint32_t message_box(Call& call);
    uint32_t load_library(Call& call);
    uint32_t get_proc_address(Call& call);
    uint32_t heap_create(Call& call);
    uint32_t heap_alloc(Call& call);
    uint32_t heap_free(Call& call);
    uint32_t heap_destroy(Call& call);
    uint32_t set_unhandled_exception_filter(Call& call);
    uint32_t get_process_window_station(Call& call);
    uint32_t get_user_object_information(Call& call);
    uint32_t get_current_process_id(Call& call);
    uint32_t process_id_to_session_id(Call& call);

    void release_block(uint32_t address);

    Cpu& cpu_;
    const Script& script_;
    Outcome& outcome_;
    std::map<std::string, int> call_counts_;

    uint32_t command_line_address_ = 0;
    std::string command_line_bytes_;  // as placed in memory, with its zero if any
    uint32_t unicode_command_line_address_ = 0;

    std::map<std::string, std::string> files_;
    std::map<uint32_t, std::string> modules_;  // loaded by LoadLibraryA, by handle
    std::map<uint32_t, OpenFile> handles_;
    uint32_t next_handle_ = 0x7C;

    std::map<uint32_t, Heap> heaps_;
    uint32_t heaps_created_ = 0;
    std::map<uint32_t, Block> blocks_;

    uint32_t filter_ = 0;
};

}  // namespace emu
