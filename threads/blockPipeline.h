#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "threads/team.h"

namespace vorlanix::threads {

// The ring of a pipeline holds twice the blocks in the works.
inline constexpr int kPipelineWindow = 4;
inline constexpr int kPipelineRingSlots = 2 * kPipelineWindow;
// Idle rounds of a thread before it computes a piece that another thread
// holds.
inline constexpr int kPipelinePatience = 16;

// Runs the blocks of one evaluation on `threads` threads.
//
// Block b has the pieces of term computation pieceStart[b] ... pieceStart[b +
// 1] - 1, numbered over all blocks, and its terms go to ring slot b %
// kPipelineRingSlots. A piece's terms belong to an owner: -1 for the ring, or the
// number of the thread whose spare buffer holds them. The evaluation's Steps
// say what the pieces are:
//   compute(g, b, thread, owner)  computes piece g into its owner's place;
//   deliver(g, b, thread)         publishes whatever else the piece produced
//                                 (only for the copy that counts);
//   items(b)                      the number (>= 1) of independent items of
//                                 block b's ordered additions;
//   orderedItem(b, item, owners)  one of them; it reads the terms of piece g
//                                 where owners[g] says.
// The items of a block follow those of block b-1 and the terms of block b.
//
// Each thread takes, in this order of preference: an ordered item of the
// oldest unfinished block once its terms are complete; the next piece of
// terms, if its block lies within kPipelineWindow blocks of the oldest and its ring
// slot is free; or, when everything else waits for the oldest block, a piece
// of that block that another thread took and has not yet delivered. That
// thread may have lost its core to another process; terms are pure functions
// of the angles, so computing them twice gives the same bits, and the first
// copy to arrive is the one that counts.
//
// The thread that claims a piece writes its terms straight into the ring. A
// late one may still be writing there after the piece was computed again and
// its block finished, so a slot is reused only once every claimant of its
// previous block has finished writing: the ring has twice as many slots as
// the window, and a delayed thread holds up the others only after kPipelineWindow
// further blocks. A piece computed again goes to the rescuing thread's spare
// buffer, which that thread keeps untouched until the block is finished.
template <typename Steps>
class BlockPipeline {
public:
    BlockPipeline(int threads, const std::vector<long long>& pieceStart,
                  const std::function<void(int, long long)>& beforePiece,
                  std::atomic<long long>& rescues, Steps& steps)
        : threads_(threads),
          pieceStart_(pieceStart),
          beforePiece_(beforePiece),
          rescues_(rescues),
          steps_(steps),
          blocks_(static_cast<int>(pieceStart.size()) - 1),
          totalPieces_(blocks_ > 0 ? pieceStart[blocks_] : 0),
          computed_(std::make_unique<std::atomic<std::int64_t>[]>(std::max(blocks_, 0))),
          taken_(std::make_unique<std::atomic<int>[]>(std::max(blocks_, 0))),
          finished_(std::make_unique<std::atomic<int>[]>(std::max(blocks_, 0))),
          written_(std::make_unique<std::atomic<std::int64_t>[]>(std::max(blocks_, 0))),
          delivered_(std::make_unique<std::atomic<bool>[]>(totalPieces_)),
          owners_(std::make_unique<int[]>(totalPieces_)) {
        for (int b = 0; b < blocks_; ++b) {
            computed_[b].store(0, std::memory_order_relaxed);
            taken_[b].store(0, std::memory_order_relaxed);
            finished_[b].store(0, std::memory_order_relaxed);
            written_[b].store(0, std::memory_order_relaxed);
        }
        for (std::int64_t g = 0; g < totalPieces_; ++g) {
            delivered_[g].store(false, std::memory_order_relaxed);
            owners_[g] = -1;
        }
    }

    void run() {
        if (blocks_ <= 0) return;
        runOnThreads(threads_, [this](int number) {
            Thread thread;
            thread.number = number;
            work(thread);
        });
    }

private:
    struct Thread {
        int number = 0;
        int spareBlock = -1;     // the block whose terms its spare buffer holds
        std::int64_t held = -1;  // a claimed piece whose block could not start yet
        int idleRounds = 0;
        IdleWait idle;
    };

    // One thread's loop: the steps in their order of preference, until the
    // last block is finished.
    void work(Thread& thread) {
        for (;;) {
            const std::uint32_t seen = progress_.load(std::memory_order_acquire);
            const int oldest = oldestBlock_.load(std::memory_order_acquire);
            if (oldest == blocks_) return;
            if (addInOrder(oldest) || claim(thread, oldest) || rescue(thread, oldest)) {
                thread.idleRounds = 0;
                thread.idle.reset();
            } else {
                idle(thread, seen);
            }
        }
    }

