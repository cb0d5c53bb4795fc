/*
 * Writes a checkpoint into a memory stream and returns its bytes as a string.
 */
#include "tests/support/searchText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "search/checkpoint.h"

std::string checkpointText(const vorlanix::SearchSettings& settings,
                           const vorlanix::SearchState& state) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    EXPECT_TRUE(vorlanix::writeCheckpoint(out, settings, state));
    // Closing flushes the stream and settles buffer and size, so it must come before the copy.
    std::fclose(out);
    std::string result(buffer, size);
    std::free(buffer);
    return result;
}
