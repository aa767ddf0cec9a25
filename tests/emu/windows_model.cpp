#include "windows_model.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <utility>

#include "address_space.h"
#include "pe_file.h"

namespace emu {

namespace {

namespace as = address_space;

constexpr uint32_t kTrue = 1;
constexpr uint32_t kFalse = 0;
constexpr uint32_t kInvalidHandle = 0xFFFFFFFF;
constexpr uint32_t kCreateAlways = 2;
constexpr uint32_t kHeapZeroMemory = 0x8;
constexpr uint32_t kIdOk = 1;
constexpr uint32_t kCodePageAnsi = 0;
constexpr uint32_t kUserObjectFlags = 1;       // UOI_FLAGS
constexpr uint32_t kUserObjectFlagsSize = 12;  // USEROBJECTFLAGS: fInherit, fReserved, dwFlags

// What the process's own window station and id are.
constexpr uint32_t kWindowStation = 0x000000A4;
constexpr uint32_t kProcessId = 0x000001D4;

constexpr uint32_t kNoError = 0;  // GetFileType's for a device it cannot classify
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorGenFailure = 31;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorLockViolation = 33;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorInvalidName = 123;
constexpr uint32_t kErrorModuleNotFound = 126;
constexpr uint32_t kErrorProcedureNotFound = 127;
constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorFilenameExcedRange = 206;
constexpr uint32_t kErrorNoAccess = 998;
constexpr uint32_t kErrorInvalidFlags = 1004;
constexpr uint32_t kErrorNoUnicodeTranslation = 1113;
constexpr uint32_t kErrorDllInitFailed = 1114;

// Fresh heap blocks hold this byte, so that a program that counts on zeroed
// memory goes wrong here as it may on Windows.
constexpr uint8_t kUninitialisedHeapByte = 0xBA;

// Module handles from LoadLibraryA: never dereferenced, so nothing is mapped
// there.
constexpr uint32_t kModuleBase = 0x70000000;
constexpr uint32_t kModuleSpan = 0x00100000;

// A guarded function's frame: its registration record this far below the
// return address, and its stack pointer this far below the record when the
// exception arises.
constexpr uint32_t kGuardedFrameRecord = 0x20;
constexpr uint32_t kGuardedFrameLocals = 0x40;

// A frame that exhausts the stack reaches this far below the stack's limit.
constexpr uint32_t kPastTheStackLimit = 0x100;

// The longest name CreateFileA is read up to.
constexpr size_t kNameLimit = 0x10000;

using pe::hex;

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool same_dll(const std::string& a, const std::string& b) { return upper(a) == upper(b); }

}  // namespace

const std::vector<WindowsModel::Function>& WindowsModel::functions() {
    static const std::vector<Function> list = {
        {"KERNEL32.dll", "GetCommandLineA", 0},
        {"KERNEL32.dll", "GetVersion", 0},
        {"KERNEL32.dll",
         "CreateFileA",
         7,
         kInvalidHandle,
         {kErrorFileNotFound, kErrorPathNotFound, kErrorAccessDenied, kErrorSharingViolation,
          kErrorDiskFull, kErrorInvalidName, kErrorFilenameExcedRange}},
        {"KERNEL32.dll", "GetFileType", 1, kFileTypeUnknown, {kNoError, kErrorInvalidHandle}},
        {"KERNEL32.dll",
         "WriteFile",
         5,
         kFalse,
         {kErrorAccessDenied, kErrorInvalidHandle, kErrorGenFailure, kErrorLockViolation,
          kErrorDiskFull}},
        {"KERNEL32.dll", "CloseHandle", 1, kFalse, {kErrorInvalidHandle}},
        {"KERNEL32.dll", "GetLastError", 0},
        {"KERNEL32.dll", "ExitProcess", 1},
        {"USER32.dll", "MessageBoxA", 4, 0, {kErrorNotEnoughMemory}},
        {"KERNEL32.dll", "HeapCreate", 3, 0, {kErrorNotEnoughMemory}},
        // HeapAlloc sets no error code of its own: what GetLastError gives
        // after it means nothing.
        {"KERNEL32.dll", "HeapAlloc", 3, 0, {kErrorNotEnoughMemory}},
        {"KERNEL32.dll", "HeapFree", 3, kFalse, {kErrorInvalidParameter}},
        {"KERNEL32.dll", "HeapDestroy", 1, kFalse, {kErrorInvalidHandle}},
        {"KERNEL32.dll", "SetUnhandledExceptionFilter", 1},
        {"KERNEL32.dll", "LoadLibraryA", 1, 0, {kErrorModuleNotFound, kErrorDllInitFailed}},
        {"KERNEL32.dll", "GetProcAddress", 2, 0, {kErrorProcedureNotFound}},
        // Reached through GetProcAddress on the Windows NT family.
        {"KERNEL32.dll", "GetCommandLineW", 0},
        {"KERNEL32.dll",
         "MultiByteToWideChar",
         6,
         0,
         {kErrorInsufficientBuffer, kErrorInvalidFlags, kErrorInvalidParameter,
          kErrorNoUnicodeTranslation}},
        // Reached through GetProcAddress on the error path, to tell whether
        // anyone can see the report.
        {"USER32.dll", "GetProcessWindowStation", 0, 0, {kErrorAccessDenied}},
        {"USER32.dll",
         "GetUserObjectInformationA",
         5,
         kFalse,
         {kErrorAccessDenied, kErrorInvalidHandle, kErrorInsufficientBuffer}},
        {"KERNEL32.dll", "GetCurrentProcessId", 0},
        {"KERNEL32.dll",
         "ProcessIdToSessionId",
         2,
         kFalse,
         {kErrorAccessDenied, kErrorInvalidParameter}},
    };
    return list;
}

// In the order of functions().
const std::vector<WindowsModel::Handlers>& WindowsModel::handlers() {
    using M = WindowsModel;
    static const std::vector<Handlers> list = {
        {nullptr, &M::get_command_line},
        {nullptr, &M::get_version},
        {&M::read_first_name, &M::create_file},
        {nullptr, &M::get_file_type},
        {&M::read_write_file, &M::write_file},
        {nullptr, &M::close_handle},
        {nullptr, &M::get_last_error},
        {nullptr, &M::exit_process},
        {&M::read_message_box, &M::message_box},
        {nullptr, &M::heap_create},
        {nullptr, &M::heap_alloc},
        {nullptr, &M::heap_free},
        {nullptr, &M::heap_destroy},
        {nullptr, &M::set_unhandled_exception_filter},
        {&M::read_first_name, &M::load_library},
        {&M::read_second_name, &M::get_proc_address},
        {nullptr, &M::get_unicode_command_line},
        {&M::read_multi_byte, &M::multi_byte_to_wide_char},
        {nullptr, &M::get_process_window_station},
        {nullptr, &M::get_user_object_information},
        {nullptr, &M::get_current_process_id},
        {nullptr, &M::process_id_to_session_id},
    };
    return list;
}

int WindowsModel::find(const std::string& dll, const std::string& name) {
    const auto& list = functions();
    for (size_t i = 0; i < list.size(); ++i)
        if (same_dll(list[i].dll, dll) && name == list[i].name) return static_cast<int>(i);
    return -1;
}

WindowsModel::WindowsModel(Cpu& cpu, const Script& script, Outcome& outcome)
    : cpu_(cpu),
      script_(script),
      outcome_(outcome),
      files_(script.files),
      filter_(script.previous_filter) {
    command_line_bytes_ = script.command_line;
    if (script.command_line_terminated) command_line_bytes_ += '\0';
    uint64_t size = page_ceil(std::max<size_t>(command_line_bytes_.size(), 1));
    if (as::kCommandLine + size > as::kCommandLineEnd)
        throw CpuError("the command line of " + std::to_string(command_line_bytes_.size()) +
                       " bytes does not fit the " +
                       std::to_string(as::kCommandLineEnd - as::kCommandLine) +
                       " bytes of its place in memory (address_space.h)");
    cpu_.map(as::kCommandLine, size, UC_PROT_READ | UC_PROT_WRITE);
    // The line ends where its memory ends: a read past its end faults.
    command_line_address_ =
        static_cast<uint32_t>(as::kCommandLine + size - command_line_bytes_.size());
    cpu_.write(command_line_address_, command_line_bytes_);

    std::u16string unicode;
    if (script.unicode_command_line) {
        unicode = *script.unicode_command_line;
    } else {
        for (unsigned char byte : script.command_line) unicode += static_cast<char16_t>(byte);
    }
    std::string unicode_bytes;
    for (char16_t unit : unicode + u'\0') {
        unicode_bytes += static_cast<char>(unit & 0xFF);
        unicode_bytes += static_cast<char>(unit >> 8);
    }
    uint64_t unicode_size = page_ceil(unicode_bytes.size());
    if (as::kUnicodeCommandLine + unicode_size > as::kUnicodeCommandLineEnd)
        throw CpuError("the Unicode command line of " + std::to_string(unicode_bytes.size()) +
                       " bytes does not fit the " +
                       std::to_string(as::kUnicodeCommandLineEnd - as::kUnicodeCommandLine) +
                       " bytes of its place in memory (address_space.h)");
    cpu_.map(as::kUnicodeCommandLine, unicode_size, UC_PROT_READ | UC_PROT_WRITE);
    // It too ends where its memory ends.
    unicode_command_line_address_ =
        static_cast<uint32_t>(as::kUnicodeCommandLine + unicode_size - unicode_bytes.size());
    cpu_.write(unicode_command_line_address_, unicode_bytes);
}

WindowsModel::Result WindowsModel::call(int index, uint32_t esp) {
    const Function& function = functions().at(index);
    Call call;
    call.name = function.name;
    call.return_address = cpu_.read32(esp);
    call.stack_pointer = esp;
    for (uint32_t i = 0; i < function.argument_count; ++i)
        call.args.push_back(cpu_.read32(esp + 4 + 4 * i));
    call.exception_list = cpu_.read32(as::kTeb + as::kTebExceptionList);
    ++call_counts_[call.name];

    Result result;
    int occurrence = call_counts_[call.name] - 1;
    for (const Raised& r : script_.raised) {
        if (r.call != call.name || (r.occurrence >= 0 && r.occurrence != occurrence)) continue;
        result.next = Next::raise_exception;
        result.exception_code = r.code;
        if (r.guarded) {
            // The function's frame below the return address: its registration
            // record, linked in at the head of the chain, and its own data below.
            uint32_t record = esp - kGuardedFrameRecord;
            cpu_.write32(record, call.exception_list);
            cpu_.write32(record + 4, as::kSystemHandler);
            cpu_.write32(as::kTeb + as::kTebExceptionList, record);
            result.fault_esp = record - kGuardedFrameLocals;
        }
        if (r.exhausts_stack)
            result.fault_esp = cpu_.read32(as::kTeb + as::kTebStackLimit) - kPastTheStackLimit;
        if (r.at_address_zero) result.fault_address = 0;
        outcome_.calls.push_back(call);
        return result;
    }
    result.eax = answer(index, call, occurrence);
    call.result = result.eax;
    if (call.name == "ExitProcess") result.next = Next::exit_process;
    outcome_.calls.push_back(call);
    return result;
}

// Reads the call's inputs into its record, then does its work unless the
// script makes it fail. A failing call returns the fault's result, or the
// function's own failure result, and leaves the fault's code for
// GetLastError; one whose fault leaves its output does its work first.
uint32_t WindowsModel::answer(int index, Call& call, int occurrence) {
    const Function& function = functions().at(index);
    const Handlers& handler = handlers().at(index);
    if (handler.read != nullptr && !(this->*handler.read)(call)) return function.failure_result;
    const cases::Fault* fault = cases::fault_for(script_.faults, call.name, occurrence);
    if (fault == nullptr) return (this->*handler.work)(call);
    if (fault->leaves_output) (this->*handler.work)(call);
    set_last_error(fault->error);
    return fault->result.value_or(function.failure_result);
}

void WindowsModel::set_last_error(uint32_t code) {
    cpu_.write32(as::kTeb + as::kTebLastError, code);
}

uint32_t WindowsModel::last_error() const { return cpu_.read32(as::kTeb + as::kTebLastError); }

void WindowsModel::problem(const Call& call, const std::string& what) {
    outcome_.fail(call.name + " (called from " + hex(call.return_address) + "): " + what);
}

uint32_t WindowsModel::get_command_line(Call&) { return command_line_address_; }

uint32_t WindowsModel::get_unicode_command_line(Call&) { return unicode_command_line_address_; }

// MultiByteToWideChar(code page, flags, bytes, byte count, units, unit count):
// the bytes. A byte count of -1 converts up to the zero, and with it.
bool WindowsModel::read_multi_byte(Call& call) {
    uint32_t bytes = call.args[2];
    int32_t byte_count = static_cast<int32_t>(call.args[3]);
    try {
        if (byte_count == -1) {
            call.text = cpu_.read_string(bytes, kNameLimit);
            call.text += '\0';
        } else if (byte_count > 0) {
            std::vector<uint8_t> read = cpu_.read(bytes, static_cast<uint32_t>(byte_count));
            call.text.assign(read.begin(), read.end());
        }
    } catch (const CpuError&) {
        problem(call, "the bytes cannot be read");
        set_last_error(kErrorNoAccess);
        return false;
    }
    return true;
}

// For a code page whose upper half is Latin-1: each byte becomes the unit of
// the same number.
uint32_t WindowsModel::multi_byte_to_wide_char(Call& call) {
    uint32_t code_page = call.args[0], flags = call.args[1];
    int32_t byte_count = static_cast<int32_t>(call.args[3]);
    uint32_t units = call.args[4], unit_count = call.args[5];
    if (code_page != kCodePageAnsi || flags != 0)
        problem(call, "only the ANSI code page without flags is modelled");
    if (byte_count == 0 || byte_count < -1) {
        set_last_error(kErrorInvalidParameter);
        return 0;
    }
    uint32_t needed = static_cast<uint32_t>(call.text.size());
    if (unit_count == 0) return needed;
    if (needed > unit_count) {
        set_last_error(kErrorInsufficientBuffer);
        return 0;
    }
    std::string written;
    for (unsigned char byte : call.text) written += {static_cast<char>(byte), '\0'};
    try {
        cpu_.write(units, written);
    } catch (const CpuError&) {
        problem(call, "the units cannot be written");
        set_last_error(kErrorNoAccess);
        return 0;
    }
    return needed;
}

uint32_t WindowsModel::get_version(Call&) { return script_.version; }

// CreateFileA(name, access, share, security, disposition, flags, template)
uint32_t WindowsModel::create_file(Call& call) {
    // A device goes by its name alone or after the \\.\ prefix.
    std::string device = call.text.rfind("\\\\.\\", 0) == 0 ? call.text.substr(4) : call.text;
    for (const auto& [name, type] : script_.devices) {
        if (upper(name) != upper(device) && upper(name) != upper(call.text)) continue;
        set_last_error(0);
        handles_[next_handle_] = OpenFile{call.text, type};
        return std::exchange(next_handle_, next_handle_ + 4);
    }
    if (call.args[4] != kCreateAlways) {
        problem(call, "creation disposition " + std::to_string(call.args[4]) + " is not modelled");
        set_last_error(kErrorInvalidParameter);
        return kInvalidHandle;
    }
    if (call.text.empty()) {
        set_last_error(kErrorPathNotFound);
        return kInvalidHandle;
    }
    // An existing file is emptied, and the call leaves ERROR_ALREADY_EXISTS
    // behind although it succeeds.
    set_last_error(files_.count(call.text) != 0 ? kErrorAlreadyExists : 0);
    files_[call.text].clear();
    handles_[next_handle_] = OpenFile{call.text, kFileTypeDisk};
    return std::exchange(next_handle_, next_handle_ + 4);
}

// GetFileType(handle)
uint32_t WindowsModel::get_file_type(Call& call) {
    auto open = handles_.find(call.args[0]);
    if (open == handles_.end()) {
        problem(call, "handle " + hex(call.args[0]) + " is not open");
        set_last_error(kErrorInvalidHandle);
        return kFileTypeUnknown;
    }
    return open->second.type;
}

// WriteFile(handle, buffer, count, written, overlapped): the bytes, and
// nothing written yet.
bool WindowsModel::read_write_file(Call& call) {
    uint32_t buffer = call.args[1], count = call.args[2];
    uint32_t written = call.args[3], overlapped = call.args[4];
    try {
        std::vector<uint8_t> bytes = cpu_.read(buffer, count);
        call.text.assign(bytes.begin(), bytes.end());
    } catch (const CpuError&) {
        problem(call, "the buffer cannot be read");
        set_last_error(kErrorNoAccess);
        return false;
    }
    if (overlapped != 0) problem(call, "an overlapped write on a file opened without overlapping");
    if (written == 0) {
        problem(call, "no place for the count written");
        set_last_error(kErrorNoAccess);
        return false;
    }
    cpu_.write32(written, 0);
    return true;
}

uint32_t WindowsModel::write_file(Call& call) {
    uint32_t handle = call.args[0], count = call.args[2], written = call.args[3];
    auto open = handles_.find(handle);
    if (open == handles_.end()) {
        problem(call, "handle " + hex(handle) + " is not open");
        set_last_error(kErrorInvalidHandle);
        return kFalse;
    }
    if (open->second.type == kFileTypeDisk)
        files_[open->second.name] += call.text;
    else
        outcome_.device_output[open->second.name] += call.text;
    cpu_.write32(written, count);
    return kTrue;
}

// CloseHandle(handle)
uint32_t WindowsModel::close_handle(Call& call) {
    if (handles_.erase(call.args[0]) == 0) {
        problem(call, "handle " + hex(call.args[0]) + " is not open");
        set_last_error(kErrorInvalidHandle);
        return kFalse;
    }
    return kTrue;
}

uint32_t WindowsModel::get_last_error(Call&) { return last_error(); }

// ExitProcess(exit code)
uint32_t WindowsModel::exit_process(Call& call) {
    outcome_.exited = true;
    outcome_.exit_code = call.args[0];
    outcome_.heaps_at_exit = static_cast<int>(heaps_.size());
    outcome_.filter_at_exit = filter_;
    return 0;
}

// MessageBoxA(owner, text, caption, type): the text and the caption.
bool WindowsModel::read_message_box(Call& call) {
    try {
        call.text = cpu_.read_string(call.args[1], kNameLimit);
        if (call.args[2] != 0) call.caption = cpu_.read_string(call.args[2], kNameLimit);
    } catch (const CpuError& e) {
        problem(call, std::string("the text or the caption cannot be read: ") + e.what());
    }
    return true;
}

uint32_t WindowsModel::message_box(Call&) {
    return kIdOk;  // the user dismissed the box
}

// A call whose first or second argument is a name (CreateFileA,
// LoadLibraryA, GetProcAddress): the name.
bool WindowsModel::read_name(Call& call, size_t argument) {
    try {
        call.text = cpu_.read_string(call.args.at(argument), kNameLimit);
    } catch (const CpuError& e) {
        problem(call, std::string("the name cannot be read: ") + e.what());
        set_last_error(kErrorNoAccess);
        return false;
    }
    return true;
}

bool WindowsModel::read_first_name(Call& call) { return read_name(call, 0); }
bool WindowsModel::read_second_name(Call& call) { return read_name(call, 1); }

// LoadLibraryA(name): the modelled DLLs are there to be loaded; a module's
// handle is the index of its name among them, above a base of its own.
uint32_t WindowsModel::load_library(Call& call) {
    std::vector<std::string> dlls;
    for (const Function& f : functions())
        if (std::none_of(dlls.begin(), dlls.end(), [&](auto& d) { return same_dll(d, f.dll); }))
            dlls.push_back(f.dll);
    for (size_t i = 0; i < dlls.size(); ++i) {
        if (!same_dll(dlls[i], call.text)) continue;
        uint32_t handle = kModuleBase + static_cast<uint32_t>(i) * kModuleSpan;
        modules_[handle] = dlls[i];
        return handle;
    }
    set_last_error(kErrorModuleNotFound);
    return 0;
}

// GetProcAddress(module, name): the entry point of a modelled function, the
// same that an import of it is bound to.
uint32_t WindowsModel::get_proc_address(Call& call) {
    auto module = modules_.find(call.args[0]);
    if (module == modules_.end()) {
        problem(call, "module " + hex(call.args[0]) + " was not loaded");
        set_last_error(kErrorModuleNotFound);
        return 0;
    }
    int index = find(module->second, call.text);
    if (index < 0 || script_.missing_functions.count(call.text) != 0) {
        set_last_error(kErrorProcedureNotFound);
        return 0;
    }
    return as::kSystemCode + static_cast<uint32_t>(index) * as::kFunctionStubSize;
}

// GetProcessWindowStation(): the station the process runs on.
uint32_t WindowsModel::get_process_window_station(Call&) { return kWindowStation; }

// GetUserObjectInformationA(object, index, information, length, length
// needed): for the process's window station, its flags.
uint32_t WindowsModel::get_user_object_information(Call& call) {
    uint32_t object = call.args[0], index = call.args[1], information = call.args[2];
    uint32_t length = call.args[3], needed = call.args[4];
    if (object != kWindowStation) {
        problem(call, "handle " + hex(object) + " is not a window station");
        set_last_error(kErrorInvalidHandle);
        return kFalse;
    }
    if (index != kUserObjectFlags) {
        problem(call, "only UOI_FLAGS is modelled, not index " + std::to_string(index));
        set_last_error(kErrorInvalidParameter);
        return kFalse;
    }
    try {
        if (needed != 0) cpu_.write32(needed, kUserObjectFlagsSize);
        if (length < kUserObjectFlagsSize) {
            set_last_error(kErrorInsufficientBuffer);
            return kFalse;
        }
        cpu_.write32(information, kTrue);       // fInherit
        cpu_.write32(information + 4, kFalse);  // fReserved
        cpu_.write32(information + 8, script_.window_station_flags);
    } catch (const CpuError&) {
        problem(call, "the information cannot be written");
        set_last_error(kErrorNoAccess);
        return kFalse;
    }
    return kTrue;
}

uint32_t WindowsModel::get_current_process_id(Call&) { return kProcessId; }

// ProcessIdToSessionId(process id, session id)
uint32_t WindowsModel::process_id_to_session_id(Call& call) {
    if (call.args[0] != kProcessId) {
        problem(call, "process " + hex(call.args[0]) + " is not this process");
        set_last_error(kErrorInvalidParameter);
        return kFalse;
    }
    try {
        cpu_.write32(call.args[1], script_.session_id);
    } catch (const CpuError&) {
        problem(call, "the session id cannot be written");
        set_last_error(kErrorNoAccess);
        return kFalse;
    }
    return kTrue;
}

// HeapCreate(options, initial size, maximum size)
uint32_t WindowsModel::heap_create(Call& call) {
    if (heaps_created_ == as::kHeapCount) {
        set_last_error(kErrorNotEnoughMemory);
        return 0;
    }
    uint32_t handle = as::kHeapArea + heaps_created_++ * as::kHeapSpan;
    heaps_[handle] = Heap{handle + kPageSize, call.args[2], 0};
    return handle;
}

// HeapAlloc(heap, flags, size): each block ends where its pages end, and an
// unmapped page follows, so that a read or write past its end faults.
uint32_t WindowsModel::heap_alloc(Call& call) {
    auto heap = heaps_.find(call.args[0]);
    if (heap == heaps_.end()) {
        problem(call, "heap " + hex(call.args[0]) + " does not exist");
        return 0;
    }
    uint32_t flags = call.args[1], size = call.args[2];
    uint64_t rounded = (std::max<uint64_t>(size, 1) + 7) / 8 * 8;
    uint64_t pages = page_ceil(rounded);
    Heap& h = heap->second;
    bool over_maximum = h.maximum != 0 && h.in_use + rounded > h.maximum;
    if (over_maximum || h.next_free + pages + kPageSize > heap->first + as::kHeapSpan) return 0;

    cpu_.map(h.next_free, pages, UC_PROT_READ | UC_PROT_WRITE);
    uint32_t block = static_cast<uint32_t>(h.next_free + pages - rounded);
    std::string fill(rounded, (flags & kHeapZeroMemory) ? '\0' : char(kUninitialisedHeapByte));
    cpu_.write(block, fill);
    blocks_[block] = Block{heap->first, h.next_free, static_cast<uint32_t>(pages)};
    h.next_free += static_cast<uint32_t>(pages + kPageSize);
    h.in_use += static_cast<uint32_t>(rounded);
    return block;
}

// HeapFree(heap, flags, block): the block's pages go away, so that a later
// use of it faults.
uint32_t WindowsModel::heap_free(Call& call) {
    auto block = blocks_.find(call.args[2]);
    if (block == blocks_.end() || block->second.heap != call.args[0]) {
        problem(call,
                "block " + hex(call.args[2]) + " is not a live block of heap " + hex(call.args[0]));
        set_last_error(kErrorInvalidParameter);
        return kFalse;
    }
    release_block(call.args[2]);
    return kTrue;
}

// HeapDestroy(heap): gives back every block still in it.
uint32_t WindowsModel::heap_destroy(Call& call) {
    if (heaps_.erase(call.args[0]) == 0) {
        problem(call, "heap " + hex(call.args[0]) + " does not exist");
        set_last_error(kErrorInvalidHandle);
        return kFalse;
    }
    std::vector<uint32_t> owned;
    for (const auto& [address, block] : blocks_)
        if (block.heap == call.args[0]) owned.push_back(address);
    for (uint32_t address : owned) release_block(address);
    return kTrue;
}

void WindowsModel::release_block(uint32_t address) {
    Block block = blocks_.at(address);
    cpu_.unmap(block.map_start, block.map_size);
    auto heap = heaps_.find(block.heap);
    if (heap != heaps_.end()) heap->second.in_use -= block.map_start + block.map_size - address;
    blocks_.erase(address);
}

// SetUnhandledExceptionFilter(filter): returns the one before.
uint32_t WindowsModel::set_unhandled_exception_filter(Call& call) {
    return std::exchange(filter_, call.args[0]);
}

void WindowsModel::finish() {
    outcome_.files = files_;
    for (const auto& [handle, open] : handles_) outcome_.open_handles.push_back(open.name);
    std::vector<uint8_t> now = cpu_.read(command_line_address_, command_line_bytes_.size());
    if (std::string(now.begin(), now.end()) != command_line_bytes_)
        outcome_.fail("the program changed its command line");
}

}  // namespace emu
