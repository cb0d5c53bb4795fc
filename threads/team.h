#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

// The program's own team of threads, in place of OpenMP's parallel regions.
//
// The difference is in the waiting. OpenMP's threads (libgomp's, by default)
// spin for a long time at every barrier and between regions; on a machine
// where another process keeps a core busy, the spinning threads keep the
// other cores busy too, the kernel finds no idle core to move a delayed
// thread of ours to, and every region waits a time slice for it. The
// environment variables that change that are read when the runtime starts,
// before any code of ours runs, so they cannot be set from here. This team
// spins only for kSpinBound, which covers the gap between two evaluations
// of a line search, and then blocks in the kernel (a futex, through
// std::atomic::wait), leaving the core idle.

namespace vorlanix::threads {

// Runs work(t) for t = 0 ... threads-1 at the same time, the calling thread
// as thread 0, and returns when every call has returned. The work must not
// throw. A call made while the team is busy (from inside work, or from a
// second thread of the caller) runs the calls one after another on the
// calling thread instead: the work must allow that, as the pair pipeline and
// static shares of rows do.
void runOnThreads(int threads, const std::function<void(int thread)>& work);

// Thread t's share [begin, end) of `count` items in contiguous static
// shares, as OpenMP's schedule(static) hands them out.
struct Share {
    long long begin, end;
};
Share staticShare(long long count, int threads, int thread);

// Waiting for a word that another thread changes: spin for at most
// kSpinBound, then block until the word changes (std::atomic::wait). Every
// change that a waiter may be waiting for must be followed by notify_all()
// on the word.
class IdleWait {
public:
    // One round that found nothing to do; `seen` is the value of the word
    // read before looking for work, so that a change made since then is not
    // slept through.
    void rest(const std::atomic<std::uint32_t>& word, std::uint32_t seen);
    // Work was found: the next idle round starts a new spin.
    void reset();
    ~IdleWait() { reset(); }

private:
    bool spinning_ = false;
    std::int64_t spinStart_ = 0;
};

// The spin bound, in nanoseconds: see team.cpp for how it was chosen.
std::int64_t spinBoundNanoseconds();

// Workers of the team spinning at this moment (between two pieces of work):
// they show up as runnable tasks although they would give their cores away.
int spinningWorkers();

}  // namespace vorlanix::threads
