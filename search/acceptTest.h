#pragma once

#include <cmath>

namespace vorlanix {

// The Metropolis rule at temperature T: a new minimum no higher than the
// current one is always taken, a higher one with probability
// exp(-(trial - current) / T). `uniform` is a number drawn on [0, 1); at
// T = 0 the search only ever goes down.
inline bool metropolisAccepts(double current, double trial, double temperature, double uniform) {
    if (trial <= current) return true;
    if (!(temperature > 0)) return false;
    return uniform < std::exp(-(trial - current) / temperature);
}

}  // namespace vorlanix
