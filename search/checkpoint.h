#pragma once

#include <cstdio>
#include <istream>
#include <string>

#include "search/basinHopping.h"
#include "search/latticeStarts.h"

namespace vorlanix {

// A search's whole state as text: the settings it was started with (a resume
// must give the same), the walkers with their generators, step sizes and
// configurations, the best and the record. Every double is written as a
// hexadecimal float and each generator in the standard's text form, so a
// search read back goes on exactly as the one written. The last line is a
// checksum of the rest.
std::string checkpointText(const SearchSettings& settings, const SearchState& state);
bool writeCheckpoint(std::FILE* out, const SearchSettings& settings, const SearchState& state);
void writeCheckpointFile(const char* fileName, const SearchSettings& settings,
                         const SearchState& state);

// Throws RunError "<fileName>: <what is wrong>" for a file that is not a
// checkpoint, was written with other settings or by another version, or
// whose checksum or any field is not what a search writes: counts within
// what the search can reach and adding up, finite points on the sphere, a
// generator that can draw, a step size within its bounds, and stored
// energies equal to those recomputed from their points.
//
// A text that this run made itself a moment ago (a rank's walkers gathered
// for the checkpoint) is read as ThisRun: its stored energies are not
// recomputed, which would cost every walker two evaluations at every
// checkpoint.
enum class CheckpointSource { File, ThisRun };
SearchState readCheckpoint(std::istream& in, const SearchSettings& settings,
                           const std::string& fileName,
                           CheckpointSource source = CheckpointSource::File);
SearchState readCheckpointFile(const char* fileName, const SearchSettings& settings);

// The seeded starts from earlier runs' minima that a checkpoint holds, for
// the resumed search's settings (seedStructuredStarts takes them as the
// store gave them to the search that wrote it). Throws RunError as
// readCheckpointFile.
std::vector<EarlierMinimum> checkpointEarlierStarts(const char* fileName, std::size_t points);

// The settings line a checkpoint carries: every option that shapes the
// search (not its stops or threads).
std::string settingsLine(const SearchSettings& settings);

}  // namespace vorlanix