    // --- Ordered addition: an item of the oldest block, once its terms are all there.
    bool addInOrder(int oldest) {
        if (computed_[oldest].load(std::memory_order_acquire) != piecesOf(oldest)) return false;
        const int count = steps_.items(oldest);
        if (taken_[oldest].load(std::memory_order_relaxed) >= count) return false;
        const int item = taken_[oldest].fetch_add(1, std::memory_order_relaxed);
        if (item >= count) return false;
        steps_.orderedItem(oldest, item, owners_.get());
        if (finished_[oldest].fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
            oldestBlock_.store(oldest + 1, std::memory_order_release);
            announce();
        }
        return true;
    }

    // --- Claim: the next piece of terms, computed once its block is in the window.
    bool claim(Thread& thread, int oldest) {
        if (thread.held < 0 && nextPiece_.load(std::memory_order_relaxed) < totalPieces_) {
            thread.held = nextPiece_.fetch_add(1, std::memory_order_relaxed);
            // A claimed piece may need a rescue if its claimant loses its
            // core: a waiting thread must look again.
            announce();
        }
        if (thread.held >= totalPieces_) thread.held = -1;
        if (thread.held < 0) return false;
        const int b = blockOf(thread.held);
        if (b >= oldest + kPipelineWindow || !slotFree(b)) return false;
        computeClaimed(thread, thread.held, b);
        thread.held = -1;
        return true;
    }

    // --- Rescue: a piece of the oldest block that its claimant has not delivered.
    bool rescue(Thread& thread, int oldest) {
        if (thread.idleRounds < kPipelinePatience || thread.spareBlock >= oldest ||
            computed_[oldest].load(std::memory_order_acquire) == piecesOf(oldest))
            return false;
        const std::int64_t claimed = nextPiece_.load(std::memory_order_relaxed);
        for (std::int64_t g = pieceStart_[oldest]; g < pieceStart_[oldest + 1] && g < claimed; ++g) {
            if (g == thread.held || delivered_[g].load(std::memory_order_acquire)) continue;
            if (computePiece(thread, g, oldest, thread.number)) {
                thread.spareBlock = oldest;
                rescues_.fetch_add(1, std::memory_order_relaxed);
            }
            return true;
        }
        return false;
    }

    // --- Idle: spin briefly, then block until another thread makes progress.
    // Blocking leaves the core idle for the kernel to run a delayed thread of
    // ours (or another process) there.
    void idle(Thread& thread, std::uint32_t seen) {
        ++thread.idleRounds;
        thread.idle.rest(progress_, seen);
    }

    // Computes piece g of block b into the owner's place and delivers it
    // unless another copy was first; tells whether it was.
    bool computePiece(const Thread& thread, std::int64_t g, int b, int owner) {
        steps_.compute(g, b, thread.number, owner);
        if (delivered_[g].exchange(true, std::memory_order_acq_rel)) return false;
        owners_[g] = owner;
        steps_.deliver(g, b, thread.number);
        computed_[b].fetch_add(1, std::memory_order_release);
        announce();
        return true;
    }

    // The claimant's copy, straight into the ring, unless a rescuer's was
    // delivered already.
    void computeClaimed(const Thread& thread, std::int64_t g, int b) {
        if (!delivered_[g].load(std::memory_order_acquire)) {
            if (beforePiece_) beforePiece_(thread.number, g);
            computePiece(thread, g, b, -1);
        }
        written_[b].fetch_add(1, std::memory_order_release);
        announce();
    }

    // Every step that may give a waiting thread work ends here: a piece
    // claimed, delivered or written, a block finished.
    void announce() {
        progress_.fetch_add(1, std::memory_order_release);
        progress_.notify_all();
    }

    std::int64_t piecesOf(int b) const { return pieceStart_[b + 1] - pieceStart_[b]; }

    int blockOf(std::int64_t g) const {
        return static_cast<int>(std::upper_bound(pieceStart_.begin(), pieceStart_.end(), g) -
                                pieceStart_.begin() - 1);
    }

    bool slotFree(int b) const {
        return b < kPipelineRingSlots ||
               written_[b - kPipelineRingSlots].load(std::memory_order_acquire) == piecesOf(b - kPipelineRingSlots);
    }

    const int threads_;
    const std::vector<long long>& pieceStart_;
    const std::function<void(int, long long)>& beforePiece_;
    std::atomic<long long>& rescues_;
    Steps& steps_;
    const int blocks_;
    const std::int64_t totalPieces_;
    // Per block: pieces of terms delivered, ordered items taken and done,
    // claimants that have finished writing into its slot.
    const std::unique_ptr<std::atomic<std::int64_t>[]> computed_;
    const std::unique_ptr<std::atomic<int>[]> taken_;
    const std::unique_ptr<std::atomic<int>[]> finished_;
    const std::unique_ptr<std::atomic<std::int64_t>[]> written_;
    // Per piece: delivered, and the owner of the copy that counts.
    const std::unique_ptr<std::atomic<bool>[]> delivered_;
    const std::unique_ptr<int[]> owners_;
    std::atomic<std::int64_t> nextPiece_{0};
    std::atomic<int> oldestBlock_{0};  // every block before it is finished
    std::atomic<std::uint32_t> progress_{0};
};

}  // namespace vorlanix::threads
