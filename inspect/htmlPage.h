#pragma once

#include <string>
#include <string_view>

#include "inspect/inspection.h"

namespace vorlanix {

// One self-contained HTML page that shows the Voronoi cells on a sphere that
// the reader turns, zooms and points at: the colours, legend, scar outlines
// and rings of the SVG picture, the summary of the text report beside it.
// The page carries its script (three.js and the viewer, bundled when the
// program was built) and its data, so it opens from a file with no network.
// Throws RunError without cells, and where this build has no viewer script.
std::string htmlPage(const Inspection& inspection, const std::string& title,
                     CellColouring colouring = CellColouring::Neighbours);

// Why this build cannot write the page (its script could not be bundled when
// it was built); empty where it can.
std::string_view viewerMissingReason();

}  // namespace vorlanix
