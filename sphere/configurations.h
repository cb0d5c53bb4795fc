#pragma once

#include <cstdint>
#include <string>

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
// Returns -1 when m, n have no lattice, and LLONG_MAX for a count too large
// to compute (no Np comes near it).
long long latticePointCount(long long m, long long n);
// Throws RunError unless the lattice L m n has exactly pointCount points. The
// words that m and n were read from, if given, name the lattice in the
// message where they differ from the numbers.
void checkLatticeFits(long long m, long long n, long long pointCount, const std::string& mWord = {},
                      const std::string& nWord = {});

// The icosahedron, not of unit length. g = 1.61803398874989 is the stored
// value, deliberately, not the full-precision golden ratio.
inline constexpr double icosahedronGolden = 1.61803398874989;
inline constexpr double icosahedronVertices[12][3] = {
    {0, icosahedronGolden, 1},   {icosahedronGolden, 1, 0},   {0, icosahedronGolden, -1},
    {-icosahedronGolden, 1, 0},  {-1, 0, icosahedronGolden},  {1, 0, icosahedronGolden},
    {0, -icosahedronGolden, -1}, {-1, 0, -icosahedronGolden}, {1, 0, -icosahedronGolden},
    {icosahedronGolden, -1, 0},  {0, -icosahedronGolden, 1},  {-icosahedronGolden, -1, 0}};
// The five neighbours of each vertex in cyclic order around it, and the face
// (0 ... 19) of vertex i, neighbour j and neighbour (j + 1) mod 5.
inline constexpr int vertexNeighbours[12][5] = {
    {1, 2, 3, 4, 5},  {2, 0, 5, 9, 8},  {0, 1, 8, 7, 3},  {0, 2, 7, 11, 4},
    {0, 3, 11, 10, 5}, {10, 9, 1, 0, 4}, {7, 8, 9, 10, 11}, {2, 8, 6, 11, 3},
    {9, 6, 7, 2, 1},  {1, 5, 10, 6, 8}, {6, 9, 5, 4, 11}, {6, 10, 4, 3, 7}};
inline constexpr int vertexFaces[12][5] = {
    {0, 1, 2, 3, 4},      {0, 4, 5, 6, 7},      {0, 7, 8, 9, 1},      {1, 9, 10, 11, 2},
    {2, 11, 12, 13, 3},   {14, 5, 4, 3, 13},    {15, 16, 17, 18, 19}, {8, 15, 19, 10, 9},
    {16, 15, 8, 7, 6},    {5, 14, 17, 16, 6},   {17, 14, 13, 12, 18}, {18, 12, 11, 10, 19}};

// Appends the unnormalised lattice points, each once, from index 0 and
// returns their number.
int latticePoints(int m, int n, double* xs, double* ys, double* zs);
void normaliseToSphere(int count, double* xs, double* ys, double* zs);
int latticeUnitPoints(int m, int n, double* xs, double* ys, double* zs);
// The longitude of the unit vector (X, Y, Z), in (-pi/2, 3pi/2]; 0 on the
// polar axis.
double latticeLongitude(double X, double Y);
