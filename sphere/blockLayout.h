#pragma once

// How the pairs (i, j), i < j, of the parallel evaluations are cut into
// blocks and the blocks into pieces of term computation.
//
// The energy's blocks are whole rows (all pairs (i, j), j > i, of rows i0 ...
// i1-1), in the order of its one running sum; a row block's pieces are runs
// of pairs of equal length. The gradient's blocks are whole columns (all
// pairs (i, k), i < k, of columns k0 ... k1-1); a column block's pieces are
// runs of whole columns. A block holds about kRowsPerThread full rows
// (columns) per thread: enough work in flight that a thread delayed by a
// time slice holds up nobody for long, and few enough pairs that the
// buffers stay in the shared cache on their way from the threads that
// compute the terms to the running sums.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pairBlocks {

// Pairs in the rows before row i: row i holds the pairs (i, i+1) ... (i, n-1).
inline std::int64_t rowStart(std::int64_t n, std::int64_t i) {
    return i * (n - 1) - i * (i - 1) / 2;
}

// Pairs in the columns before column k: column k holds (0, k) ... (k-1, k).
inline std::int64_t columnStart(std::int64_t k) { return k * (k - 1) / 2; }

inline std::int64_t pairCount(int n) { return n < 2 ? 0 : rowStart(n, n); }

// Pairs per piece of term computation (at least).
inline std::int64_t termChunk(int n) { return std::max<std::int64_t>(256, n / 2); }

// Blocks of whole rows or columns for one point count and thread count.
struct BlockLayout {
    int pointCount = -1;
    int threads = 0;
    // Rows (columns) of block b are bounds[b] ... bounds[b + 1] - 1; its
    // pieces are pieceStart[b] ... pieceStart[b + 1] - 1 in one numbering
    // over all blocks.
    std::vector<int> bounds;
    std::vector<long long> pieceStart;
    std::size_t blockCapacity = 0;  // most pairs in one block

    bool isFor(int count, int threadCount) const {
        return count == pointCount && threadCount == threads;
    }
};

// The energy's layout: piece g of block b holds the pairs at offsets
// (g - pieceStart[b]) * termChunk ... of the block, in pair order.
void layRows(BlockLayout& rows, int pointCount, int threads);

// The gradient's layout: piece g holds the columns pieceColumns[g] ...
// pieceColumns[g + 1] - 1, whole columns until at least termChunk pairs or
// the end of its block.
struct ColumnLayout {
    BlockLayout blocks;
    std::vector<int> pieceColumns;
    std::size_t pieceCapacity = 0;        // most pairs in one piece
    std::size_t pieceColumnCapacity = 0;  // most columns in one piece
};
void layColumns(ColumnLayout& columns, int pointCount, int threads);

// The pairs of one row block: rows i0 ... i1-1, numbered from 0 in pair order.
struct RowBlock {
    int n, i0, i1;
    std::int64_t first;  // rowStart of i0
    std::int64_t pairs;

    RowBlock(int n, int i0, int i1)
        : n(n), i0(i0), i1(i1), first(rowStart(n, i0)), pairs(rowStart(n, i1) - first) {}
    RowBlock(const BlockLayout& rows, int b)
        : RowBlock(rows.pointCount, rows.bounds[b], rows.bounds[b + 1]) {}

    // Offset of the pair (i, i+1) in the block.
    std::int64_t rowOffset(int i) const { return rowStart(n, i) - first; }

    // The row holding the pair at `offset`.
    int rowOf(std::int64_t offset) const {
        int low = i0, high = i1 - 1;
        while (low < high) {
            const int middle = low + (high - low + 1) / 2;
            if (rowOffset(middle) <= offset)
                low = middle;
            else
                high = middle - 1;
        }
        return low;
    }
};

// Calls visit(i, jBegin, jEnd, offset) for each run of a row among the pairs
// at offsets [begin, end) of the block, in pair order; offset is that of the
// pair (i, jBegin).
template <typename Visit>
inline void forPairs(const RowBlock& block, std::int64_t begin, std::int64_t end, Visit visit) {
    int i = block.rowOf(begin);
    int j = static_cast<int>(i + 1 + (begin - block.rowOffset(i)));
    std::int64_t offset = begin;
    while (offset < end) {
        const int rowEnd = static_cast<int>(std::min<std::int64_t>(block.n, j + (end - offset)));
        visit(i, j, rowEnd, offset);
        offset += rowEnd - j;
        ++i;
        j = i + 1;
    }
}

}  // namespace pairBlocks
