// The report's message box, shown only where a person can see it.
#pragma once

namespace verline {

// Shows `text` in a message box titled "Error" and waits until it is
// dismissed. Where nobody can ever see a window of this process, no box is
// shown: it would wait for ever for a click, and whoever started the process
// would never learn its exit code. That is so on a window station that is
// not visible (a service's, or a deployment agent's), and in session 0 of
// Windows Vista and later, where services, scheduled tasks and agents that
// run as SYSTEM live and no user does. Wherever the system cannot tell
// (Windows 95, 98 and ME, a function that is missing, a call that fails),
// the box is shown as it always was. Without the user interface library, or
// its MessageBoxA, the report goes unseen; the exit code still tells.
void show_report(const char* text);

}  // namespace verline
