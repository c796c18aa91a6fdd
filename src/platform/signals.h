// Signals that end a run (INT, TERM, HUP, QUIT, PIPE) are only noted when they come;
// the run looks at them at its waits and between blocks of a file and ends in order.
#pragma once

#include <signal.h>

namespace tvr {

// While it lives, the signals a run looks at (those above and SIGWINCH) are blocked on
// the calling thread. A thread started meanwhile inherits them blocked and never takes
// one: they all come to the run's own thread, whose waits they interrupt.
class SignalsBlocked {
public:
    SignalsBlocked();
    ~SignalsBlocked();
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t before_;
};

void install_signal_handlers();
// The signal that came first, or 0.
int pending_signal();
// Forgets a noted signal; for tests.
void clear_pending_signal();

}  // namespace tvr
