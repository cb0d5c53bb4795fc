#include "driver/interruption.h"

#include <pthread.h>

#include <atomic>

namespace {
// Written by the handler, read by the monitor between iterations. An atomic
// rather than a volatile sig_atomic_t: with a multi-threaded evaluation the
// handler may run on any thread.
std::atomic<int> receivedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");

extern "C" void onInterruption(int signal) {
    int none = 0;
    if (receivedSignal.compare_exchange_strong(none, signal)) return;
    // The second signal: end now, without writing anything. The signal is
    // blocked while its handler runs, so the re-raised one is delivered, with
    // the default action, as soon as this returns.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void install(int signal, struct sigaction& previous) {
    struct sigaction action {};
    action.sa_handler = onInterruption;
    sigemptyset(&action.sa_mask);
    // Restart interrupted system calls: a signal during a write must not turn
    // into a write error.
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, &previous);
}

sigset_t interruptionSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
}  // namespace

InterruptionHandlers::InterruptionHandlers() {
    receivedSignal.store(0);
    install(SIGINT, previousInt_);
    install(SIGTERM, previousTerm_);
}

InterruptionHandlers::~InterruptionHandlers() {
    sigaction(SIGTERM, &previousTerm_, nullptr);
    sigaction(SIGINT, &previousInt_, nullptr);
}

int InterruptionHandlers::signalReceived() { return receivedSignal.load(); }

SignalsHeld::SignalsHeld() {
    const sigset_t set = interruptionSignals();
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

SignalsHeld::~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
