#pragma once

// The three passes of the variable-metric methods over their n x n
// inverse-Hessian approximation H, held as one row-major block (row i at
// h[i n ... i n + n - 1]).
//
// Each pass runs on the threads that threads::threadsForWork gives it,
// parallel over rows, and gives exactly the
// plain loops' result for every thread count: a row's sum is accumulated by
// one thread from the last column down to the first, and the correction
// writes each element from its own old value only.

// direction_i = -sum_j H_ij g_j: the sum starts at 0 and subtracts the
// products one by one, j = n-1 ... 0.
void inverseHessianDirection(const double* h, int n, const double* g, double* direction);

// hy_i = sum_j H_ij y_j, j = n-1 ... 0.
void inverseHessianTimes(const double* h, int n, const double* y, double* hy);

// DFP: H_ij = (s_i s_j / sy - hy_i hy_j / yHy) + H_ij with s = x - xBase.
void correctDfp(double* h, int n, const double* x, const double* xBase, const double* hy,
                double sy, double yHy);

// BFGS: with c = yHy / sy + 1,
// H_ij = (c s_i s_j / sy - (s_i hy_j + s_j hy_i) / sy) + H_ij with s = x - xBase.
void correctBfgs(double* h, int n, const double* x, const double* xBase, const double* hy,
                 double sy, double yHy);
