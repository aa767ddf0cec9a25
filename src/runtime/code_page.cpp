#include "runtime/code_page.h"

#include "runtime/library.h"
#include "runtime/system_calls.h"
#include "runtime/tokenizer.h"
#include "runtime/win32.h"

namespace verline {

namespace {

// GetCommandLineW, which gives the command line as the caller wrote it, from
// `kernel`; null where `kernel` is null or has no such function.
using CommandLineFunction = LPWSTR(WINAPI*)();
CommandLineFunction find_unicode_command_line(HMODULE kernel) {
    if (kernel == nullptr) return nullptr;
    return look_up<CommandLineFunction>(kernel, "GetCommandLineW");
}

}  // namespace

bool unicode_line_has_argument() {
    // The ANSI line has no argument; the line the caller wrote may have one,
    // which the code page hid: a look-alike turned into a quote in the
    // program's own path makes the rest of the line part of token 0. That
    // argument counts, so that the run is refused rather than ending as if
    // no name had been given.
    CommandLineFunction unicode_command_line = find_unicode_command_line(kernel32());
    if (unicode_command_line == nullptr) return false;
    // Token 0, then token 1: empty if token 0 was.
    uint32_t length;
    auto* no_units = static_cast<WCHAR*>(nullptr);
    take_token(take_token(unicode_command_line(), length, no_units), length, no_units);
    return length != 0;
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
