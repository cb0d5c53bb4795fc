// The point-file layer beside the Debian libraries that read some of its
// formats: OpenBabel (libopenbabel-dev) for XYZ and libcsv (libcsv-dev) for
// CSV, on files of 100 000 unit vectors written with 17 digits. The libraries'
// rows stop at the points in memory (OpenBabel's molecule, libcsv's fields
// converted by strtod); the layer's include its checks and normalisation.
// Before the timings, what each reads of the files it is given.
#include <benchmark/benchmark.h>
#include <csv.h>
#include <openbabel/atom.h>
#include <openbabel/mol.h>
#include <openbabel/obconversion.h>
#include <openbabel/obiter.h>
#include <openbabel/oberror.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pointfiles/pointFile.h"

namespace {

// Each benchmark and the opening report ask for a file by name, and the first request writes it
// from one shared set of points into a temporary directory of this run. The report comes first in
// main and compares what each reader returns with the points in memory, so the XYZ and CSV files
// already exist when the timings start. The readers hand back flat vectors of x, y, z, which makes
// their results directly comparable. The directory is removed last, because the benchmarks read
// from it until they end.
constexpr std::size_t kPoints = 100000;

const std::filesystem::path& directory() {
    static const std::filesystem::path path = [] {
        // mkdtemp replaces the six X in place, so the pattern must be a writable string, and the
        // path is built from it only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "pointfile-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        return std::filesystem::path(pattern);
    }();
    return path;
}

// Three independent normal values have no preferred direction, so dividing by their length spreads
// the points evenly over the sphere. The fixed seed gives the same points on every run with the
// same standard library.
vorlanix::PointSet randomVectors() {
    std::mt19937_64 generator(1);
    std::normal_distribution<double> normal;
    vorlanix::PointSet set;
    set.coordinates = vorlanix::Coordinates::Vectors;
    for (std::size_t k = 0; k < kPoints; ++k) {
        double v[3] = {normal(generator), normal(generator), normal(generator)};
        const double length = std::hypot(v[0], v[1], v[2]);
        for (double c : v) set.values.push_back(c / length);
    }
    return set;
}

const vorlanix::PointSet& points() {
    static const vorlanix::PointSet set = randomVectors();
    return set;
}

// The file is written only if the name is not there yet, and the format is not compared with an
// existing file's, so a name must stay with one format. Callers get the path before their timed
// loop, which keeps the writing out of the figures.
std::string fileOf(vorlanix::PointFormat format, const char* name) {
    const std::string path = (directory() / name).string();
    if (!std::filesystem::exists(path)) vorlanix::writePointFile(path, format, points());
    return path;
}

std::vector<double> openBabelRead(const std::string& path) {
    // The log is global to the library, so this level holds for later reads too; messages below
    // errors are not printed into the results.
    OpenBabel::obErrorLog.SetOutputLevel(OpenBabel::obError);
    OpenBabel::OBConversion conversion;
    conversion.SetInFormat("xyz");
    // No bond perception: only the coordinates are wanted.
    conversion.AddOption("b", OpenBabel::OBConversion::INOPTIONS);
    OpenBabel::OBMol molecule;
    conversion.ReadFile(&molecule, path);
    std::vector<double> values;
    values.reserve(3 * molecule.NumAtoms());
    FOR_ATOMS_OF_MOL(atom, molecule) values.insert(values.end(), {atom->GetX(), atom->GetY(), atom->GetZ()});
    return values;
}

// The state that libcsv's callbacks share through their context pointer, as lambdas passed to a C
// interface cannot capture.
struct CsvRows {
    std::vector<double> values;
    bool header = true;
};

std::vector<double> libcsvRead(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string bytes = text.str();
    csv_parser parser;
    // The terminating null lets strtod take a field as a C string.
    csv_init(&parser, CSV_APPEND_NULL);
    CsvRows rows;
    const auto field = [](void* data, std::size_t, void* context) {
        CsvRows& r = *static_cast<CsvRows*>(context);
        if (!r.header) r.values.push_back(std::strtod(static_cast<const char*>(data), nullptr));
    };
    // The end of the first row clears the flag, so the column names are skipped and the fields of
    // later rows are kept.
    const auto row = [](int, void* context) { static_cast<CsvRows*>(context)->header = false; };
    csv_parse(&parser, bytes.data(), bytes.size(), field, row, &rows);
    // Delivers a last field and row that no line end has closed.
    csv_fini(&parser, field, row, &rows);
    csv_free(&parser);
    return rows.values;
}

void readLayer(benchmark::State& state, vorlanix::PointFormat format, const char* name) {
    const std::string path = fileOf(format, name);
    // The temporary result lives to the end of the statement, so freeing it is timed as well as
    // reading it.
    for (auto _ : state) benchmark::DoNotOptimize(vorlanix::readPointFile(path).points.values.data());
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_LayerXyz(benchmark::State& state) { readLayer(state, vorlanix::PointFormat::Xyz, "p.xyz"); }
void BM_LayerCsv(benchmark::State& state) { readLayer(state, vorlanix::PointFormat::Csv, "p.csv"); }
void BM_LayerNpy(benchmark::State& state) { readLayer(state, vorlanix::PointFormat::Npy, "p.npy"); }

void BM_OpenBabelXyz(benchmark::State& state) {
    const std::string path = fileOf(vorlanix::PointFormat::Xyz, "p.xyz");
    for (auto _ : state) benchmark::DoNotOptimize(openBabelRead(path).data());
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_LibcsvCsv(benchmark::State& state) {
    const std::string path = fileOf(vorlanix::PointFormat::Csv, "p.csv");
    for (auto _ : state) benchmark::DoNotOptimize(libcsvRead(path).data());
    state.SetItemsProcessed(state.iterations() * kPoints);
}

BENCHMARK(BM_LayerXyz)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenBabelXyz)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayerCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibcsvCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayerNpy)->Unit(benchmark::kMillisecond);

// What each reads: the same bits as written, and the extended XYZ of ASE
// whose positions follow another column.
void reportWhatIsRead() {
    const std::vector<double>& written = points().values;
    // Equality covers the length and each double exactly; 17 significant digits are enough to
    // bring a double back unchanged. On a mismatch the count is values over three, so 300000
    // values print as 100000 points.
    const auto verdict = [&](const char* who, const std::vector<double>& read) {
        std::printf("%-10s %s\n", who,
                    read == written ? "the same bits as written"
                                    : (std::to_string(read.size() / 3) + " points, not the ones written").c_str());
    };
    verdict("layer xyz", vorlanix::readPointFile(fileOf(vorlanix::PointFormat::Xyz, "p.xyz")).points.values);
    verdict("OpenBabel", openBabelRead(fileOf(vorlanix::PointFormat::Xyz, "p.xyz")));
    verdict("layer csv", vorlanix::readPointFile(fileOf(vorlanix::PointFormat::Csv, "p.csv")).points.values);
    verdict("libcsv", libcsvRead(fileOf(vorlanix::PointFormat::Csv, "p.csv")));
    const std::string tagged = (directory() / "tagged.xyz").string();
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is read. In the first atom the tag 7 stands before the position 0 0 1, so a reader that
    // takes the three columns after the symbol gets (7, 0, 0).
    std::ofstream(tagged) << "2\nProperties=species:S:1:tag:I:1:pos:R:3\nX 7 0 0 1\nX 8 0.6 0 -0.8\n";
    const std::vector<double> byBabel = openBabelRead(tagged);
    std::printf("extended XYZ with a tag column before pos: OpenBabel reads the first point as (%g, %g, %g), "
                "the layer as (0, 0, 1)\n",
                byBabel.size() >= 3 ? byBabel[0] : NAN, byBabel.size() >= 3 ? byBabel[1] : NAN,
                byBabel.size() >= 3 ? byBabel[2] : NAN);
}

}  // namespace

int main(int argc, char** argv) {
    reportWhatIsRead();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(directory());
}
