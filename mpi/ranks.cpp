/*
 * Wraps the MPI calls behind a run: starting and ending the library, learning how the ranks are
 * placed on machines, and moving numbers and text between them. A session must exist before a
 * Ranks object is made and outlive it, since the constructor already talks to the other ranks. The
 * collectives work on one communicator and match by call order alone, so a rank that skips or
 * reorders one blocks the others or mixes up their data. The point-to-point sends and receives
 * match by rank and tag instead.
 */
#include "mpi/ranks.h"

#include <sched.h>

#include <algorithm>
#include <climits>
#include <numeric>
#include <thread>
#include <stdexcept>
#include <vector>

namespace vorlanix {

MpiSession::MpiSession(int& argc, char**& argv) {
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    // The thread levels of MPI are ordered, so a smaller value means less support. The destructor
    // does not run for a constructor that throws, so MPI is finalized here by hand.
    if (provided < MPI_THREAD_FUNNELED) {
        MPI_Finalize();
        throw std::runtime_error("this MPI library cannot be used beside threads");
    }
}

MpiSession::~MpiSession() { MPI_Finalize(); }

Ranks::Ranks(MPI_Comm communicator) : communicator_(communicator) {
    MPI_Comm_rank(communicator_, &rank_);
    MPI_Comm_size(communicator_, &size_);
    MPI_Comm machine;
    // Groups the ranks that can share memory, which is to say those on one machine. Only the size
    // of the group is wanted, so its communicator is freed at once.
    MPI_Comm_split_type(communicator_, MPI_COMM_TYPE_SHARED, rank_, MPI_INFO_NULL, &machine);
    MPI_Comm_size(machine, &ranksOnThisMachine_);
    MPI_Comm_free(&machine);
}

int Ranks::coresAvailable() {
    cpu_set_t mask;
    if (sched_getaffinity(0, sizeof mask, &mask) != 0)
        return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    return std::max(1, CPU_COUNT(&mask));
}

int Ranks::defaultThreads() const {
    const int machine = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    // With 16 cores and 4 ranks the share is 4 threads; a rank bound to one core still gets 1.
    // More ranks than cores make the division 0, which the outer maximum lifts to 1.
    return std::max(1, std::min(coresAvailable(), machine / ranksOnThisMachine_));
}

// Overwrites the span on every rank but 0. The spans must have the same length everywhere, as
// nothing here sends the length along.
void Ranks::broadcast(std::span<double> values) const {
    MPI_Bcast(values.data(), static_cast<int>(values.size()), MPI_DOUBLE, 0, communicator_);
}

void Ranks::broadcast(std::span<std::uint64_t> values) const {
    MPI_Bcast(values.data(), static_cast<int>(values.size()), MPI_UINT64_T, 0, communicator_);
}

void Ranks::broadcast(std::span<char> bytes) const {
    MPI_Bcast(bytes.data(), static_cast<int>(bytes.size()), MPI_CHAR, 0, communicator_);
}

std::uint64_t Ranks::broadcast(std::uint64_t value) const {
    broadcast(std::span<std::uint64_t>(&value, 1));
    return value;
}

std::uint64_t Ranks::broadcastFrom(int root, std::uint64_t value) const {
    MPI_Bcast(&value, 1, MPI_UINT64_T, root, communicator_);
    return value;
}

void Ranks::broadcastFrom(int root, std::span<double> values) const {
    MPI_Bcast(values.data(), static_cast<int>(values.size()), MPI_DOUBLE, root, communicator_);
}

std::vector<int> Ranks::allSizes(int mine) const {
    std::vector<int> sizes(static_cast<std::size_t>(size_));
    MPI_Allgather(&mine, 1, MPI_INT, sizes.data(), 1, MPI_INT, communicator_);
    return sizes;
}

// The offsets are running sums of the sizes: pieces of 3, 3 and 6 start at 0, 3 and 6. Each rank
// must pass the same sizes, its own entry equal to mine.size(), and room in all for their sum.
void Ranks::allGather(std::span<const double> mine, std::span<const int> pieceSizes,
                      std::span<double> all) const {
    std::vector<int> offsets(pieceSizes.size());
    std::exclusive_scan(pieceSizes.begin(), pieceSizes.end(), offsets.begin(), 0);
    MPI_Allgatherv(mine.data(), static_cast<int>(mine.size()), MPI_DOUBLE, all.data(),
                   pieceSizes.data(), offsets.data(), MPI_DOUBLE, communicator_);
}

std::vector<std::string> Ranks::gatherText(const std::string& mine) const {
    if (mine.size() > INT_MAX) throw std::length_error("a text too long for one gather of MPI");
    const int length = static_cast<int>(mine.size());
    // Only rank 0 sizes this; MPI ignores the receive arguments elsewhere, and the empty vector
    // makes both loops below do nothing there.
    std::vector<int> lengths(isRoot() ? static_cast<std::size_t>(size_) : 0);
    MPI_Gather(&length, 1, MPI_INT, lengths.data(), 1, MPI_INT, 0, communicator_);
    std::vector<int> offsets(lengths.size());
    std::size_t total = 0;
    for (std::size_t r = 0; r < lengths.size(); ++r) {
        // Checked before the cast, as offsets are ints. Lengths 5, 0 and 7 give offsets 0, 5 and 5
        // and a total of 12.
        if (total > INT_MAX) throw std::length_error("texts too long for one gather of MPI");
        offsets[r] = static_cast<int>(total);
        total += static_cast<std::size_t>(lengths[r]);
    }
    std::string all(total, '\0');
    MPI_Gatherv(mine.data(), length, MPI_CHAR, all.data(), lengths.data(), offsets.data(),
                MPI_CHAR, 0, communicator_);
    std::vector<std::string> texts;
    for (std::size_t r = 0; r < lengths.size(); ++r)
        texts.push_back(all.substr(static_cast<std::size_t>(offsets[r]),
                                   static_cast<std::size_t>(lengths[r])));
    return texts;
}

std::string Ranks::broadcastText(const std::string& rootText) const {
    // The length goes first so that the other ranks can allocate and every rank cuts the text into
    // the same pieces. An empty text needs no further broadcast.
    std::uint64_t length = broadcast(static_cast<std::uint64_t>(rootText.size()));
    std::string text = isRoot() ? rootText : std::string(length, '\0');
    // In pieces: MPI counts are ints.
    for (std::uint64_t done = 0; done < length;) {
        const int piece = static_cast<int>(std::min<std::uint64_t>(length - done, 1u << 30));
        MPI_Bcast(text.data() + done, piece, MPI_CHAR, 0, communicator_);
        done += static_cast<std::uint64_t>(piece);
    }
    return text;
}

// Integer sums are exact, so the result does not depend on the order in which MPI combines the
// ranks.
void Ranks::sum(std::span<std::int64_t> values) const {
    MPI_Allreduce(MPI_IN_PLACE, values.data(), static_cast<int>(values.size()), MPI_INT64_T,
                  MPI_SUM, communicator_);
}

int Ranks::maximum(int mine) const {
    int largest = mine;
    MPI_Allreduce(&mine, &largest, 1, MPI_INT, MPI_MAX, communicator_);
    return largest;
}

bool Ranks::anyRank(bool mine) const {
    int local = mine ? 1 : 0, any = 0;
    MPI_Allreduce(&local, &any, 1, MPI_INT, MPI_LOR, communicator_);
    return any != 0;
}

MPI_Request Ranks::startSend(int to, int tag, std::span<const double> values) const {
    MPI_Request request;
    MPI_Isend(values.data(), static_cast<int>(values.size()), MPI_DOUBLE, to, tag, communicator_,
              &request);
    return request;
}

MPI_Request Ranks::startReceive(int from, int tag, std::span<double> values) const {
    MPI_Request request;
    MPI_Irecv(values.data(), static_cast<int>(values.size()), MPI_DOUBLE, from, tag, communicator_,
              &request);
    return request;
}

std::size_t Ranks::waitForAny(std::span<MPI_Request> requests) {
    int index = MPI_UNDEFINED;
    MPI_Waitany(static_cast<int>(requests.size()), requests.data(), &index, MPI_STATUS_IGNORE);
    // MPI leaves the index undefined when the span is empty or holds only null requests. A loop
    // must therefore call this once per live request and no more.
    if (index == MPI_UNDEFINED) throw std::logic_error("waiting for requests all done");
    return static_cast<std::size_t>(index);
}

void Ranks::waitForAll(std::span<MPI_Request> requests) {
    MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
}

}  // namespace vorlanix
