#include "runtime/arguments.h"

#include "runtime/code_page.h"
#include "runtime/error_numbers.h"
#include "runtime/memory.h"
#include "runtime/system_calls.h"
#include "runtime/system_version.h"
#include "runtime/win32.h"

namespace verline {

namespace {

const unsigned char* command_line() {
    return reinterpret_cast<const unsigned char*>(system_calls().GetCommandLineA());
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
    return unicode_line_has_argument() ? 1 : 0;
}

ArgumentText* argument_text(int32_t n) {
    // A zero-filled block: the text is terminated whatever its length.
    auto* token = static_cast<ArgumentText*>(memory_get(sizeof(ArgumentText)));
    token->length = take_argument(command_line(), n, reinterpret_cast<unsigned char*>(token->text));
    return token;
}

int32_t argument_refusal(const ArgumentText& argument) {
    // In the I/O result's type: opening the file reports the refusal there.
    if (argument.length > kTokenSpace) return static_cast<int32_t>(kErrorNameTooLong);
    if (argument.changed_by_code_page) return static_cast<int32_t>(kErrorNameChanged);
    return 0;
}

}  // namespace verline
