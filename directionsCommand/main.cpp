// vorlanix-directions TASK ...: antipodal direction sets (diffusion MRI
// gradient schemes): find, split into parts, order for early stops, choose
// polarities.
#include <cstdio>
#include <string>
#include <vector>

#include "common/fatalExit.h"
#include "directionsCommand/command.h"

int main(int argc, char** argv) {
    reportUnfinishedExits("vorlanix-directions");
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const int status = vorlanix::directionsCommand(arguments, stdout, stderr);
    markFinished();
    return status;
}
