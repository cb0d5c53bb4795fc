#pragma once

#include <string>

#include "search/basinHopping.h"

// A search's whole state as the text of its checkpoint: equal text is equal
// state, every double to the bit.
std::string checkpointText(const vorlanix::SearchSettings& settings,
                           const vorlanix::SearchState& state);
