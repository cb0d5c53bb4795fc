// A point set's own configuration file: the file of pointfiles/angleFile.h.
#include "pointfiles/angleFile.h"
#include "common/atomicFile.h"
#include "sphere/uniS2.h"

void uniS2::readConfiguration(const char* fileName) {
    // The whole file is read before x changes, so a read that throws leaves the old angles in
    // place.
    const std::vector<double> values = readConfigurationNumbers(fileName, 2 * pointCount);
    for (int i = 2 * pointCount - 1; i >= 0; --i) x[i] = values[i];
}

void uniS2::writeConfiguration(const char* fileName) const {
    // The count passed on is in points; x holds twice as many angles.
    writeFileAtomically(fileName, [&](std::FILE* out) {
        return writeAnglePairs(out, x.data(), static_cast<std::size_t>(pointCount));
    });
}
