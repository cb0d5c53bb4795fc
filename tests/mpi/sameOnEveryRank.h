#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "mpi/ranks.h"

namespace vorlanix {

// What a shared relaxation promises: every rank ends with the bits of rank
// 0 (a few of its values, gathered from all).
inline void expectSameBitsOnEveryRank(const Ranks& ranks, const std::vector<double>& mine) {
    const std::size_t count = mine.size();
    std::vector<int> sizes(static_cast<std::size_t>(ranks.size()), static_cast<int>(count));
    std::vector<double> all(count * sizes.size());
    ranks.allGather(mine, sizes, all);
    for (std::size_t r = 1; r < sizes.size(); ++r)
        for (std::size_t k = 0; k < count; ++k)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(all[k]), std::bit_cast<std::uint64_t>(all[count * r + k]))
                << "rank " << r << ", value " << k;
}

}  // namespace vorlanix
