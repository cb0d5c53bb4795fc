#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlanix {

// A local minimum a walker reached: its energy, the walker and the hop
// (0 for the relaxed start, then 1, 2, ... of that walker).
struct FoundMinimum {
    double energy;
    std::int64_t hop;
    int walker;
};

// The earlier of two finds: the lower hop, then the lower walker.
inline bool foundEarlier(const FoundMinimum& a, const FoundMinimum& b) {
    return a.hop != b.hop ? a.hop < b.hop : a.walker < b.walker;
}

struct RecordedMinimum {
    // The lowest energy of its finds: the one whose relaxed points the
    // search keeps when it is the best, so that the record and the best
    // give one value for one minimum.
    double energy;
    std::int64_t firstHop;   // the hop and walker that first found it
    int firstWalker;
    std::int64_t hits;       // how often it was reached
};

// The distinct minima a search has found, the lowest first.
//
// Two energies are one minimum when they differ by at most
// relativeTolerance * max(|E|, 1). The relaxation reaches a minimum's energy
// to about 1e-12 relative (its gradient tolerance is chosen so); measured,
// the same minimum reached again by other hops differs by up to 2e-13
// relative (N = 200, C). Distinct minima can lie closer than any such
// margin: at N = 200 the minima just above the lowest are some 4e-8
// relative apart on average, and a few pairs of a record of 528 differ by
// 1.3e-10. So the default 1e-11 is as small as the relaxation's noise
// allows (50 times it), and a record counts two minima closer than that as
// one. The floor of 1 keeps the test meaningful for energies near zero (L
// at small N).
class MinimaRecord {
public:
    static constexpr double kDefaultTolerance = 1e-11;
    // A search that finds more than `capacity` minima keeps the lowest.
    explicit MinimaRecord(double relativeTolerance = kDefaultTolerance,
                          std::size_t capacity = 100000);

    // The search calls it in the order of foundEarlier, so that a record
    // is the same for any thread count.
    void add(const FoundMinimum& found);

    const std::vector<RecordedMinimum>& minima() const { return minima_; }
    std::size_t distinct() const { return minima_.size(); }
    double tolerance() const { return tolerance_; }
    std::size_t capacity() const { return capacity_; }

    // For a checkpoint: the minima as written, lowest first.
    void restore(std::vector<RecordedMinimum> minima) { minima_ = std::move(minima); }

private:
    double tolerance_;
    std::size_t capacity_;
    std::vector<RecordedMinimum> minima_;  // ascending energy
};

}  // namespace vorlanix
