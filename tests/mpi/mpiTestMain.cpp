// The main of the tests that run on several ranks: every rank runs every
// test, so the collectives inside them meet. Rank 0 prints the usual
// report; the other ranks print only their failures, under their rank.
#include <gtest/gtest.h>

#include <cstdio>

#include "mpi/ranks.h"

namespace {

class FailurePrinter final : public testing::EmptyTestEventListener {
public:
    explicit FailurePrinter(int rank) : rank_(rank) {}
    void OnTestPartResult(const testing::TestPartResult& result) override {
        if (!result.failed()) return;
        std::fprintf(stderr, "rank %d: %s:%d: %s\n", rank_,
                     result.file_name() ? result.file_name() : "?", result.line_number(),
                     result.summary());
    }

private:
    int rank_;
};

}  // namespace

int main(int argc, char** argv) {
    vorlanix::MpiSession session(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    const vorlanix::Ranks ranks;
    if (!ranks.isRoot()) {
        testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
        delete listeners.Release(listeners.default_result_printer());
        listeners.Append(new FailurePrinter(ranks.rank()));
    }
    const int failed = RUN_ALL_TESTS();
    // Every rank ends with the same status, so mpiexec reports a failure on
    // any rank.
    return ranks.anyRank(failed != 0) ? 1 : 0;
}
