// vorlanix-inspect FILE [options]: what a configuration of points on the
// sphere looks like, on standard output, and optionally a picture of its
// Voronoi cells and a table of its points.
#include "common/fatalExit.h"
#include "inspect/command.h"

int main(int argc, char** argv) {
    // A library that ends the process itself (the OpenMP runtime, when it
    // cannot start a thread) then ends it with status 2 and a line.
    reportUnfinishedExits("vorlanix-inspect");
    const int status = vorlanix::inspectCommand(argc, argv);
    markFinished();
    return status;
}
