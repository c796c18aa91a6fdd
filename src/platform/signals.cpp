#include "platform/signals.h"

#include <signal.h>

#include <atomic>
#include <initializer_list>

namespace tvr {

namespace {

// The process's signals may come on any of its threads, and are looked for on the run's
// own: a lock-free atomic, which a handler may set.
std::atomic<int> g_pending{0};
static_assert(std::atomic<int>::is_always_lock_free);

void note_signal(int sig) {
    int none = 0;
    g_pending.compare_exchange_strong(none, sig, std::memory_order_relaxed);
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

SignalsBlocked::SignalsBlocked() {
    sigset_t run;
    sigemptyset(&run);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGWINCH}) sigaddset(&run, sig);
    pthread_sigmask(SIG_BLOCK, &run, &before_);
}

SignalsBlocked::~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

int pending_signal() { return g_pending.load(std::memory_order_relaxed); }

void clear_pending_signal() { g_pending.store(0, std::memory_order_relaxed); }

}  // namespace tvr
