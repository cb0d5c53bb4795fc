// vorlanix-db COMMAND FILE ...: the store of minima that vorlanix-hop --db
// keeps: list, best, export, import, compare.
#include "common/fatalExit.h"
#include "db/dbCommand.h"

int main(int argc, char** argv) {
    reportUnfinishedExits("vorlanix-db");
    const int status = vorlanix::dbCommand(argc, argv);
    markFinished();
    return status;
}
