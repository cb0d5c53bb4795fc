#include "sphere/blockLayout.h"

namespace pairBlocks {
namespace {
// Full rows (columns) per thread in a block.
constexpr std::int64_t kRowsPerThread = 1;

// Lays the lines 0 ... count-1 (rows or columns) out in blocks of about
// kRowsPerThread * threads * count pairs each, pairsBefore(l) being the pairs
// in the lines before line l. addPieces(first, end) appends the pieces of the
// block of lines first ... end-1 and returns their number.
template <typename PairsBefore, typename AddPieces>
void layBlocks(BlockLayout& layout, int count, int threads, PairsBefore pairsBefore,
               AddPieces addPieces) {
    layout.pointCount = count;
    layout.threads = threads;
    const std::int64_t target =
        std::max<std::int64_t>(1, kRowsPerThread * threads * std::int64_t{count});
    layout.bounds.assign(1, 0);
    layout.pieceStart.assign(1, 0);
    layout.blockCapacity = 0;
    int first = 0;
    for (int line = 0; line < count; ++line) {
        const std::int64_t pairs = pairsBefore(line + 1) - pairsBefore(first);
        if (pairs >= target || line + 1 == count) {
            layout.blockCapacity = std::max(layout.blockCapacity, static_cast<std::size_t>(pairs));
            layout.bounds.push_back(line + 1);
            layout.pieceStart.push_back(layout.pieceStart.back() + addPieces(first, line + 1));
            first = line + 1;
        }
    }
}
}  // namespace

void layRows(BlockLayout& rows, int count, int threads) {
    const std::int64_t chunk = termChunk(count);
    const auto pairsBefore = [count](std::int64_t i) { return rowStart(count, i); };
    layBlocks(rows, count, threads, pairsBefore, [&](int first, int end) {
        const std::int64_t pairs = pairsBefore(end) - pairsBefore(first);
        return (pairs + chunk - 1) / chunk;
    });
}

void layColumns(ColumnLayout& columns, int count, int threads) {
    const std::int64_t chunk = termChunk(count);
    columns.pieceColumns.assign(1, 0);
    columns.pieceCapacity = 0;
    columns.pieceColumnCapacity = 0;
    layBlocks(columns.blocks, count, threads, columnStart, [&](int first, int end) {
        long long pieces = 0;
        int pieceBegin = first;
        for (int k = first; k < end; ++k) {
            const std::int64_t pairs = columnStart(k + 1) - columnStart(pieceBegin);
            if (pairs >= chunk || k + 1 == end) {
                columns.pieceCapacity =
                    std::max(columns.pieceCapacity, static_cast<std::size_t>(pairs));
                columns.pieceColumnCapacity = std::max(columns.pieceColumnCapacity,
                                                       static_cast<std::size_t>(k + 1 - pieceBegin));
                columns.pieceColumns.push_back(k + 1);
                pieceBegin = k + 1;
                ++pieces;
            }
        }
        return pieces;
    });
}

}  // namespace pairBlocks
