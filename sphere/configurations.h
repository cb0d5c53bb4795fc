#pragma once

#include <cstdint>

// The program's one pseudo-random generator: a 32-bit linear congruential
// generator with one process-wide state. Returns 0 ... 32767.
int nextRandom();
// Puts the generator back to its state at process start (state 1, one value
// drawn and thrown away), as every run begins.
void resetRandom();

// For i = 0 ... count-1: one draw for longitude i, then one for latitude i.
void randomAngles(int count, double* longitudes, double* latitudes);

// Polar ring layouts: K + 1 rings of latitude from the south pole, shifted
// by h radians.
int polarRingTotal(int ringParameter, double ringShift);
int polarRings(int ringParameter, double ringShift, double* longitudes, double* latitudes);
int polarRingSearch(int pointCount, int& ringParameter, double& ringShift);

// Icosahedral lattice: 10 (m^2 + mn + n^2) + 2 points for m, n >= 0, not both 0.
// Returns -1 when m, n have no lattice or its count does not fit an int.
long long latticePointCount(long long m, long long n);
int latticePoints(int m, int n, double* xs, double* ys, double* zs);
void normaliseToSphere(int count, double* xs, double* ys, double* zs);
int latticeUnitPoints(int m, int n, double* xs, double* ys, double* zs);
