#include "driver/interruption.h"

#include <atomic>

namespace {
// Written by the handlers, read by the monitor between iterations. Atomics
// rather than volatile sig_atomic_t: with a multi-threaded evaluation a
// handler may run on any thread.
std::atomic<int> receivedSignal{0};
// The last signal held back while the output file is written, and how many.
std::atomic<int> heldSignal{0};
std::atomic<int> heldCount{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handlers need lock-free flags");

extern "C" void onInterruption(int signal) {
    int none = 0;
    if (receivedSignal.compare_exchange_strong(none, signal)) return;
    // The second signal: end now, without writing anything. The signal is
    // blocked while its handler runs, so the re-raised one is delivered, with
    // the default action, as soon as this returns.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

extern "C" void holdSignal(int signal) {
    heldSignal.store(signal);
    heldCount.fetch_add(1);
}

void install(int signal, void (*handler)(int), struct sigaction& previous) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Restart interrupted system calls: a signal during a write must not turn
    // into a write error.
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, &previous);
}
}  // namespace

InterruptionHandlers::InterruptionHandlers() {
    receivedSignal.store(0);
    install(SIGINT, onInterruption, previousInt_);
    install(SIGTERM, onInterruption, previousTerm_);
}

InterruptionHandlers::~InterruptionHandlers() {
    sigaction(SIGTERM, &previousTerm_, nullptr);
    sigaction(SIGINT, &previousInt_, nullptr);
}

int InterruptionHandlers::signalReceived() { return receivedSignal.load(); }

// Handlers rather than a blocked signal mask: a mask holds back only the
// signals sent to its own thread, and a signal to the process may be handed
// to any thread of a multi-threaded evaluation.
SignalsHeld::SignalsHeld() {
    heldSignal.store(0);
    heldCount.store(0);
    install(SIGINT, holdSignal, previousInt_);
    install(SIGTERM, holdSignal, previousTerm_);
}

SignalsHeld::~SignalsHeld() {
    sigaction(SIGTERM, &previousTerm_, nullptr);
    sigaction(SIGINT, &previousInt_, nullptr);
    const int signal = heldSignal.load();
    if (signal == 0) return;
    // Delivered now as it would have been: to the interruption handler, if
    // one is installed, or with the default action. Two or more held signals
    // include a second one, which ends the program.
    if (heldCount.load() > 1) std::signal(signal, SIG_DFL);
    std::raise(signal);
}
