/*
 * Runs the inspection of one point file from its arguments to its exit status. The options fill
 * one Settings object, the output names are checked against the input and each other, and only
 * then is the file read and measured. The picture, page, table and report are all built as strings
 * from the same Inspection before the first of them is written. Files are written next, and the
 * report goes to standard output last, while progress and notes use standard error.
 */
#include "inspect/command.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cli/parse.h"
#include "common/atomicFile.h"
#include "common/commandRunner.h"
#include "common/errorLine.h"
#include "common/runError.h"
#include "common/standardOutput.h"
#include "inspect/htmlPage.h"
#include "inspect/inspection.h"
#include "inspect/phaseTicker.h"
#include "vorlanixVersion.h"

namespace vorlanix {

namespace {

constexpr const char* kName = "vorlanix-inspect";

// An empty file name means that output was not asked for, and an absent format leaves the choice
// to the file's content. The options write straight into these fields, so the object must outlive
// the parse.
struct Settings {
    std::string input;
    std::string svgFile, csvFile, htmlFile;
    CellColouring colouring = CellColouring::Neighbours;
    bool json = false;
    std::optional<PointFormat> format;
    InspectOptions measure;
};

// An inode number is unique only within its device, so both are needed to tell files apart.
struct FileIdentity {
    dev_t device;
    ino_t inode;
};

// The file a name stands for now, links followed; none if it does not exist.
std::optional<FileIdentity> identityOf(const std::string& name) {
    // The word struct is needed here, because stat also names the function called below.
    struct stat info;
    // Any failure of stat gives no identity, not only a file that is absent.
    if (stat(name.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

// False when either name cannot be looked up, as for an output not yet made. That is why
// checkOutputs compares the names as text as well.
bool sameFile(const std::string& a, const std::string& b) {
    const auto first = identityOf(a), second = identityOf(b);
    return first && second && first->device == second->device && first->inode == second->inode;
}

// Refused before any work: an output that would replace the input (under
// any name: a link, another path), two outputs into one file, and an output
// that cannot be written, which would otherwise fail only after a long
// measurement.
void checkOutputs(const Settings& s) {
    const std::vector<std::pair<const char*, std::string>> outputs = {
        {"picture", s.svgFile}, {"table", s.csvFile}, {"page", s.htmlFile}};
    for (const auto& [what, name] : outputs) {
        if (name.empty()) continue;
        if (name == s.input || sameFile(name, s.input))
            throw RunError(std::string("the ") + what + " " + quotedName(name) +
                           " would replace the input file " + quotedName(s.input));
        checkFileCanBeWritten(name.c_str());
    }
    // Starting j after i takes each pair once: picture and table, picture and page, table and
    // page.
    for (std::size_t i = 0; i < outputs.size(); ++i)
        for (std::size_t j = i + 1; j < outputs.size(); ++j) {
            const std::string &a = outputs[i].second, &b = outputs[j].second;
            if (!a.empty() && !b.empty() && (a == b || sameFile(a, b)))
                throw RunError(std::string("the ") + outputs[i].first + " and the " +
                               outputs[j].first + " would be written into one file " +
                               quotedName(a));
        }
    // htmlPage makes the same test, but only once the measuring is over; here it stops the run
    // before the file is read.
    if (!s.htmlFile.empty() && !viewerMissingReason().empty())
        throw RunError("no 3-D page: " + std::string(viewerMissingReason()));
}

// Counting in bytes makes fwrite return the number of bytes written, so a short write is reported
// as false. Empty contents compare 0 with 0 and count as written.
void writeText(const std::string& fileName, const std::string& contents) {
    writeFileAtomically(fileName.c_str(), [&](std::FILE* out) {
        return std::fwrite(contents.data(), 1, contents.size(), out) == contents.size();
    });
}

// The input's format by its name.
CLI::Validator formatValidator() {
    // By CLI11's convention a validator returns an empty string to accept the word and otherwise
    // the text of the error.
    return CLI::Validator(
        [](std::string& word) {
            return formatOfName(word) ? std::string()
                                      : "must be one of " + formatNames() + ", not " + quotedName(word);
        },
        formatNames());
}

// An empty name would be taken as "no such output" and write nothing.
CLI::Validator fileName() {
    return CLI::Validator(
        [](std::string& word) { return word.empty() ? std::string("a file name is required") : std::string(); },
        "FILE");
}

// Binds the options to the caller's variables by reference; nothing is set until the app parses.
// The flags that begin with "no", and the two old format spellings, go into separate variables
// that inspectCommand turns into settings afterwards.
void addOptions(CLI::App& app, Settings& s, bool& noEnergy, bool& noSymmetry, bool& xyz,
                bool& angles) {
    app.add_option("FILE", s.input,
                   "point file: longitude latitude pairs in radians (the program's files), x y z, "
                   "x y z w, XYZ, CSV or NumPy .npy, told apart by their content")
        ->required();
    // CLI11 runs the check before this function, so formatOfName has a known word by the time its
    // result is stored.
    app.add_option_function<std::string>(
           "--format", [&s](const std::string& word) { s.format = formatOfName(word); },
           "read FILE as this format instead of the one its content shows")
        ->check(formatValidator());
    app.add_option("--svg", s.svgFile, "also draw the Voronoi cells into this SVG file")
        ->check(fileName());
    app.add_option_function<std::string>(
           "--color,--colour",
           [&s](const std::string& word) {
               // Everything except "area" falls to neighbours, which is right only because the
               // check below lets through just that word and the two spellings of neighbours.
               s.colouring = word == "area" ? CellColouring::Area : CellColouring::Neighbours;
           },
           "colour the cells of the picture and the page by neighbour count (the default) or by "
           "area")
        ->check(CLI::Validator(
            [](std::string& word) {
                return word == "neighbours" || word == "neighbors" || word == "area"
                           ? std::string()
                           : "must be neighbours or area, not " + quotedName(word);
            },
            "neighbours|area"));
    app.add_option("--html", s.htmlFile,
                   "also write a page that shows the cells on a sphere to turn, zoom and point "
                   "at (opens in a browser from the file, with no network)")
        ->check(fileName());
    app.add_option("--csv", s.csvFile,
                   "also write per-point data into this CSV file (index, longitude, latitude, "
                   "x, y, z, neighbours, cell area, nearest chord)")
        ->check(fileName());
    app.add_flag("--json", s.json, "print the summary as one JSON object");
    // The spellings of an earlier release, for one more.
    app.add_flag("--xyz", xyz, "old spelling of --format vectors")->group("");
    // An empty group name keeps an option out of the help while it still parses.
    app.add_flag("--angles", angles, "old spelling of --format angles")->group("");
    app.add_option("--riesz", s.measure.rieszExponents,
                   "also the Riesz energy sum d^-S for this exponent S > 0 (repeatable)")
        ->check(CLI::Validator(
            [](std::string& word) {
                char* end = nullptr;
                const double s = std::strtod(word.c_str(), &end);
                // Three kinds of input are turned away: text where strtod reads nothing ("abc"),
                // text with something left over ("2x"), and values it does read but that cannot
                // serve, such as "inf", "nan", "0" or "-1". "1e999" overflows to infinity and
                // fails the finite test.
                return end != word.c_str() && *end == '\0' && std::isfinite(s) && s > 0
                           ? std::string()
                           : "must be a finite number above 0, not " + quotedName(word);
            },
            "S>0"));
    app.add_flag("--no-energy", noEnergy, "skip the energies, the O(N^2) part");
    app.add_option("--quadrature", s.measure.quadratureDegree,
                   "the points as a quadrature rule: the worst error on the real spherical "
                   "harmonics of each degree up to L and the largest degree integrated within the "
                   "tolerance, with equal weights, the cells' areas, and a file's weights (x y z w)")
        ->check(CLI::Range(0, 100000));
    app.add_option("--quadrature-tolerance", s.measure.quadratureTolerance,
                   "the largest error of a degree integrated exactly")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_flag("--antipodal", s.measure.antipodal,
                 "the points are directions: measure their 2N points +d, -d, and the nearest "
                 "angle between axes");
    app.add_option("--symmetry-tolerance", s.measure.pointGroupTolerance,
                   "how far (chord) an image of a point may lie from a point for a map to "
                   "count as a symmetry of the point group")
        ->check(CLI::Range(kPointGroupToleranceMin, kPointGroupToleranceMax))
        ->capture_default_str();
    app.add_flag("--no-symmetry", noSymmetry, "skip the point group, an O(N^2) part");
    app.add_flag("--exact", s.measure.exactEnergies,
                 "also the energies L, H, G by the program's own evaluation of the angles, bit "
                 "for bit what Vorlanix computes");
    app.add_option("--pairs", s.measure.shortestPairs, "how many of the closest pairs to list")
        ->check(CLI::Range(0, 1000))
        ->capture_default_str();
    app.add_option("--threads", s.measure.threads,
                   "most threads for the pair engine's energies; 0 for every core")
        ->check(CLI::Range(0, 4096))
        ->capture_default_str();
}

}  // namespace

// The options are declared outside the lambda and the work done inside it, so that what the steps
// throw passes through runCommand, which supplies the exit status.
int inspectCommand(int argc, char** argv) {
    CLI::App app{"What a configuration of points on the unit sphere looks like: energies, "
                 "separation and covering, Voronoi cells, defects.",
                 kName};
    Settings settings;
    bool noEnergy = false, noSymmetry = false, xyz = false, angles = false;
    addOptions(app, settings, noEnergy, noSymmetry, xyz, angles);
    app.set_version_flag("--version", std::string(kName) + " " + vorlanixVersion);
    // Skips the program's name, so argc must be at least 1.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return runCommand(kName, stderr, [&] {
        // When parsing yields a text to print rather than a run to do, that text is the whole
        // output and the status is 0.
        if (const std::optional<std::string> text = parseOrText(app, arguments)) {
            writeToStandardOutput(stdout, *text);
            return 0;
        }
        settings.measure.energies = !noEnergy;
        settings.measure.pointGroup = !noSymmetry;
        // Counts how many of the three were given. Two that agree, such as --xyz with --format
        // vectors, are refused as well.
        if (int(xyz) + int(angles) + int(settings.format.has_value()) > 1)
            throw RunError("--format, --xyz and --angles each name the format of FILE: give one");
        // At most one of the two is set by now, so the format is assigned once at most. The note
        // goes to standard error, which keeps it out of a JSON report on standard output.
        for (const auto& [given, word, format] :
             {std::tuple(xyz, "xyz", PointFormat::Vectors),
              std::tuple(angles, "angles", PointFormat::Angles)}) {
            if (!given) continue;
            settings.format = format;
            std::fputs(errorLine(kName, std::string("note: --") + word + " is now --format " +
                                            std::string(formatName(format)) +
                                            "; the old spelling goes in the next release")
                           .c_str(),
                       stderr);
        }

        checkOutputs(settings);
        // Declared outside the block below so that the texts outlive the ticker, which is gone
        // before anything is written.
        std::string report, svg, csv, html;
        {
            PhaseTicker ticker(stderr);
            // The callback refers to the ticker, which ends with this block, so settings.measure
            // must not be used for measuring after it.
            settings.measure.phaseStarted = [&](std::string_view phase) { ticker.phase(phase); };
            ticker.phase("reading");
            const PointFileContents file = readPointFile(settings.input, settings.format);
            // Weights from the file matter only to the quadrature, so without that option they are
            // not passed on.
            if (settings.measure.quadratureDegree)
                settings.measure.quadratureWeights = file.points.weights;
            const Inspection inspection = inspectFile(file, settings.measure);
            report = settings.json ? jsonReport(inspection) : textReport(inspection);
            if (!settings.svgFile.empty()) {
                ticker.phase("picture");
                svg = svgPicture(inspection, settings.input, settings.colouring);
            }
            if (!settings.htmlFile.empty()) {
                ticker.phase("page");
                html = htmlPage(inspection, settings.input, settings.colouring);
            }
            if (!settings.csvFile.empty()) csv = csvTable(inspection);
        }
        // An error while measuring or drawing comes before the first of these writes. If one of
        // the writes themselves fails, the files written before it stay.
        if (!settings.svgFile.empty()) writeText(settings.svgFile, svg);
        if (!settings.htmlFile.empty()) writeText(settings.htmlFile, html);
        if (!settings.csvFile.empty()) writeText(settings.csvFile, csv);
        // The results go to standard output: a write that did not reach it
        // (a full disk, a closed pipe) is a failure, not a success with nothing.
        writeToStandardOutput(stdout, report);
        return 0;
    });
}

}  // namespace vorlanix
