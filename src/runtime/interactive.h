// Whether a person can see the windows that this process shows.
#pragma once

#include "runtime/win32.h"

namespace verline {

// True where nobody can ever see a window of this process, so that a message
// box would wait for ever for a click: on a window station that is not
// visible (a service's, or a deployment agent's), and in session 0 of
// Windows Vista and later, where services, scheduled tasks and agents that
// run as SYSTEM live and no user does. `user_interface` is user32.dll,
// loaded. False wherever the system cannot tell (Windows 95, 98 and ME, a
// function that is missing, a call that fails): there a window is shown as
// it always was.
bool nobody_sees_windows(HMODULE user_interface);

}  // namespace verline
