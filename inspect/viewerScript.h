#pragma once

#include <string_view>

// The page's script, generated when the program is built (viewer/): the
// viewer and three.js bundled into one, with three.js's licence notice at
// its head; or, where it could not be bundled, the reason.

namespace vorlanix {

// Empty where viewerMissingReason() (inspect/htmlPage.h) is not.
std::string_view viewerScript();

}  // namespace vorlanix
