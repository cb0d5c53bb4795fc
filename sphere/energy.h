#pragma once

// The pair energies of points held as angle pairs: point k is x[2k]
// (longitude) and x[2k+1] (latitude), radians. Metric 0 sums -log(d2/2),
// metric 1 sums 1/d2 and metric 2 sums 1/d2^2 over all pairs i < j, d2 being
// the squared chord distance.
//
// These are the plain sequential evaluations: one running sum over the pairs
// in order (i outer, j inner, both increasing) for the energy, and for the
// gradient one running sum per entry over the pairs that touch it, in the same
// order. Every other evaluation must reproduce them bit for bit.

// |p_i - p_j|^2 from the angles, without forming the positions.
double squaredChord(const double* x, int i, int j);

double sequentialEnergy(const double* x, int pointCount, int metric);
void sequentialGradient(const double* x, int pointCount, int metric, double* gradient);
