// The icosahedral lattice starting configuration.
#include "sphere/configurations.h"
#include "sphere/uniS2.h"

long long latticePointCount(long long m, long long n) {
    if (m < 0 || n < 0 || (m == 0 && n == 0) || m > 100000 || n > 100000) return -1;
    const long long count = 10 * (m * m + m * n + n * n) + 2;
    return count <= 0x7fffffff ? count : -1;
}

void uniS2::latticeConfiguration(int, int) {}
