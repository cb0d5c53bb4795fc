// The memory check's bound on the pair workspace against what the parallel
// evaluations really allocate. This executable replaces the global operator
// new to count the bytes in use, so it holds this test alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "sphere/runMemory.h"
#include "sphere/uniS2.h"
#include "threads/threadRule.h"

namespace {
std::atomic<long long> bytesInUse{0};
std::atomic<long long> mostInUse{0};
// Each block carries its size in front of it, in a header that keeps the
// alignment of new.
constexpr std::size_t kHeader = alignof(std::max_align_t);
}  // namespace

// Never inlined: GCC would otherwise see, in a caller, the block of a new
// expression freed at an offset and warn of a mismatched free out of bounds,
// not knowing that this new made the block with its header.
[[gnu::noinline]] void* operator new(std::size_t size) {
    void* block = std::malloc(size + kHeader);
    if (block == nullptr) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    const long long now = bytesInUse.fetch_add(static_cast<long long>(size)) + static_cast<long long>(size);
    long long most = mostInUse.load();
    while (now > most && !mostInUse.compare_exchange_weak(most, now)) {
    }
    return static_cast<char*>(block) + kHeader;
}

[[gnu::noinline]] void operator delete(void* pointer) noexcept {
    if (pointer == nullptr) return;
    void* block = static_cast<char*>(pointer) - kHeader;
    bytesInUse.fetch_sub(static_cast<long long>(*static_cast<std::size_t*>(block)));
    std::free(block);
}

void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }

TEST(RunMemory, PairWorkspaceStaysWithinItsBound) {
    for (const int threads : {2, 3, 8}) {
        for (const int pointCount : {100, 1000, 3001}) {
            for (const bool withGradient : {false, true}) {
                const vorlanix::threads::FixedThreads fixed(threads);
                uniS2 points(pointCount, 1, withGradient ? 3 : kInitMethod, 3);
                points.randomConfiguration();
                const long long before = bytesInUse.load();
                mostInUse.store(before);
                points.evaluateF();
                if (withGradient) points.evaluateG();
                const long long grown = mostInUse.load() - before;
                EXPECT_LE(static_cast<unsigned long long>(grown),
                          pairWorkspaceBytes(pointCount, threads, withGradient))
                    << pointCount << " points, " << threads << " threads";
            }
        }
    }
    EXPECT_EQ(pairWorkspaceBytes(3000, 1, true), 0u);
    EXPECT_EQ(pairWorkspaceBytes(1000000000, 2000000000, true), ~0ULL);
}
