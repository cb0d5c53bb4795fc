#pragma once

#include <span>
#include <vector>

#include "search/minimaRecord.h"
#include "search/walker.h"

namespace vorlanix {

// The walkers [first, end) of a search that one process runs.
struct WalkerRange {
    int first, end;
};

// What the walkers share at a synchronisation point: given the walkers this
// process runs, the lowest best of all walkers of the search, every minimum
// any walker found since the previous point (in foundEarlier order), and
// whether any walker was stopped (by time or a signal). One process holding
// every walker exchanges with itself; a search spread over MPI ranks puts a
// collective behind the same calls.
class WalkerExchange {
public:
    virtual ~WalkerExchange() = default;
    virtual BestMinimum lowestBest(std::span<const Walker> local) = 0;
    virtual std::vector<FoundMinimum> foundSinceLast(std::span<const Walker> local) = 0;
    virtual bool anyStopped(bool localStopped) = 0;
    // True when `local` is true on any process: a decision that rests on
    // what one process sees (its own walkers, its own clock) is taken alike
    // by all.
    virtual bool anyProcess(bool local) { return local; }
};

// All walkers in this process.
class LocalExchange final : public WalkerExchange {
public:
    BestMinimum lowestBest(std::span<const Walker> local) override;
    std::vector<FoundMinimum> foundSinceLast(std::span<const Walker> local) override;
    bool anyStopped(bool localStopped) override { return localStopped; }
};

}  // namespace vorlanix
