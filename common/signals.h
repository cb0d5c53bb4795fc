#pragma once

#include <csignal>

// How the command-line tools meet signals. Three situations:
//
// - A long computation (a minimisation, a search) under InterruptionHandlers:
//   the first SIGINT or SIGTERM only sets a flag that the computation reads
//   between its steps, so it ends early but completely and its result is
//   written; a second one ends the program at once.
// - A temporary file being written (common/temporaryFile.h): every signal
//   whose default action ends the program removes the file first, so that
//   none is left behind; SIGKILL cannot be caught and is the one exception.
//   Only the rename that puts the finished file in place holds SIGINT and
//   SIGTERM back (SignalsHeld), so that it is never cut in two.
// - A device or FIFO written directly (InterruptionSuspended): SIGINT and
//   SIGTERM have their dispositions from before the handlers, which by
//   default end the program at once, so that an open or a write that blocks
//   (a FIFO that nobody reads) can always be stopped.

// SIGINT and SIGTERM during a long computation. Installs the handlers and
// clears the flag; the destructor puts the previous dispositions back. One at
// a time.
class InterruptionHandlers {
public:
    InterruptionHandlers();
    ~InterruptionHandlers();
    InterruptionHandlers(const InterruptionHandlers&) = delete;
    InterruptionHandlers& operator=(const InterruptionHandlers&) = delete;

    // The first signal received while installed, or 0.
    static int signalReceived();
};

// While it lives, SIGINT and SIGTERM have the dispositions they had before
// InterruptionHandlers (if any are installed), so that they end the program
// as in any other program. For blocking writes to devices and FIFOs.
class InterruptionSuspended {
public:
    InterruptionSuspended();
    ~InterruptionSuspended();
    InterruptionSuspended(const InterruptionSuspended&) = delete;
    InterruptionSuspended& operator=(const InterruptionSuspended&) = delete;

private:
    bool suspended_ = false;
};

// SIGINT and SIGTERM held back for a short scope (the rename of a finished
// file): one that arrives meanwhile is delivered when the scope ends, to the
// disposition it would have met; two or more end the program then.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    struct sigaction previousInt_;
    struct sigaction previousTerm_;
};

// The exit status of a run ended by a signal: 128 + its number.
inline int interruptedStatus(int signal) { return 128 + signal; }

// Files to remove if the program ends before they are finished: by a signal
// (see above) or by an exit that the program did not choose
// (common/fatalExit.h). At most kMaxCleanupFiles at a time; the path must
// stay valid, at the same address, until unregistered. Registering installs a
// handler for each terminating signal whose disposition is the default (one
// that is ignored or taken by someone else, a sanitizer, is left alone).
inline constexpr int kMaxCleanupFiles = 8;
// Returns false when all places are taken.
bool registerCleanupFile(const char* path);
void unregisterCleanupFile(const char* path);
// Removes every registered file; async-signal-safe.
void removeCleanupFiles();
