#pragma once

// The memory that a run of Np points takes, asked for before anything is
// allocated (common/memory.h says why).

// The most that the workspace of the parallel evaluations
// (sphere/parallelEnergy.h) grows to for pointCount points on `threads`
// threads: with the gradient's buffers (a minimisation) or the energy's
// alone ("init"); 0 for one thread, where the evaluations need none. It
// grows with points x threads, so a thread count far beyond the machine
// shows here, before it is allocated. Saturates at the largest unsigned long
// long.
unsigned long long pairWorkspaceBytes(long long pointCount, long long threads, bool withGradient);

// Throws RunError when a run of pointCount points needs more memory than the
// machine has, first for its vectors alone ("1000000000 points need ..."),
// then with the pair workspace for the most threads that the thread rule
// gives (threads/threadRule.h: "... points on 15 threads need ..."), then for
// the matrix of dfp and bfgs.
void requireRunMemory(long long pointCount, int method);
