/*
 * Reports process ends the program did not choose, through an exit handler and a terminate handler
 * that both finish in failWith. The flag finished is cleared when they are installed and set by
 * markFinished; onExit then returns and the chosen status stands, while onTerminate does not
 * consult it.
 */
#include "common/fatalExit.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "common/errorLine.h"
#include "common/signals.h"

namespace {
constexpr int kFailureStatus = 2;
const char* program = "";
std::atomic<bool> finished{false};

[[noreturn]] void failWith(const std::string& message) {
    removeCleanupFiles();
    // _exit leaves stdio buffers unwritten, so pending output is flushed here, ahead of the error
    // line.
    std::fflush(stdout);
    std::fputs(errorLine(program, message).c_str(), stderr);
    std::fflush(stderr);
    // Not exit(): this may run inside exit() already.
    _exit(kFailureStatus);
}

extern "C" void onExit() {
    if (finished.load()) return;
    failWith("ended early by a fatal error (see the message above); the run is incomplete");
}

void onTerminate() {
    std::string message = "ended early by an unexpected error";
    // Null when terminate was called with no exception in flight; the general message then stands.
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
            message = "out of memory; the run is incomplete";
        } catch (const std::exception& e) {
            message += ": " + std::string(e.what()) + "; the run is incomplete";
        } catch (...) {
        }
    }
    failWith(message);
}
}  // namespace

void reportUnfinishedExits(const char* programName) {
    program = programName;
    finished.store(false);
    std::atexit(onExit);
    std::set_terminate(onTerminate);
}

void markFinished() { finished.store(true); }
