#include "common/signals.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

namespace {
// Written by the handlers, read between the steps of a computation. Atomics
// rather than volatile sig_atomic_t: with a multi-threaded computation a
// handler may run on any thread.
std::atomic<int> receivedSignal{0};
// The last signal held back during a rename, and how many.
std::atomic<int> heldSignal{0};
std::atomic<int> heldCount{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handlers need lock-free flags");

// The dispositions that InterruptionHandlers replaced.
std::atomic<bool> interruptionInstalled{false};
struct sigaction beforeInterruptionInt;
struct sigaction beforeInterruptionTerm;

std::array<std::atomic<const char*>, kMaxCleanupFiles> cleanupFiles{};
static_assert(std::atomic<const char*>::is_always_lock_free, "the handlers need lock-free slots");

// Ends the program by the signal, as its default action does, after removing
// the unfinished files. The signal is blocked while its handler runs, so the
// re-raised one is delivered, with the default action, when the handler
// returns.
void endBySignal(int signal) {
    removeCleanupFiles();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

extern "C" void onInterruption(int signal) {
    int none = 0;
    if (receivedSignal.compare_exchange_strong(none, signal)) return;
    endBySignal(signal);  // the second one
}

extern "C" void holdSignal(int signal) {
    heldSignal.store(signal);
    heldCount.fetch_add(1);
}

extern "C" void onTerminatingSignal(int signal) { endBySignal(signal); }

void install(int signal, void (*handler)(int), struct sigaction* previous) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Restart interrupted system calls: a signal during a write must not turn
    // into a write error.
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, previous);
}

// The signals whose default action ends the program and that can be caught.
std::vector<int> terminatingSignals() {
    std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,
                                SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM,
                                SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGSYS};
#ifdef SIGSTKFLT
    signals.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
    signals.push_back(SIGPWR);
#endif
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signals.push_back(s);
    return signals;
}

// The cleanup handlers are installed while any file is registered. Changed
// only outside signal handlers, under this lock.
std::mutex cleanupLock;
int registeredCount = 0;
std::vector<int> cleanupSignals;  // those that got the handler

void installCleanupHandlers() {
    for (const int s : terminatingSignals()) {
        struct sigaction current {};
        if (sigaction(s, nullptr, &current) != 0) continue;
        const bool isDefault = !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL;
        if (!isDefault) continue;
        install(s, onTerminatingSignal, nullptr);
        cleanupSignals.push_back(s);
    }
}

void removeCleanupHandlers() {
    for (const int s : cleanupSignals) {
        // Put back the default only where the handler is still ours: another
        // layer (SignalsHeld, InterruptionHandlers) may have replaced it.
        struct sigaction current {};
        sigaction(s, nullptr, &current);
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == onTerminatingSignal)
            std::signal(s, SIG_DFL);
    }
    cleanupSignals.clear();
}
}  // namespace

InterruptionHandlers::InterruptionHandlers() {
    receivedSignal.store(0);
    install(SIGINT, onInterruption, &beforeInterruptionInt);
    install(SIGTERM, onInterruption, &beforeInterruptionTerm);
    interruptionInstalled.store(true);
}

InterruptionHandlers::~InterruptionHandlers() {
    interruptionInstalled.store(false);
    sigaction(SIGTERM, &beforeInterruptionTerm, nullptr);
    sigaction(SIGINT, &beforeInterruptionInt, nullptr);
}

int InterruptionHandlers::signalReceived() { return receivedSignal.load(); }

InterruptionSuspended::InterruptionSuspended() {
    if (!interruptionInstalled.load()) return;
    sigaction(SIGTERM, &beforeInterruptionTerm, nullptr);
    sigaction(SIGINT, &beforeInterruptionInt, nullptr);
    suspended_ = true;
}

InterruptionSuspended::~InterruptionSuspended() {
    if (!suspended_) return;
    install(SIGINT, onInterruption, nullptr);
    install(SIGTERM, onInterruption, nullptr);
}

// Handlers rather than a blocked signal mask: a mask holds back only the
// signals sent to its own thread, and a signal to the process may be handed
// to any thread of a multi-threaded computation.
SignalsHeld::SignalsHeld() {
    heldSignal.store(0);
    heldCount.store(0);
    install(SIGINT, holdSignal, &previousInt_);
    install(SIGTERM, holdSignal, &previousTerm_);
}

SignalsHeld::~SignalsHeld() {
    sigaction(SIGTERM, &previousTerm_, nullptr);
    sigaction(SIGINT, &previousInt_, nullptr);
    const int signal = heldSignal.load();
    if (signal == 0) return;
    // Delivered now as it would have been: to the interruption handler, if
    // one is installed, or to the disposition before. Two or more held
    // signals include a second one, which ends the program.
    if (heldCount.load() > 1) {
        endBySignal(signal);
        return;
    }
    std::raise(signal);
}

bool registerCleanupFile(const char* path) {
    const std::lock_guard<std::mutex> lock(cleanupLock);
    for (auto& slot : cleanupFiles) {
        const char* empty = nullptr;
        if (!slot.compare_exchange_strong(empty, path)) continue;
        if (registeredCount++ == 0) installCleanupHandlers();
        return true;
    }
    return false;
}

void unregisterCleanupFile(const char* path) {
    const std::lock_guard<std::mutex> lock(cleanupLock);
    for (auto& slot : cleanupFiles) {
        const char* expected = path;
        if (!slot.compare_exchange_strong(expected, nullptr)) continue;
        if (--registeredCount == 0) removeCleanupHandlers();
        return;
    }
}

void removeCleanupFiles() {
    for (auto& slot : cleanupFiles)
        if (const char* path = slot.exchange(nullptr)) unlink(path);
}
