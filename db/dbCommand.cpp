/*
 * Defines the command line of a tool that reads and extends a SQLite store of energy minima, and
 * runs the one subcommand chosen. The parser fills a single Settings object, the store is opened
 * with the access that subcommand needs, and one function turns store and settings into a finished
 * text, written to standard output at the end. Bad input and missing minima are thrown as RunError
 * and leave through runCommand, which wraps the run. Parsing has to come before opening, since the
 * store's path and access mode both come from the arguments.
 */
#include "db/dbCommand.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cartesian/pairEngine.h"
#include "cartesian/filePoints.h"
#include "cartesian/relaxation.h"
#include "cartesian/startChecks.h"
#include "cli/parse.h"
#include "common/atomicFile.h"
#include "common/commandRunner.h"
#include "common/errorLine.h"
#include "common/runError.h"
#include "common/standardOutput.h"
#include "pointfiles/pointFile.h"
#include "store/bestKnown.h"
#include "store/minimaStore.h"
#include "store/minimumFiles.h"
#include "vorlanixVersion.h"

namespace vorlanix {

namespace {

constexpr const char* kName = "vorlanix-db";

// Holds the arguments of whichever subcommand runs. An empty string or a zero means that the
// option was not given, and the functions below decide what that means for them.
struct Settings {
    std::string store;
    std::string kind;
    std::size_t points = 0;
    std::size_t limit = 0;
    // Optional instead of zero for unset, so that an id of 0 can still be asked for.
    std::optional<std::int64_t> id;
    std::string output;
    std::vector<std::string> inputs;
    bool asGiven = false;
    bool markdown = false;
};

// snprintf cuts a result longer than 63 characters instead of overrunning the buffer. %.17g needs
// at most 24, as in -1.7976931348623157e+308, and has enough digits to read the same double back.
std::string number(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Callers that search the store use name() of the returned metric, not the typed word, so lookups
// go by the metric's own spelling.
PairMetric kindOf(const std::string& word) {
    const auto metric = PairMetric::parse(word);
    if (!metric) throw RunError("KIND must be L, H, G, C or s=<value>, got " + quotedName(word));
    return *metric;
}

// The store's best of (kind, N) beside the table's value, for the gap.
std::optional<BestKnown> publishedFor(const std::string& kind, std::size_t points) {
    // A kind that does not parse gives no published value here, where kindOf would throw, so a
    // stored row of such a kind can still be reported.
    const auto metric = PairMetric::parse(kind);
    return metric ? publishedBest(*metric, points) : std::nullopt;
}

std::string listing(MinimaStore& store, const Settings& s) {
    std::string kind = s.kind.empty() ? "" : kindOf(s.kind).name();
    std::string text = "id\tkind\tpoints\tenergy\tgradient\trelaxed\thits\tpoint_group\tdefects\tfound\n";
    // A limit of 0 becomes SIZE_MAX, so --limit 0 and no --limit give the same rows.
    for (const StoredMinimum& m : store.list(kind, s.points, s.limit > 0 ? s.limit : SIZE_MAX)) {
        // Ten fields in the order of the header line. Program, version, source and time are joined
        // with commas so that they stay in one tab-separated column.
        text += std::to_string(m.id) + "\t" + m.kind + "\t" + std::to_string(m.pointCount) + "\t" +
                number("%.17g", m.energy) + "\t" + number("%.3g", m.gradientNorm) + "\t" +
                (m.relaxed ? "yes" : "no") + "\t" + std::to_string(m.hits) + "\t" + m.pointGroup +
                "\t" + m.defects + "\t" + m.found.program + " " + m.found.version + ", " +
                m.found.source + ", " + m.found.time + "\n";
    }
    return text;
}

StoredMinimum chosen(MinimaStore& store, const Settings& s) {
    // An id decides alone: kind and points are not looked at when it is given.
    if (s.id) {
        auto m = store.byId(*s.id);
        if (!m) throw RunError("the store " + quotedName(store.path()) + " holds no minimum " +
                               std::to_string(*s.id));
        return *m;
    }
    // Here 0 points means that --points was left out, because the subcommands that lead here
    // accept only positive numbers for it.
    if (s.kind.empty() || s.points == 0) throw RunError("give --id ID, or --kind KIND and --points N");
    const std::string kind = kindOf(s.kind).name();
    auto m = store.best(kind, s.points);
    if (!m)
        throw RunError("the store " + quotedName(store.path()) + " holds no minimum of " + kind +
                       " with " + std::to_string(s.points) + " points");
    return *m;
}

std::string bestReport(MinimaStore& store, const Settings& s) {
    const StoredMinimum m = chosen(store, s);
    std::string text = "id: " + std::to_string(m.id) + "\nkind: " + m.kind +
                       "\npoints: " + std::to_string(m.pointCount) +
                       "\nenergy: " + number("%.17g", m.energy) +
                       "\ngradient: " + number("%.6g", m.gradientNorm) +
                       "\npoint group: " + m.pointGroup + "\ndefects: " + m.defects +
                       "\nfound: " + m.found.program + " " + m.found.version + ", " +
                       m.found.source + ", seed " + std::to_string(m.found.seed) + ", hop " +
                       std::to_string(m.found.hop) + ", walker " + std::to_string(m.found.walker) +
                       ", " + m.found.time + "\nhits: " + std::to_string(m.hits) + "\n";
    // The gap to the published value is appended only when the table has an entry for this kind
    // and N; otherwise the report ends with the hits.
    if (const auto published = publishedFor(m.kind, m.pointCount))
        text += referenceReport(*published, m.energy);
    return text;
}

std::string exported(MinimaStore& store, const Settings& s) {
    // Checked before the lookup, so an output path that cannot be written is reported ahead of a
    // missing minimum.
    checkFileCanBeWritten(s.output.c_str());
    const StoredMinimum m = chosen(store, s);
    writeMinimum(s.output, m);
    return "exported " + std::to_string(m.id) + " (" + m.kind + ", " + std::to_string(m.pointCount) +
           " points, energy " + number("%.17g", m.energy) + ") to " + quotedName(s.output) + "\n";
}

// Each file relaxed (unless kept as given) and its energy computed from its
// points, never taken from the file.
std::string imported(MinimaStore& store, const Settings& s) {
    // Parsed once ahead of the loop, so a wrong KIND stops the import before a file is read or
    // added.
    const PairMetric metric = kindOf(s.kind);
    std::string text;
    // Files are taken one at a time in argument order, so add has already run for the earlier ones
    // when a later one throws.
    for (const std::string& input : s.inputs) {
        MinimumToStore minimum = minimumFromPoints(
            metric, unitVectorsOf(readPointFile(input).points), !s.asGiven, input);
        // Set between minimumFromPoints and add, so that the stored record names this import as
        // its program.
        minimum.found.program = "vorlanix-db import";
        minimum.found.version = vorlanixVersion;
        const AddOutcome outcome = store.add(minimum);
        // Indexed by the numeric value of AddOutcome, so the words must keep the order of its
        // enumerators.
        static const char* const words[] = {"added", "improved", "known", "dropped"};
        text += quotedName(input) + ": " + metric.name() + ", " +
                std::to_string(minimum.points.size()) + " points, energy " +
                number("%.17g", minimum.energy) + ", " + words[static_cast<int>(outcome)] + "\n";
    }
    return text;
}

// The store's best of every N of a kind beside the published table.
std::string comparison(MinimaStore& store, const Settings& s) {
    const std::string kind = kindOf(s.kind.empty() ? "C" : s.kind).name();
    std::string text = s.markdown ? "| N | energy | best known | source | gap | relative gap | point group |\n"
                                    "|---:|---:|---:|---|---:|---:|---|\n"
                                  : "N\tenergy\tbest_known\tsource\tgap\trelative_gap\tpoint_group\n";
    for (const MinimaStore::Summary& row : store.summary()) {
        if (row.kind != kind || (s.points != 0 && row.pointCount != s.points)) continue;
        // Relies on each summary row standing for at least one stored minimum, which best finds
        // again by the row's kind and N.
        const StoredMinimum best = *store.best(kind, row.pointCount);
        const auto published = publishedFor(kind, row.pointCount);
        std::vector<std::string> cells = {std::to_string(row.pointCount), number("%.9f", best.energy)};
        if (published) {
            const EnergyGap gap = gapTo(*published, best.energy);
            cells.insert(cells.end(), {number("%.9f", published->energy),
                                       std::string(sourceName(published->source)),
                                       number("%.2g", gap.absolute), number("%.2g", gap.relative)});
        } else {
            // Four blanks stand in for best known, source, gap and relative gap, so the point
            // group stays in the seventh column.
            cells.insert(cells.end(), {"", "", "", ""});
        }
        cells.push_back(best.pointGroup);
        std::string line = s.markdown ? "| " : "";
        // Separators go only between cells; in Markdown the outer bars come from the start and end
        // of the line.
        for (std::size_t k = 0; k < cells.size(); ++k)
            line += cells[k] + (k + 1 < cells.size() ? (s.markdown ? " | " : "\t") : "");
        text += line + (s.markdown ? " |\n" : "\n");
    }
    return text;
}

}  // namespace

int dbCommand(int argc, char** argv) {
    CLI::App app{"The store of minima that vorlanix-hop --db keeps (SQLite): list, best, export, "
                 "import, compare.",
                 kName};
    app.set_version_flag("--version", std::string(kName) + " " + vorlanixVersion);
    app.require_subcommand(1);
    // Declared ahead of the options because CLI11 keeps references to these fields and writes them
    // during the parse. Subcommands can share fields such as kind, since exactly one of them may
    // be given.
    Settings s;
    // Called first for each subcommand, because CLI11 fills positionals in the order they are
    // added: FILE has to come before OUT, KIND and POINTFILES.
    const auto storeArgument = [&](CLI::App* command) {
        command->add_option("FILE", s.store, "the store")->required();
    };
    const auto selection = [&](CLI::App* command, bool withId) {
        command->add_option("--kind", s.kind, "energy kind: L, H, G, C or s=<value>");
        command->add_option("--points", s.points, "point count N")->check(CLI::PositiveNumber);
        if (withId) command->add_option("--id", s.id, "the minimum with this id (see list)");
    };
    CLI::App* list = app.add_subcommand("list", "the minima, by kind and N, the lowest first");
    storeArgument(list);
    selection(list, false);
    list->add_option("--limit", s.limit, "at most this many rows (0: all)");
    CLI::App* best = app.add_subcommand("best", "the best of a kind and N, with its gap to the published value");
    storeArgument(best);
    selection(best, true);
    CLI::App* exportCommand = app.add_subcommand("export", "write a minimum's points to a file: XYZ, CSV or NumPy by the extension (.xyz, .extxyz, .csv, .npy), x y z lines otherwise");
    storeArgument(exportCommand);
    exportCommand->add_option("OUT", s.output, "the point file to write")->required();
    selection(exportCommand, true);
    CLI::App* importCommand = app.add_subcommand("import", "add point files, relaxed, their energies computed");
    storeArgument(importCommand);
    importCommand->add_option("KIND", s.kind, "energy kind: L, H, G, C or s=<value>")->required();
    importCommand->add_option("POINTFILES", s.inputs, "point files of any format the point-file layer reads (told by their content)")->required();
    importCommand->add_flag("--as-given", s.asGiven, "keep the points unrelaxed, marked as not relaxed");
    CLI::App* compare = app.add_subcommand("compare", "the store's best of every N beside the published table");
    storeArgument(compare);
    compare->add_option("--kind", s.kind, "energy kind (default C)");
    compare->add_option("--points", s.points, "only this N");
    compare->add_flag("--markdown", s.markdown, "a Markdown table");
    // argv[0], the program's name, is left out, so argc must be at least 1.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return runCommand(kName, stderr, [&] {
        // A text from the parser is itself the whole answer: it is printed and the run ends with 0
        // before a store is opened.
        if (const std::optional<std::string> text = parseOrText(app, arguments)) {
            writeToStandardOutput(stdout, *text);
            return 0;
        }
        // Import is the only subcommand that changes the store; the other four open it read-only.
        const bool writes = importCommand->parsed();
        MinimaStore store(s.store, writes ? MinimaStore::Access::ReadWrite : MinimaStore::Access::ReadOnly);
        std::string text;
        // The last branch needs no test: one subcommand is required, so when the other four were
        // not parsed it is compare.
        if (list->parsed()) text = listing(store, s);
        else if (best->parsed()) text = bestReport(store, s);
        else if (exportCommand->parsed()) text = exported(store, s);
        else if (importCommand->parsed()) text = imported(store, s);
        else text = comparison(store, s);
        // Written once the text is complete, so a subcommand that throws halfway leaves no partial
        // table on standard output.
        writeToStandardOutput(stdout, text);
        return 0;
    });
}

}  // namespace vorlanix
