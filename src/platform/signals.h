// Signals that end a run (INT, TERM, HUP, QUIT, PIPE) are only noted when they come;
// the run looks at them at its waits and between blocks of a file and ends in order.
#pragma once

namespace tvr {

void install_signal_handlers();
// The signal that came first, or 0.
int pending_signal();
// Forgets a noted signal; for tests.
void clear_pending_signal();

}  // namespace tvr
