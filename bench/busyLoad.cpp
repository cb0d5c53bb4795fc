// A load generator for measurements on a busy machine: `threads` threads that
// keep their cores busy with arithmetic for a bounded time, then exit.
//   busyLoad --threads T --seconds S
// bench/loadTable.sh starts it beside the runs it times and stops it after.
#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {
std::atomic<std::uint64_t> sink{0};

void spin(std::chrono::steady_clock::time_point end) {
    std::uint64_t state = 88172645463325252ULL;
    while (std::chrono::steady_clock::now() < end) {
        for (int k = 0; k < 100000; ++k) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
        }
    }
    sink.fetch_add(state, std::memory_order_relaxed);
}
}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Keeps THREADS threads busy for SECONDS seconds."};
    int threads = 1;
    double seconds = 60;
    app.add_option("--threads", threads, "busy threads")->required()->check(CLI::Range(0, 4096));
    app.add_option("--seconds", seconds, "how long, at most one hour")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 3600.0));
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "busyLoad: " << e.what() << '\n';
        return 2;
    }
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds));
    std::vector<std::thread> team;
    for (int t = 0; t < threads; ++t) team.emplace_back(spin, end);
    for (auto& thread : team) thread.join();
    return 0;
}
