/*
 * Passes the arguments after the program name to runProgram and returns its status, calling
 * markFinished first.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "common/fatalExit.h"
#include "driver/run.h"

int main(int argc, char** argv) {
    reportUnfinishedExits("Vorlanix");
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const int status = runProgram(arguments, stdout, stderr);
    markFinished();
    return status;
}
