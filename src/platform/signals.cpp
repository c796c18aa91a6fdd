#include "platform/signals.h"

#include <signal.h>

#include <initializer_list>

namespace tvr {

namespace {

volatile sig_atomic_t g_pending = 0;

void note_signal(int sig) {
    if (g_pending == 0) g_pending = sig;
}

}  // namespace

// No SA_RESTART: a read waiting for a line returns at once so the run can end.
void install_signal_handlers() {
    struct sigaction sa {};
    sa.sa_handler = note_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaction(sig, &sa, nullptr);
    // A file size limit makes the write fail, which is reported, instead of killing
    // the program half-way through a copy.
    signal(SIGXFSZ, SIG_IGN);
}

int pending_signal() { return g_pending; }

void clear_pending_signal() { g_pending = 0; }

}  // namespace tvr
