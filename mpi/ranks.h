#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <mpi.h>

namespace vorlanix {

// MPI for the length of a run. The ranks compute with OpenMP threads, but
// only the main thread of a rank ever talks to the other ranks (funneled).
class MpiSession {
public:
    MpiSession(int& argc, char**& argv);
    ~MpiSession();
    MpiSession(const MpiSession&) = delete;
    MpiSession& operator=(const MpiSession&) = delete;
};

// The ranks of a run and the few collectives the search makes over them.
// Every rank calls the same collectives in the same order, and each returns
// the same result on every rank. A failing call ends the whole job (MPI's
// default handler), so no rank is ever left waiting for a dead one.
class Ranks {
public:
    explicit Ranks(MPI_Comm communicator = MPI_COMM_WORLD);

    int rank() const { return rank_; }
    MPI_Comm communicator() const { return communicator_; }
    int size() const { return size_; }
    // Rank 0 reads the start, writes the files and prints.
    bool isRoot() const { return rank_ == 0; }
    // How many ranks share this rank's machine: its cores are theirs too.
    int ranksOnThisMachine() const { return ranksOnThisMachine_; }
    // The threads a rank takes by default: its share of the machine's cores,
    // and no more than the launcher bound it to (mpirun binds each rank to
    // one core by default when it starts two or fewer).
    int defaultThreads() const;
    // The cores this rank may run on (its affinity mask).
    static int coresAvailable();

    // Rank 0's values, on every rank.
    void broadcast(std::span<double> values) const;
    void broadcast(std::span<std::uint64_t> values) const;
    void broadcast(std::span<char> bytes) const;
    std::uint64_t broadcast(std::uint64_t value) const;
    // The same from another rank.
    std::uint64_t broadcastFrom(int root, std::uint64_t value) const;
    void broadcastFrom(int root, std::span<double> values) const;

    // Every rank's count, in rank order, on every rank.
    std::vector<int> allSizes(int mine) const;

    // Every rank's piece, concatenated in rank order, on every rank;
    // pieceSizes[r] is the length of rank r's piece.
    void allGather(std::span<const double> mine, std::span<const int> pieceSizes,
                   std::span<double> all) const;

    // Every rank's text, in rank order, on rank 0 (empty elsewhere).
    std::vector<std::string> gatherText(const std::string& mine) const;
    // Rank 0's text on every rank.
    std::string broadcastText(const std::string& rootText) const;

    // Each entry summed over the ranks, on every rank.
    void sum(std::span<std::int64_t> values) const;

    // The largest of every rank's value, on every rank.
    int maximum(int mine) const;

    // A message of doubles to or from one rank, under a tag of the
    // caller's, started now and done when waited for: the buffer is the
    // message's until then.
    MPI_Request startSend(int to, int tag, std::span<const double> values) const;
    MPI_Request startReceive(int from, int tag, std::span<double> values) const;
    // Waits for one of the requests not yet done and gives its index; the
    // request becomes MPI_REQUEST_NULL.
    static std::size_t waitForAny(std::span<MPI_Request> requests);
    static void waitForAll(std::span<MPI_Request> requests);

    // True on every rank when it is true on any.
    bool anyRank(bool mine) const;

private:
    MPI_Comm communicator_;
    int rank_ = 0;
    int size_ = 1;
    int ranksOnThisMachine_ = 1;
};

}  // namespace vorlanix
