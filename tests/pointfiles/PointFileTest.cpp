// Point files: one table of small files, each read by every reader (the
// layer, vorlanix-inspect, vorlanix-hop --start) to the format and points it
// holds or to one refusal; and every output format read back to the same
// numbers.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/runError.h"
#include "pointfiles/pointFile.h"
#include "tests/support/programRun.h"

namespace {

using vorlanix::Coordinates;
using vorlanix::PointFormat;

// A .npy file written here by its published layout, independently of the
// layer's writer: version 1.0, the header padded to 64 bytes.
std::string npy(const std::string& descr, bool fortran, std::size_t rows, std::size_t columns,
                const std::vector<double>& rowMajor, std::optional<std::size_t> dataKept = {}) {
    // With columns = 0 the shape becomes a one-element Python tuple such as (3,), which the table
    // uses for its one-dimensional array.
    std::string header = "{'descr': '" + descr + "', 'fortran_order': " +
                         (fortran ? "True" : "False") + ", 'shape': (" + std::to_string(rows) +
                         (columns ? ", " + std::to_string(columns) : ",") + "), }";
    // The 10 bytes before the header count towards the padding, and one place is kept for the
    // newline. For '<f8', False and (4, 3) the text has 59 characters: 69 % 64 = 5, so 58 spaces
    // and the newline bring the total to 128.
    header.append(63 - (10 + header.size()) % 64, ' ');
    header += '\n';
    std::string bytes = "\x93NUMPY";
    bytes += '\x01';
    // Appended as a char, because a string literal would end at its zero byte and add nothing.
    bytes += '\x00';
    // The header length is stored low byte first, whatever the byte order of the data: 118 gives
    // 0x76, then 0x00.
    bytes += static_cast<char>(header.size() & 0xff);
    bytes += static_cast<char>(header.size() >> 8);
    bytes += header;
    // The type is taken from single characters: '>f4' is big-endian with 4-byte items. '<i8' still
    // gets the bytes of doubles, which is enough for a row that expects the type to be refused.
    const bool big = descr[0] == '>', single = descr[2] == '4';
    const std::size_t width = columns ? columns : 1;
    for (std::size_t k = 0; k < rows * width; ++k) {
        // k counts items in file order, and i, j are the row and column that belong there. In a 4
        // x 3 array, k = 5 is row 1, column 2 in C order, but row 1, column 1 in Fortran order,
        // which runs down the columns.
        const std::size_t i = fortran ? k % rows : k / width, j = fortran ? k / rows : k % width;
        const double value = rowMajor[i * width + j];
        unsigned char item[8];
        const float narrow = static_cast<float>(value);
        std::memcpy(item, single ? static_cast<const void*>(&narrow) : &value, single ? 4 : 8);
        const std::size_t size = single ? 4 : 8;
        // Bytes are reversed only when the wanted order differs from the machine's, so the same
        // file results on either kind of host.
        if (big != (std::endian::native == std::endian::big))
            for (std::size_t b = 0; b < size / 2; ++b) std::swap(item[b], item[size - 1 - b]);
        bytes.append(reinterpret_cast<const char*>(item), size);
    }
    // dataKept counts data bytes after the complete header. Keeping 40 of the 4 * 3 * 8 = 96 bytes
    // leaves a valid header whose shape asks for more than follows.
    if (dataKept) bytes.resize(10 + header.size() + *dataKept);
    return bytes;
}

// The last vector has unit length, but 0.6 and 0.8 have no exact binary form, so it also shows
// float32 rounding. This definition must stay above kFiles, whose initialisation reads it.
const std::vector<double> kFourVectors = {1, 0, 0, 0, 1, 0, 0, 0, 1, -0.6, 0, -0.8};

// One file and what its readers must say about it. The point count decides how expected is
// understood: above 0 the file is read, and 0 marks a refusal. Refused rows therefore leave the
// last member out.
struct FileRow {
    const char* name;
    std::string contents;
    const char* format = "";  // given with --format; "": detected
    // Read: the format's description in the report and the point count.
    // Refused: the reason after "cannot read '<file>': ".
    const char* expected;
    std::size_t points = 0;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// FileRow. Failures then show the row's name instead of a dump of the object.
void PrintTo(const FileRow& row, std::ostream* os) { *os << row.name; }

// Rows are initialised by position, so a detected format still needs its empty string. A forced
// format regroups the numbers across lines: '1 0 0' and '1 0 2' hold six numbers, which make three
// angle pairs, while three lines of two make two vectors, (1, 0, 0) and (0, 1, 0).
const FileRow kFiles[] = {
    // What each reader got wrong before: its own x y z output, x y z w
    // quadrature tables and XYZ files read as angle pairs.
    {"angle pairs", "0 0\n1 0.5\n2 -0.5\n", "", "longitude latitude", 3},
    {"x y z lines", "1 0 0\n0 1 0\n0 0 1\n-1 0 0\n", "", "x y z", 4},
    {"x y z w lines", "1 0 0 0.5\n0 1 0 0.25\n0 0 1 0.25\n", "", "x y z w", 3},
    {"XYZ with symbols", "3\na comment\nX 1 0 0\nX 0 1 0\nX 0 0 1\n", "", "XYZ", 3},
    {"XYZ of bare numbers, blank comment", "3\n\n1 0 0\n0 1 0\n0 0 1\n", "", "XYZ", 3},
    {"extended XYZ as ASE writes it",
     "2\nProperties=species:S:1:pos:R:3:forces:R:3 energy=1.5 pbc=\"F F F\"\n"
     "H 1.00000000 0.00000000 0.00000000 0 0 0\nH -1.00000000 0.00000000 0.00000000 0 0 0\n",
     "", "XYZ", 2},
    {"extended XYZ, positions after a tag",
     "2\nProperties=species:S:1:tag:I:1:pos:R:3\nX 7 0 0 1\nX 8 0 0 -1\n", "", "XYZ", 2},
    {"CSV x,y,z", "x,y,z\n1,0,0\n0,1,0\n", "", "CSV", 2},
    {"CSV columns in any order, extra ones ignored", "id,Z,y,x,label\n0,1,0,0,a\n1,0,1,0,\"b\"\n", "",
     "CSV", 2},
    {"CSV of vorlanix-inspect: x,y,z over longitude,latitude",
     "index,longitude,latitude,x,y,z,neighbours,cell_area,nearest_chord\n"
     "0,9,9,1,0,0,4,1,1\n1,9,9,0,1,0,4,1,1\n",
     "", "CSV", 2},
    {"CSV longitude,latitude", "lon,lat\n0,0\n1,0.5\n", "", "CSV", 2},
    {"CSV without a header", "1,0,0\n0,1,0\n0,0,1\n", "", "CSV", 3},
    {"comments, blank lines, CRLF and a byte-order mark",
     "\xEF\xBB\xBF# two points\r\n0 0\r\n\r\n  # more\r\n1 0.5\r\n", "", "longitude latitude", 2},
    {"npy (N, 3) float64", npy("<f8", false, 4, 3, kFourVectors), "", "NumPy", 4},
    {"npy (N, 3) float32 big-endian Fortran order", npy(">f4", true, 4, 3, kFourVectors), "", "NumPy", 4},
    {"npy (N, 2) big-endian float64", npy(">f8", false, 2, 2, {0, 0, 1, 0.5}), "", "NumPy", 2},
    {"npy (N, 4) with weights", npy("<f8", false, 2, 4, {1, 0, 0, 0.5, 0, 1, 0, 0.5}), "", "NumPy", 2},
    {"forced to angles: numbers in any layout", "1 0 0\n1 0 2\n", "angles", "longitude latitude", 3},
    {"forced to vectors", "1 0\n0 0\n1 0\n", "vectors", "x y z", 2},

    // Refused, naming the line and what was found.
    {"lines of two shapes", "0 0\n1 1\n0 0 1\n", "", "line 3 has 3 numbers, the lines before it 2"},
    {"five numbers a line", "1 2 3 4 5\n", "",
     "line 1 has 5 numbers: a point is 2 numbers (longitude latitude), 3 (x y z) or 4 (x y z w)"},
    {"a word among numbers", "0 0\n1 one\n", "", "line 2: 'one' is not a number"},
    {"XYZ count above the points", "4\nc\nX 1 0 0\nX 0 1 0\nX 0 0 1\n", "",
     "line 1 counts 4 points, but 3 follow"},
    {"XYZ count below the points", "2\nc\nX 1 0 0\nX 0 1 0\nX 0 0 1\n", "",
     "line 1 counts 2 points, but more follow (line 5)"},
    {"XYZ of two frames", "1\nc\nX 1 0 0\n1\nc\nX 0 1 0\n", "",
     "line 4 begins a second frame: a point file holds one configuration"},
    {"XYZ line of another shape", "2\nc\nX 1 0 0\nX 0 1\n", "",
     "line 4 has 3 words: a point of an XYZ file is 'x y z' or 'Symbol x y z'"},
    {"extended XYZ without positions", "1\nProperties=species:S:1:vel:R:3\nX 1 0 0\n", "",
     "line 2: Properties='species:S:1:vel:R:3' names no pos column"},
    {"zero vector", "1 0 0\n0 0 0\n", "", "line 2 is the zero vector, which has no direction"},
    {"CSV row of another width", "x,y,z\n1,0,0\n0,1\n", "", "line 3 has 2 fields, the header 3"},
    {"CSV header without coordinates", "a,b\n1,2\n", "",
     "line 1: the header names no x,y,z and no longitude,latitude columns"},
    {"npy of one dimension", npy("<f8", false, 3, 0, {1, 2, 3}), "",
     "it holds a NumPy array of shape (3,), not (N, 2) angle pairs, (N, 3) vectors or (N, 4) "
     "vectors and weights"},
    {"npy of integers", npy("<i8", false, 1, 3, {0, 0, 0}), "", "its NumPy header gives the type '<i8', not float64 or float32"},
    {"npy cut short", npy("<f8", false, 4, 3, kFourVectors, 40), "",
     "it holds 40 bytes of data, the shape (4, 3) needs 96"},
    {"empty", "", "", "it holds no points"},
    {"only comments", "# nothing\n\n", "", "it holds no points"},
    {"forced to XYZ without a count line", "1 0 0\n", "xyz",
     "line 1 is not the count line of an XYZ file: '1 0 0'"},
    {"forced to x y z w, numbers not a multiple of 4", "1 0 0\n", "weighted",
     "it holds 3 numbers, not a multiple of 4: every point is x y z w"},
};

class PointFiles : public testing::TestWithParam<FileRow> {};

// An empty format becomes nullopt, which leaves parsePointFile to detect the format from the
// contents; the commands get the same choice by leaving --format out.
std::optional<PointFormat> givenFormat(const FileRow& row) {
    if (*row.format == '\0') return std::nullopt;
    return vorlanix::formatOfName(row.format);
}

TEST_P(PointFiles, EveryReaderGivesThePointsOrOneRefusal) {
    const FileRow& row = GetParam();
    ScratchDirectory directory;
    writeFile(directory / "points", row.contents);
    // The layer is given the name 'points' and the commands run inside the scratch directory, so
    // one refusal text, with no path in it, serves all three readers.
    const std::string refusal = "cannot read 'points': " + std::string(row.expected);
    const bool read = row.points > 0;

    // The layer.
    if (read) {
        const vorlanix::PointFileContents file =
            vorlanix::parsePointFile(row.contents, "points", givenFormat(row));
        EXPECT_EQ(vorlanix::formatDescription(file.format), row.expected);
        EXPECT_EQ(file.points.size(), row.points);
    } else {
        try {
            vorlanix::parsePointFile(row.contents, "points", givenFormat(row));
            // Reached only when no exception was thrown, so a file that is read by mistake fails
            // here instead of passing silently.
            ADD_FAILURE() << "read";
        } catch (const RunError& e) {
            EXPECT_EQ(e.what(), refusal);
        }
    }

    // The commands, on the file.
    std::vector<std::string> format;
    if (*row.format != '\0') format = {"--format", row.format};
    std::vector<std::string> inspect = {"points", "--no-energy"};
    inspect.insert(inspect.end(), format.begin(), format.end());
    const ProgramRun inspected = runProgram(VORLANIX_INSPECT_EXECUTABLE, inspect, directory.path());
    // Zero hops and zero iterations leave the search little to do beyond reading its start. The
    // point count must match the file for a row that is read; a refused row has none to give, so 1
    // is passed and the file's refusal is still the error expected.
    std::vector<std::string> hop = {read ? std::to_string(row.points) : "1", "C", "--hops", "0", "--start", "points",
                                    "--max-iterations", "0", "--out", "out.hop"};
    hop.insert(hop.end(), format.begin(), format.end());
    const ProgramRun hopped = runProgram(VORLANIX_HOP_EXECUTABLE, hop, directory.path());
    if (read) {
        EXPECT_EQ(inspected.exitStatus, 0) << inspected.err;
        // The search text runs over two whole lines up to the last newline, so a longer count or
        // description, such as 'XYZ' followed by more words, does not match.
        EXPECT_NE(inspected.out.find("points: " + std::to_string(row.points) + "\ninput: " +
                                     row.expected + "\n"),
                  std::string::npos)
            << inspected.out;
        EXPECT_EQ(hopped.exitStatus, 0) << hopped.err;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(hopped.out.rfind("points: " + std::to_string(row.points) + "\n", 0), 0u) << hopped.out;
    } else {
        EXPECT_EQ(inspected.exitStatus, 2);
        // The whole error output is compared, so an additional warning or a second message fails
        // too.
        EXPECT_EQ(inspected.err, "vorlanix-inspect: " + refusal + "\n");
        EXPECT_EQ(hopped.exitStatus, 2);
        EXPECT_EQ(hopped.err, "vorlanix-hop: " + refusal + "\n");
    }
}

// The prefix makes this suite Table/PointFiles. The plain TEST cases below form a separate suite,
// PointFiles, which does not use the parameterised fixture.
INSTANTIATE_TEST_SUITE_P(Table, PointFiles, testing::ValuesIn(kFiles));

TEST(PointFiles, ColumnsAndWeightsAreWhereTheFileSaysAndLengthsAreReported) {
    const auto read = [](const std::string& text) { return vorlanix::parsePointFile(text, "f"); };
    // One species word and one tag come before pos, so the position starts at the third word: 'X 7
    // 0 0 1' is (0, 0, 1), not (7, 0, 0).
    const auto tagged = read("2\nProperties=species:S:1:tag:I:1:pos:R:3\nX 7 0 0 1\nX 8 0.6 0 -0.8\n");
    EXPECT_EQ(tagged.points.values, (std::vector<double>{0, 0, 1, 0.6, 0, -0.8}));
    // By the header, the row 0,1,0,0,0.5,a has z = 1, y = 0, x = 0 and w = 0.5. The capital Z must
    // match too, and the two columns left over are reported in file order.
    const auto shuffled = read("id,Z,y,x,w,label\n0,1,0,0,0.5,a\n");
    EXPECT_EQ(shuffled.points.values, (std::vector<double>{0, 0, 1}));
    EXPECT_EQ(shuffled.points.weights, (std::vector<double>{0.5}));
    EXPECT_EQ(shuffled.ignoredColumns, (std::vector<std::string>{"id", "label"}));
    // The lengths are 3 and 0.5, which differ from 1 by 2 and 0.5, so the largest error is 2.
    // Scaling the vectors must leave their weights alone.
    const auto weighted = read("3 0 0 0.5\n0 0.5 0 0.25\n");
    EXPECT_EQ(weighted.points.values, (std::vector<double>{1, 0, 0, 0, 1, 0}));
    EXPECT_EQ(weighted.points.weights, (std::vector<double>{0.5, 0.25}));
    EXPECT_EQ(weighted.scaledVectors, 2u);
    EXPECT_EQ(weighted.largestLengthError, 2);
    // Rounding 0.6 or 0.8 to float32 moves it by at most 2^-25, about 3e-8, which is inside the
    // tolerance of 1e-7. Items taken in the wrong order would miss by far more.
    const auto fortran = vorlanix::parsePointFile(npy(">f4", true, 4, 3, kFourVectors), "f");
    for (std::size_t k = 0; k < kFourVectors.size(); ++k)
        EXPECT_NEAR(fortran.points.values[k], kFourVectors[k], 1e-7) << k;
    EXPECT_EQ(fortran.scaledVectors, 0u);  // unit to float32 rounding
    // Subnormal and huge components, scaled by a power of two first, end at
    // unit length too.
    const auto extreme = read("1e-320 1e-320 1e-320\n1e308 1e308 -1e308\n0 0 1\n");
    // The components of each of these two vectors have equal magnitude, so each must come to
    // 1/sqrt(3), about 0.577. Squared as they stand, 1e-320 would underflow to 0 and 1e308 would
    // overflow to infinity.
    for (std::size_t k = 0; k < 2; ++k) {
        const double* v = &extreme.points.values[3 * k];
        EXPECT_NEAR(std::hypot(v[0], v[1], v[2]), 1, 4e-16) << k;
        EXPECT_NEAR(std::fabs(v[0]), 1 / std::sqrt(3.0), 1e-15) << k;
    }
    // The third vector already has unit length and is not counted.
    EXPECT_EQ(extreme.scaledVectors, 2u);
}

// Every output format read back: the same bits for the form the file holds,
// and for text the 17 digits that give a double back.
TEST(PointFiles, EveryOutputFormatReadsBackToTheSameNumbers) {
    // The seed is fixed, but standard libraries may turn it into different normal values. The
    // checks compare the files with these same inputs, so they do not depend on particular
    // numbers.
    std::mt19937_64 generator(7);
    std::normal_distribution<double> normal;
    vorlanix::PointSet vectors;
    vectors.coordinates = Coordinates::Vectors;
    for (int k = 0; k < 200; ++k) {
        double v[3] = {normal(generator), normal(generator), normal(generator)};
        const double length = std::hypot(v[0], v[1], v[2]);
        for (double c : v) vectors.values.push_back(c / length);
        // Scaling by 2^-7 changes only the exponent, so the weights keep their full run of digits,
        // and negative ones occur as well.
        vectors.weights.push_back(std::ldexp(normal(generator), -7));
    }
    vorlanix::PointSet angles;
    // coordinates is left at its default here; the later check that the files read back as Angles
    // relies on it.
    angles.values = vorlanix::anglesOf(vectors);
    // These formats are written from vectors. Csv and Npy return in the loop over angles, because
    // they can hold either kind of coordinates.
    for (const PointFormat format : {PointFormat::Vectors, PointFormat::WeightedVectors, PointFormat::Xyz,
                                     PointFormat::Csv, PointFormat::Npy}) {
        SCOPED_TRACE(std::string(vorlanix::formatName(format)));
        const vorlanix::PointFileContents back =
            vorlanix::parsePointFile(vorlanix::pointFileBytes(format, vectors), "f");
        EXPECT_EQ(back.format, format);
        EXPECT_EQ(back.points.values, vectors.values);
        // Dividing by the length leaves some vectors a rounding error away from unit length. The
        // reader must accept these as they are, since scaling them again could change last bits
        // and break the equality above.
        EXPECT_EQ(back.scaledVectors, 0u);
        // The x y z and XYZ forms are left out of the weight check; the other three must return
        // the weights exactly.
        if (format != PointFormat::Vectors && format != PointFormat::Xyz) {
            EXPECT_EQ(back.points.weights, vectors.weights);
        }
    }
    for (const PointFormat format : {PointFormat::Angles, PointFormat::Csv, PointFormat::Npy}) {
        SCOPED_TRACE(std::string(vorlanix::formatName(format)));
        const vorlanix::PointFileContents back =
            vorlanix::parsePointFile(vorlanix::pointFileBytes(format, angles), "f");
        EXPECT_EQ(back.points.coordinates, Coordinates::Angles);
        EXPECT_EQ(back.points.values, angles.values);
    }
    // Angles converted to vectors round, within a few units in the last place.
    const std::vector<double> converted = vorlanix::vectorsOf(angles);
    for (std::size_t k = 0; k < converted.size(); ++k)
        EXPECT_NEAR(converted[k], vectors.values[k], 1e-15);
}

TEST(PointFiles, TheExtensionChoosesTheOutputFormat) {
    using vorlanix::outputFormatFor;
    // The second argument is the format to use when the extension does not name one.
    EXPECT_EQ(outputFormatFor("best.xyz", PointFormat::Angles), PointFormat::Xyz);
    // Case is ignored, and the dot in the directory name must not be taken for the start of the
    // extension.
    EXPECT_EQ(outputFormatFor("dir.v/best.EXTXYZ", PointFormat::Angles), PointFormat::Xyz);
    EXPECT_EQ(outputFormatFor("best.csv", PointFormat::Angles), PointFormat::Csv);
    EXPECT_EQ(outputFormatFor("best.npy", PointFormat::Vectors), PointFormat::Npy);
    EXPECT_EQ(outputFormatFor("S2C-100.hop", PointFormat::Angles), PointFormat::Angles);
    // Here the only dot belongs to the directory, so the file has no extension and the given
    // format stays. The bare name 'xyz' below has no dot and is treated likewise.
    EXPECT_EQ(outputFormatFor("dir.xyz/best", PointFormat::Vectors), PointFormat::Vectors);
    EXPECT_EQ(outputFormatFor("xyz", PointFormat::Angles), PointFormat::Angles);
}

// vorlanix-hop starts from each file it writes: the points come back bit for
// bit from every vector format (the same energy), and through the angles
// within their rounding.
TEST(PointFiles, VorlanixHopStartsFromEveryFileItWrites) {
    ScratchDirectory directory;
    const ProgramRun first = runProgram(
        VORLANIX_HOP_EXECUTABLE,
        {"20", "C", "--hops", "0", "--threads", "1", "--out", "best.hop", "--vectors", "best.txt"}, directory.path());
    // Later runs start from the files written here, so a failure ends the test at once.
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    const ProgramRun rewritten = runProgram(
        VORLANIX_HOP_EXECUTABLE,
        {"20", "C", "--hops", "0", "--threads", "1", "--start", "best.txt", "--max-iterations", "0", "--out", "best.xyz"},
        directory.path());
    ASSERT_EQ(rewritten.exitStatus, 0) << rewritten.err;
    // This keeps the rest of the report from the energy onwards; the comparisons below cut it at
    // the line end or parse the number. If the label is absent, substr throws and the test fails.
    const std::string energy = rewritten.out.substr(rewritten.out.find("energy: "));
    EXPECT_EQ(readFile(directory / "best.xyz").rfind("20\nProperties=species:S:1:pos:R:3 energy=", 0), 0u);
    // The first pass reads best.xyz and writes it again, so the later passes start from the
    // rewritten file. best.txt comes last and replaces the vectors of the first run with angles.
    for (const char* output : {"best.xyz", "best.csv", "best.npy", "best.txt"}) {
        SCOPED_TRACE(output);
        const ProgramRun write = runProgram(
            VORLANIX_HOP_EXECUTABLE,
            {"20", "C", "--hops", "0", "--threads", "1", "--start", "best.xyz", "--max-iterations", "0", "--out", output},
            directory.path());
        ASSERT_EQ(write.exitStatus, 0) << write.err;
        const ProgramRun again = runProgram(
            VORLANIX_HOP_EXECUTABLE,
            {"20", "C", "--hops", "0", "--threads", "1", "--start", output, "--max-iterations", "0", "--out", "again.hop"},
            directory.path());
        ASSERT_EQ(again.exitStatus, 0) << again.err;
        const std::string energyAgain = again.out.substr(again.out.find("energy: "));
        // Angles do not bring the same bits back, so this energy is compared as a number:
        // substr(8) skips the eight characters of 'energy: '. For the other formats the printed
        // text itself must be equal.
        if (std::string(output) == "best.txt") {
            // A name without a format's extension is a configuration: angles.
            EXPECT_NEAR(std::stod(energyAgain.substr(8)), std::stod(energy.substr(8)), 1e-12);
        } else {
            EXPECT_EQ(energyAgain.substr(0, energyAgain.find('\n')), energy.substr(0, energy.find('\n')));
        }
    }
    // The old spelling of --vectors, with a note.
    const ProgramRun old = runProgram(VORLANIX_HOP_EXECUTABLE,
                                      {"20", "C", "--hops", "0", "--start", "best.xyz", "--max-iterations", "0",
                                       "--xyz", "old.xyz"},
                                      directory.path());
    EXPECT_EQ(old.exitStatus, 0);
    // The old option still succeeds, and its note must be the whole of the error output.
    EXPECT_EQ(old.err, "vorlanix-hop: note: --xyz is now --vectors; the old spelling goes in the next release\n");
    // The same file as the new spelling writes from the same start (not
    // best.xyz itself: a unit vector read back need not be one that
    // normalising leaves unchanged in its last bit).
    const ProgramRun spelled = runProgram(VORLANIX_HOP_EXECUTABLE,
                                          {"20", "C", "--start", "best.xyz", "--max-iterations", "0",
                                           "--vectors", "new.xyz"},
                                          directory.path());
    ASSERT_EQ(spelled.exitStatus, 0) << spelled.err;
    EXPECT_EQ(readFile(directory / "old.xyz"), readFile(directory / "new.xyz"));
}

TEST(PointFiles, VorlanixHopNamesWhatItScaledAndLeftUnused) {
    ScratchDirectory directory;
    // The first vector has length 2, an error of 1, and the second already has unit length, so the
    // note must count one scaled vector. The fourth column supplies the weights that the second
    // note mentions.
    writeFile(directory / "q.txt", "2 0 0 0.5\n0 0 -1 0.5\n");
    const ProgramRun run = runProgram(VORLANIX_HOP_EXECUTABLE,
                                      {"2", "C", "--hops", "0", "--start", "q.txt", "--max-iterations", "0"},
                                      directory.path());
    // Scaling and unused weights are notes, not errors, so the exit status stays 0.
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err,
              "vorlanix-hop: note: --start 'q.txt': 1 of the vectors scaled to unit length "
              "(their lengths differed from 1 by up to 1)\n"
              "vorlanix-hop: note: --start 'q.txt': the weights are not used\n");
}

// A CSV header is the file's own text and need not be UTF-8; the JSON report
// names its unused columns all the same.
TEST(PointFiles, ColumnNamesThatAreNotUtf8StayInTheJsonReport) {
    ScratchDirectory directory;
    // The last column is named 'w' plus the byte 0xFF, which is not the name 'w', so it must be
    // listed as unused and not read as weights. The six points are the two ends of each axis.
    writeFile(directory / "q.csv",
              "id,x,y,z,w\xff\n1,1,0,0,1\n2,0,1,0,1\n3,0,0,1,1\n4,-1,0,0,1\n5,0,-1,0,1\n6,0,0,-1,1\n");
    const ProgramRun run =
        runProgram(VORLANIX_INSPECT_EXECUTABLE, {"q.csv", "--json"}, directory.path());
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character, expected here in place of
    // the single byte 0xFF.
    EXPECT_NE(run.out.find("\"columns not used: id, w\xef\xbf\xbd\""), std::string::npos) << run.out;
}

}  // namespace
