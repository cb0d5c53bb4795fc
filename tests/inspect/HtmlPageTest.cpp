// The 3-D page as a file: its data, read back the way the page's script
// reads it, and the command's --html. The page in a browser is
// browser/test_page.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "inspect/htmlPage.h"
#include "inspect/inspection.h"
#include "common/runError.h"
#include "tests/support/programRun.h"

using namespace vorlanix;

namespace {

// Gathers six bits a character and gives out a byte as soon as eight wait; count is the number of
// bits not yet given out. From "TW" the values 19 and 22 make the 12 bits 1238, whose upper eight
// are 77, 'M', and four stay for the next byte. Used bits are cut off by the cast or shifted out
// of the unsigned word. The text must hold just these digits and a closing '='.
std::vector<std::uint8_t> fromBase64(const std::string& text) {
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        bits = bits << 6 | static_cast<std::uint32_t>(digits.find(c));
        if ((count += 6) >= 8) bytes.push_back(static_cast<std::uint8_t>(bits >> (count -= 8)));
    }
    return bytes;
}

template <class T>
std::vector<T> decoded(const nlohmann::json& field) {
    const std::vector<std::uint8_t> bytes = fromBase64(field.get<std::string>());
    std::vector<T> values(bytes.size() / sizeof(T));
    // memcpy rather than a pointer cast, since a byte buffer is no array of T. 96 bytes give 24
    // floats; a tail shorter than one T is dropped, so the tests check the sizes too.
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

nlohmann::json pageData(const std::string& page) {
    const std::string open = "<script type=\"application/json\" id=\"vorlanix-data\">";
    const auto start = page.find(open) + open.size();
    // The data end at the first closing tag after the opening one: a raw "</script>" inside the
    // JSON would cut it short and make parse throw.
    return nlohmann::json::parse(page.substr(start, page.find("</script>", start) - start));
}

// The cube: eight points of three neighbours each, 6 square faces.
UnitVectors cube() {
    UnitVectors points(8);
    // The low three bits of k are the signs of x, y and z: k = 5 is (+, -, +). The division by
    // sqrt(3) puts the corners on the unit sphere.
    for (int k = 0; k < 8; ++k) {
        points.x[k] = (k & 1 ? 1 : -1) / std::sqrt(3.0);
        points.y[k] = (k & 2 ? 1 : -1) / std::sqrt(3.0);
        points.z[k] = (k & 4 ? 1 : -1) / std::sqrt(3.0);
    }
    return points;
}

// An empty reason means that pages can be made. The same text is the skip message here and part of
// the command's error below.
bool hasViewer() { return viewerMissingReason().empty(); }

}  // namespace

TEST(HtmlPage, CarriesTheCellsTheLegendAndTheReportsSummary) {
    if (!hasViewer()) GTEST_SKIP() << viewerMissingReason();
    const UnitVectors points = cube();
    const Inspection inspection = inspect(points);
    const nlohmann::json data = pageData(htmlPage(inspection, "cube"));

    EXPECT_EQ(data["pointCount"], 8);
    const auto xyz = decoded<float>(data["geometry"]["points"]);
    ASSERT_EQ(xyz.size(), 24u);
    // The coordinates lie interleaved, so z of point k is at 3k + 2. The page holds floats, hence
    // the same rounding on the expected side.
    for (int k = 0; k < 8; ++k) EXPECT_EQ(xyz[3 * k + 2], static_cast<float>(points.z[k]));
    // Three corners a cell, each a corner of the cube's faces, on the sphere.
    const auto cellStart = decoded<std::uint32_t>(data["geometry"]["cellStart"]);
    // Nine offsets for eight cells: the corners of cell k run from cellStart[k] up to cellStart[k
    // + 1].
    EXPECT_EQ(cellStart, (std::vector<std::uint32_t>{0, 3, 6, 9, 12, 15, 18, 21, 24}));
    const auto corners = decoded<float>(data["geometry"]["corners"]);
    EXPECT_EQ(corners.size(), 3 * 6u);
    for (auto c : decoded<std::uint32_t>(data["geometry"]["cellCorners"])) EXPECT_LT(c, 6u);
    // Compared exactly, as doubles carried by their bytes lose nothing.
    EXPECT_EQ(decoded<double>(data["geometry"]["cellArea"]), inspection.cells->cellArea);
    EXPECT_EQ(decoded<double>(data["geometry"]["nearestChord"]), inspection.nearestChord);
    // The SVG's colour of three neighbours, and white dots on it.
    const auto fills = decoded<std::uint8_t>(data["marks"]["fills"]);
    // Three bytes a point: red, green, blue.
    ASSERT_EQ(fills.size(), 24u);
    EXPECT_EQ((std::vector<int>{fills[0], fills[1], fills[2]}), (std::vector<int>{0x00, 0x20, 0x3a}));
    EXPECT_EQ(decoded<std::uint8_t>(data["marks"]["lightDots"]), std::vector<std::uint8_t>(8, 1));
    EXPECT_EQ(data["legend"]["entries"][0],
              nlohmann::json({{"label", "3"}, {"colour", "#00203a"}, {"points", 8}}));

    // Squares, not triangles: 6 - 3 from each point.
    const auto& summary = data["summary"];
    // A braced pair of strings becomes a JSON array, while the braces of pairs above become an
    // object.
    EXPECT_EQ(summary[0], nlohmann::json({"points", "8"}));
    EXPECT_NE(std::find(summary.begin(), summary.end(), nlohmann::json({"charge", "24"})),
              summary.end());
    // These points came from no file, so no input format may be named.
    EXPECT_EQ(std::find(summary.begin(), summary.end(), nlohmann::json({"input", "x y z"})),
              summary.end());
}

