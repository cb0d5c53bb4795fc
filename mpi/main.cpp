// vorlanix-hop-mpi NP METRIC [options]: vorlanix-hop on the ranks of an MPI
// job (mpirun -np P vorlanix-hop-mpi ...), with the same options and the
// same results for every P.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "common/commandRunner.h"
#include "hop/hopRun.h"
#include "mpi/ranks.h"
#include "mpi/ranksPlatform.h"

namespace {

// What a rank other than 0 prints goes here, not to the job's output: the
// report and the errors that every rank meets alike are rank 0's to print.
class QuietStream {
public:
    QuietStream() : file_(open_memstream(&buffer_, &size_)) {}
    ~QuietStream() {
        if (file_) std::fclose(file_);
        std::free(buffer_);
    }
    QuietStream(const QuietStream&) = delete;
    QuietStream& operator=(const QuietStream&) = delete;
    std::FILE* file() const { return file_ ? file_ : stderr; }
    std::string text() {
        if (file_) std::fflush(file_);
        return buffer_ ? std::string(buffer_, size_) : std::string();
    }

private:
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

// A rank that fails on its own once the ranks work in step would leave the
// others waiting for it in a collective: it says why and ends the job.
// (Rank 0 has printed its error already.)
[[noreturn]] void abortJob(const vorlanix::Ranks& ranks, const std::string& message) {
    if (!message.empty()) {
        std::fprintf(stderr, "vorlanix-hop-mpi: rank %d: %s", ranks.rank(), message.c_str());
        if (message.back() != '\n') std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    MPI_Abort(MPI_COMM_WORLD, kErrorStatus);
    std::abort();
}

}  // namespace

int main(int argc, char** argv) {
    const vorlanix::MpiSession session(argc, argv);
    const vorlanix::Ranks ranks;
    vorlanix::RanksPlatform platform(ranks);
    const std::vector<std::string> arguments(argv + 1, argv + argc);

    QuietStream quiet;
    std::FILE* out = ranks.isRoot() ? stdout : quiet.file();
    std::FILE* err = ranks.isRoot() ? stderr : quiet.file();
    int status = kErrorStatus;
    try {
        status = vorlanix::runHop(arguments, out, err, platform);
    } catch (const std::exception& e) {
        abortJob(ranks, e.what());
    }
    if (status == kErrorStatus && platform.inStep()) {
        const std::string said = quiet.text();
        abortJob(ranks, ranks.isRoot() ? "" : said);
    }
    return status;
}
