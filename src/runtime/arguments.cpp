#include "runtime/arguments.h"

#include "runtime/library.h"
#include "runtime/memory.h"
#include "runtime/state.h"
#include "runtime/system_version.h"
#include "runtime/win32.h"

namespace verline {

namespace {

constexpr unsigned kQuote = '"';

// Units 1 to 32 separate tokens; 0 ends the command line.
template <typename Unit>
bool is_separator(Unit unit) {
    return static_cast<Unit>(unit - 1) < 32;
}

// Takes one token from `position` and returns the position of the unit that
// ended it. `length` receives the number of its units; `kept`, if given, its
// first kTokenSpace units. The same rules split the ANSI command line byte by
// byte and the Unicode one unit by unit.
template <typename Unit>
const Unit* take_token(const Unit* position, uint32_t& length, Unit* kept) {
    for (;;) {
        while (is_separator(*position)) ++position;
        // A pair of quotes where a token would begin counts as separators.
        if (position[0] != kQuote || position[1] != kQuote) break;
        position += 2;
    }

    // Each quote opens or closes a quoted stretch and is not kept. Outside a
    // stretch the token ends at a unit of 0 to 32; inside one, at the NUL.
    // `last_end` is the highest unit that ends the token: ' ' outside a
    // stretch, 0 inside; each quote flips it.
    uint32_t count = 0;
    Unit last_end = ' ';
    for (;; ++position) {
        Unit unit = *position;
        if (unit == kQuote) {
            last_end ^= ' ';
            continue;
        }
        if (unit <= last_end) break;
        if (kept != nullptr && count < kTokenSpace) kept[count] = unit;
        ++count;
    }
    length = count;
    return position;
}

// Token `n` (n >= 1) of a command line: its length, and its first
// kTokenSpace units in `kept`. The tokens before it are passed over; an
// empty one ends the scan, and the result is empty.
template <typename Unit>
uint32_t take_argument(const Unit* position, int32_t n, Unit* kept) {
    uint32_t length;
    for (int32_t index = 0; index < n; ++index) {
        position = take_token(position, length, static_cast<Unit*>(nullptr));
        if (length == 0) return 0;
    }
    take_token(position, length, kept);
    return length;
}

const unsigned char* command_line() {
    return reinterpret_cast<const unsigned char*>(system_calls().GetCommandLineA());
}

// kernel32, where the run-time looks up what it does not import: functions
// of the NT family alone, so that nothing on the path of Windows 95, 98 and
// ME depends on them.
HMODULE kernel32() { return system_calls().LoadLibraryA("kernel32.dll"); }

// GetCommandLineW, which gives the command line as the caller wrote it, from
// `kernel`; null where `kernel` is null or has no such function.
using CommandLineFunction = LPWSTR(WINAPI*)();
CommandLineFunction find_unicode_command_line(HMODULE kernel) {
    if (kernel == nullptr) return nullptr;
    return look_up<CommandLineFunction>(kernel, "GetCommandLineW");
}

}  // namespace

int32_t argument_count() {
    const unsigned char* position = command_line();
    uint32_t length;
    // One scan from token 0, the program's name: while token `index` comes
    // out non-empty, `index` arguments have followed the name so far.
    int32_t count = 0;
    for (int32_t index = 0;; ++index) {
        position = take_token(position, length, static_cast<unsigned char*>(nullptr));
        if (length == 0) break;
        count = index;
    }
    if (count > 0 || !windows_nt_family(system_calls().GetVersion())) return count;

    // The ANSI line has no argument; the line the caller wrote may have one,
    // which the code page hid: a look-alike turned into a quote in the
    // program's own path makes the rest of the line part of token 0. That
    // argument counts, so that the run is refused rather than ending as if
    // no name had been given.
    CommandLineFunction unicode_command_line = find_unicode_command_line(kernel32());
    if (unicode_command_line == nullptr) return 0;
    // Token 0, then token 1: empty if token 0 was.
    auto* no_units = static_cast<WCHAR*>(nullptr);
    take_token(take_token(unicode_command_line(), length, no_units), length, no_units);
    return length == 0 ? 0 : 1;
}

ArgumentText* argument_text(int32_t n) {
    // A zero-filled block: the text is terminated whatever its length.
    auto* token = static_cast<ArgumentText*>(memory_get(sizeof(ArgumentText)));
    token->length = take_argument(command_line(), n, reinterpret_cast<unsigned char*>(token->text));
    return token;
}

void argument_check_code_page(ArgumentText& argument, int32_t n) {
    // A name longer than its space is refused on that ground alone.
    if (argument.length > kTokenSpace) return;
    // Until shown otherwise: a name that cannot be checked is not used.
    argument.changed_by_code_page = true;
    // An empty text: the ANSI line lost the argument that the count found on
    // the Unicode line.
    if (argument.length == 0) return;

    using ToUnicodeFunction = int(WINAPI*)(UINT, DWORD, LPCSTR, int, LPWSTR, int);
    HMODULE kernel = kernel32();
    CommandLineFunction unicode_command_line = find_unicode_command_line(kernel);
    if (unicode_command_line == nullptr) return;
    auto to_unicode = look_up<ToUnicodeFunction>(kernel, "MultiByteToWideChar");
    if (to_unicode == nullptr) return;

    // Argument n as the caller wrote it, and the text as CreateFileA will
    // read it: converted from the ANSI code page as CreateFileA converts it.
    // A text of at most kTokenSpace bytes is at most kTokenSpace units; a
    // longer Unicode argument keeps its first kTokenSpace units and differs
    // in length.
    WCHAR written[kTokenSpace];
    WCHAR read[kTokenSpace];
    uint32_t written_length = take_argument(unicode_command_line(), n, written);
    int read_length = to_unicode(CP_ACP, 0, argument.text, static_cast<int>(argument.length), read,
                                 static_cast<int>(kTokenSpace));
    // 0: the conversion failed.
    if (read_length <= 0 || static_cast<uint32_t>(read_length) != written_length) return;
    for (uint32_t i = 0; i < written_length; ++i)
        if (read[i] != written[i]) return;
    argument.changed_by_code_page = false;
}

}  // namespace verline