TEST(HtmlPage, ATitleCannotEndItsElements) {
    if (!hasViewer()) GTEST_SKIP() << viewerMissingReason();
    const std::string title = "a</script><script>alert(1)</script> & <b>";
    const std::string page = htmlPage(inspect(cube()), title);
    // The data element and the script's own: no third.
    EXPECT_EQ(occurrences(page, "</script>"), 2u);
    EXPECT_NE(page.find("<title>a&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt; &amp; "
                        "&lt;b&gt;"),
              std::string::npos);
    // The escaping in the data element must undo itself: parsing gives back the title unchanged.
    EXPECT_EQ(pageData(page)["title"], title);
}

TEST(HtmlPage, NeedsCells) {
    // No skip here: two points have no cells, and RunError is expected with the viewer or without
    // it.
    UnitVectors two(2);
    two.x = {1, -1}, two.y = {0, 0}, two.z = {0, 0};
    EXPECT_THROW(htmlPage(inspect(two), "two"), RunError);
}

TEST(HtmlPage, CommandWritesThePageOrSaysWhyNot) {
    ScratchDirectory dir;
    writeFile(dir / "cube.txt", "1 1 1\n1 1 -1\n1 -1 1\n1 -1 -1\n-1 1 1\n-1 1 -1\n-1 -1 1\n-1 -1 -1\n");
    writeFile(dir / "two.txt", "0 0\n1 1\n");
    const std::string inspectProgram = VORLANIX_INSPECT_EXECUTABLE;
    if (!hasViewer()) {
        const ProgramRun run = runProgram(inspectProgram, {"cube.txt", "--html", "c.html"}, dir.path());
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_NE(run.err.find(std::string(viewerMissingReason())), std::string::npos) << run.err;
        return;
    }
    const ProgramRun good = runProgram(inspectProgram, {"cube.txt", "--html", "c.html"}, dir.path());
    ASSERT_EQ(good.exitStatus, 0) << good.err;
    const PointFileContents file = readPointFile((dir / "cube.txt").string());
    // Byte for byte what the library makes in this process, with the file's name as title.
    EXPECT_EQ(readFile(dir / "c.html"), htmlPage(inspectFile(file, {}), "cube.txt"));

    struct Refused {
        std::vector<std::string> arguments;
        const char* says;
    };
    for (const Refused& c : std::vector<Refused>{
             {{"two.txt", "--html", "t.html"}, "no 3-D page of the cells"},
             {{"cube.txt", "--html", "cube.txt"}, "would replace the input file"},
             {{"cube.txt", "--html", "o", "--svg", "o"}, "the picture and the page would be written into one file"},
             {{"cube.txt", "--html", "o", "--csv", "o"}, "the table and the page would be written into one file"}}) {
        const ProgramRun run = runProgram(inspectProgram, c.arguments, dir.path());
        EXPECT_EQ(run.exitStatus, 2) << c.says;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    // The listing shows that the refused runs left neither "t.html" nor "o" behind, nor a
    // temporary file.
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"c.html", "cube.txt", "two.txt"}));
}
