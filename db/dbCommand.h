#pragma once

namespace vorlanix {

// The whole command: 0 on success, 2 with one line on standard error for bad
// input or a store that cannot be used.
int dbCommand(int argc, char** argv);

}  // namespace vorlanix
