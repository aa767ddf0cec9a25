// The main routine: writes the running system's version into the file named
// by the first command-line argument.
#include "runtime/arguments.h"
#include "runtime/code_page.h"
#include "runtime/exceptions.h"
#include "runtime/startup.h"
#include "runtime/system_calls.h"
#include "runtime/text_file.h"
#include "runtime/win32.h"
#include "version_line.h"

namespace verline {

void program_main() {
    if (argument_count() <= 0) return;

    ArgumentText* argument = argument_text(1);
    PendingRelease release_argument;
    cleanup_push(release_argument, argument);

    // Asked before anything is created: the version tells whether the
    // argument came through a code page.
    uint32_t version = system_calls().GetVersion();
    if (windows_nt_family(version)) argument_check_code_page(*argument, 1);

    TextFile& file = output_file();
    bind(file, argument->text, argument_refusal(*argument));
    open_for_output(file);
    io_check();
    write_version_line(file, version);
    io_check();
    close(file);
    io_check();

    cleanup_pop_and_run(release_argument);
}

}  // namespace verline
