#pragma once

#include <csignal>

// SIGINT and SIGTERM during a minimisation. The first one only sets a flag
// that the run's monitor reads once per iteration, so the method finishes the
// iteration it is in and the run ends as usual, configuration and report
// included. A second one ends the process at once, by that signal.
class InterruptionHandlers {
public:
    InterruptionHandlers();   // installs the handlers and clears the flag
    ~InterruptionHandlers();  // puts the previous dispositions back
    InterruptionHandlers(const InterruptionHandlers&) = delete;
    InterruptionHandlers& operator=(const InterruptionHandlers&) = delete;

    // The first signal received while installed, or 0.
    static int signalReceived();

private:
    struct sigaction previousInt_;
    struct sigaction previousTerm_;
};

// SIGINT and SIGTERM held back for a scope (the writing of the output file):
// one that arrives meanwhile is delivered when the scope ends, so it can never
// leave a half-done temporary file behind.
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
