// vorlanix-hop NP METRIC [options]: a local relaxation of NP points on the
// unit sphere by L-BFGS on the unit-vector engine.
#include <cstdio>
#include <string>
#include <vector>

#include "common/fatalExit.h"
#include "hop/hopRun.h"

int main(int argc, char** argv) {
    reportUnfinishedExits("vorlanix-hop");
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const int status = vorlanix::runHop(arguments, stdout, stderr);
    markFinished();
    return status;
}
