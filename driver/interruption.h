#pragma once

// The interruption handlers are a layer that every command shares.
#include "common/signals.h"
