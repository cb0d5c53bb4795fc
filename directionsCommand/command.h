#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace vorlanix {

// vorlanix-directions on the arguments after the program name. Returns the
// exit status: 0 (help and version included), 2 after one line on err for
// bad input or a failure, 128 + the signal after an interruption (the best
// result so far written first).
int directionsCommand(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err);

}  // namespace vorlanix
