/*
 * Measures a memory need against two ceilings, the machine's physical memory and the process's
 * soft address-space limit. A ceiling that cannot be read, or is unlimited, refuses nothing.
 */
#include "common/memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include "common/runError.h"

unsigned long long physicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // An unknown size becomes the largest value, so no request exceeds it. Otherwise 262144 pages
    // of 4096 bytes, say, give 1073741824.
    if (pages <= 0 || pageSize <= 0) return ~0ULL;
    return static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(pageSize);
}

unsigned long long usableMemoryBytes() {
    unsigned long long bytes = physicalMemoryBytes();
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < bytes)
        bytes = limit.rlim_cur;
    return bytes;
}

void requireMemory(unsigned long long bytes, const std::string& what) {
    // `what` ends in its verb: "1000 points need", "the method bfgs needs".
    const std::string needs = what + " " + std::to_string(bytes) + " bytes of memory, but ";
    const unsigned long long available = physicalMemoryBytes();
    // A need exactly equal to a ceiling passes. The machine is tested first, so its message wins
    // when both ceilings are exceeded.
    if (bytes > available)
        throw MemoryShortage(needs + "this machine has " + std::to_string(available));
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        bytes > limit.rlim_cur)
        throw MemoryShortage(needs + "this process may use at most " + std::to_string(limit.rlim_cur) +
                       " (ulimit -v)");
}
