#include "mpi/ranks.h"

#include <sched.h>

#include <algorithm>
#include <numeric>
#include <thread>
#include <stdexcept>
#include <vector>

namespace vorlanix {

MpiSession::MpiSession(int& argc, char**& argv) {
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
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
    return std::max(1, std::min(coresAvailable(), machine / ranksOnThisMachine_));
}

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

void Ranks::allGather(std::span<const double> mine, std::span<const int> pieceSizes,
                      std::span<double> all) const {
    std::vector<int> offsets(pieceSizes.size());
    std::exclusive_scan(pieceSizes.begin(), pieceSizes.end(), offsets.begin(), 0);
    MPI_Allgatherv(mine.data(), static_cast<int>(mine.size()), MPI_DOUBLE, all.data(),
                   pieceSizes.data(), offsets.data(), MPI_DOUBLE, communicator_);
}

bool Ranks::anyRank(bool mine) const {
    int local = mine ? 1 : 0, any = 0;
    MPI_Allreduce(&local, &any, 1, MPI_INT, MPI_LOR, communicator_);
    return any != 0;
}

}  // namespace vorlanix
