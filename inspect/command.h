#pragma once

namespace vorlanix {

// The vorlanix-inspect command: options, the measures, the files it writes
// and the report on standard output. Returns the exit status: 0 done, 2 bad
// input or a failed write (after one line on standard error).
int inspectCommand(int argc, char** argv);

}  // namespace vorlanix
