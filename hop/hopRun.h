#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cartesian/pairEngine.h"
#include "cartesian/relaxation.h"
#include "cartesian/unitVectors.h"
#include "hop/hopCommandLine.h"
#include "hop/hopPlatform.h"

namespace vorlanix {

// One whole run of vorlanix-hop on the arguments after the program name:
// start, relaxation, output files and report. Returns the exit status: 0 for
// a normal end (help and version included), 2 for a reported error after one
// line "vorlanix-hop: ..." on err, and 128 + the signal number after an
// interruption (the files and the report are written first).
int runHop(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err);
// The same run as one of several processes that share it (see HopPlatform).
int runHop(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err,
           HopPlatform& platform);

// The starting points of a run, as unit vectors, with the checks a run makes
// before it relaxes: a lattice that fits NP, memory, a readable file, no
// coincident points and a finite energy. Throws RunError. A file's first NP
// points are the start (one with fewer is refused); what the reading did
// beside (vectors scaled to unit length, weights left unused) is told in
// `notes` where given, one line each.
// With farField, the memory and the energy are those of the far field's
// evaluation.
UnitVectors hopStartingPoints(const HopSettings& settings,
                              std::vector<std::string>* notes = nullptr, bool farField = false);
// Whether this run relaxes by the far field: --far-field, the point count,
// and what the run is. Throws RunError for --far-field on where it cannot.
bool usesFarField(const HopSettings& settings);

// The pieces a basin-hopping run shares with a relaxation: the relaxation's
// options, and the output files, written whole and not interrupted.
RelaxOptions relaxOptions(const HopSettings& settings);
// Every file the run will write (points, x y z, minima, checkpoint) can be
// created: checked before the work, so that no result is lost to a bad name.
// Throws RunError.
void checkOutputsCanBeWritten(const HopSettings& settings, std::size_t pointCount);
// The configuration (--out, or its default name) and the vectors (--vectors),
// each in the format of its name; an XYZ file's comment line carries the
// energy and its kind.
void writeOutputs(const HopSettings& settings, const UnitVectors& points, double energy);
// Notes for standard error, "<program>: note: ..." each.
void tellNotes(std::FILE* err, const HopPlatform& platform, const std::vector<std::string>& notes);
// The name of the configuration file that writeOutputs writes.
std::string outputName(const HopSettings& settings, std::size_t pointCount);

}  // namespace vorlanix
