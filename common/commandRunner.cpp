/*
 * Runs a command's work and turns the exceptions caught here into one line on err and an error
 * status. The handlers go from the specific types to std::exception, which is a base of both and
 * would otherwise take them first.
 */
#include "common/commandRunner.h"

#include <exception>
#include <new>
#include <string>

#include "common/errorLine.h"
#include "common/runError.h"

namespace {
int reported(std::string_view program, std::FILE* err, std::string_view message) {
    std::fputs(errorLine(program, message).c_str(), err);
    // Flushed at once, so the line is out even when err is buffered.
    std::fflush(err);
    return kErrorStatus;
}
}  // namespace

int runCommand(std::string_view program, std::FILE* err, const std::function<int()>& work) {
    try {
        return work();
    } catch (const RunError& e) {
        return reported(program, err, e.what());
    } catch (const std::bad_alloc&) {
        return reported(program, err, "out of memory");
    } catch (const std::exception& e) {
        return reported(program, err,
                        std::string("ended early by an unexpected error: ") + e.what() +
                            "; the run is incomplete");
    }
}
