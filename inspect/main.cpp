// vorlanix-inspect FILE [options]: what a configuration of points on the
// sphere looks like, on standard output, and optionally a picture of its
// Voronoi cells and a table of its points.
#include "inspect/command.h"

int main(int argc, char** argv) { return vorlanix::inspectCommand(argc, argv); }
