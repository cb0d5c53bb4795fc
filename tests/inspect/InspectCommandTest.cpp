// vorlanix-inspect as a user runs it: its report, its outputs, its errors and its status line.
#include "tests/inspect/inspectFixtures.h"

using namespace inspect_fixtures;

// ---- The command.

TEST(InspectCommand, ReportsOneItemALine) {
    const std::string dir = freshDirectory();
    // Written as angles, two numbers a line, which is why the report must say "input: longitude
    // latitude".
    const std::string file = writeFile(dir + "/ico.txt", configurationText(anglesOf(icosahedron())));
    const CommandResult run = runInspect(dir, {file, "--exact"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Counts and names that are exact for the icosahedron are spelled out, measured values are
    // matched by their characters alone. The 12 fives give the charge 12 * (6 - 5) = 12 and the
    // faces 2 * 12 - 4 = 20. regex_match spans the whole output, so an added, missing or moved
    // line fails.
    const std::regex layout(
        "points: 12\ninput: longitude latitude\n"
        "energy L: [0-9.e+-]+\nenergy H: [0-9.e+-]+\nenergy G: [0-9.e+-]+\nenergy C: [0-9.e+-]+\n"
        "exact energy L: [0-9.e+-]+\nexact energy H: [0-9.e+-]+\nexact energy G: [0-9.e+-]+\n"
        "nearest neighbour chord min: [0-9.e+-]+\nnearest neighbour chord max: [0-9.e+-]+\n"
        "nearest neighbour chord min x sqrt\\(N\\): [0-9.e+-]+\n"
        "(shortest pair [1-5]: [0-9]+ [0-9]+ [0-9.e+-]+\n){5}"
        "point group: Ih\npoint group tolerance: 0.001\npoint group deviation: [0-9.e+-]+\n"
        "neighbours 3: 0\nneighbours 4: 0\nneighbours 5: 12\n"
        "neighbours 6: 0\nneighbours 7: 0\nneighbours 8: 0\nneighbours 9 or more: 0\n"
        "charge: 12\ndelaunay faces: 20\ndelaunay faces with more than 3 corners: 0\n"
        "isolated 5s: 12\nisolated 7s: 0\nisolated other defects: 0\n"
        "scars: 0\nscar points: 0\nscar size max: 0\n"
        "cell area min: [0-9.e+-]+\ncell area max: [0-9.e+-]+\ncell area std dev: [0-9.e+-]+\n"
        "covering radius chord: [0-9.e+-]+\ncovering radius angle: [0-9.e+-]+\n"
        "mesh ratio: [0-9.e+-]+\n");
    EXPECT_TRUE(std::regex_match(run.out, layout)) << run.out;

    // Without the energies, and for two points: what is defined, and why
    // the rest is not.
    const CommandResult quiet = runInspect(dir, {file, "--no-energy"});
    // The bare word is searched for, so the "exact energy" lines are ruled out as well.
    EXPECT_EQ(quiet.out.find("energy"), std::string::npos);
    const std::string pair = writeFile(dir + "/two.txt", "0 0\n1 0.5\n");
    const CommandResult two = runInspect(dir, {pair});
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_NE(two.out.find("energy H: "), std::string::npos);
    EXPECT_NE(two.out.find("shortest pair 1: 0 1 "), std::string::npos);
    EXPECT_NE(two.out.find("cells: none: a hull needs four points"), std::string::npos) << two.out;
}

TEST(InspectCommand, UnitVectorFilesAndMachineReadableOutput) {
    const std::string dir = freshDirectory();
    // x y z lines, not of unit length: detected by three numbers a line.
    std::string xyz;
    // Three times the unit vectors, such as "3.000000 0.000000 0.000000": the command has to bring
    // them to length 1, or the chords and energies below would be off.
    for (const Vec3& p : octahedron()) xyz += std::to_string(3 * p.x) + " " + std::to_string(3 * p.y) + " " + std::to_string(3 * p.z) + "\n";
    const std::string file = writeFile(dir + "/octa.xyz", xyz);
    const std::string csv = dir + "/octa.csv";
    // Asks for 1000 pairs although six points have 6 * 5 / 2 = 15; the list has to stop there
    // without an error.
    const CommandResult run =
        runInspect(dir, {file, "--json", "--csv", csv, "--pairs", "1000", "--riesz", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json summary = nlohmann::json::parse(run.out);
    // Every one of the 15 pairs, and the energy asked for by its power.
    EXPECT_EQ(summary["shortestPairs"].size(), 15u);
    EXPECT_EQ(summary["energy"]["s=2"], summary["energy"]["H"]);
    EXPECT_EQ(summary["points"], 6);
    EXPECT_EQ(summary["input"], "x y z");
    EXPECT_EQ(summary["neighbours"]["4"], 6);
    // Of the 15 pairs 12 are edges with squared chord 2 and 3 are antipodal with squared chord 4,
    // so the sum of inverse squares is 6 + 0.75 = 6.75.
    EXPECT_NEAR(summary["energy"]["H"].get<double>(), 12 * 0.5 + 3 * 0.25, 1e-13);
    // The angle from a vertex such as (1, 0, 0) to the face centre (1, 1, 1) / sqrt(3), whose
    // cosine is 1 / sqrt(3).
    EXPECT_NEAR(summary["coveringRadiusAngle"].get<double>(), std::acos(1 / std::sqrt(3.0)), 1e-14);
    EXPECT_NEAR(summary["cellAreaMean"].get<double>(), 4 * kPi / 6, 1e-15);

    std::istringstream table(readFile(csv));
    std::string line;
    std::getline(table, line);
    EXPECT_EQ(line, "index,longitude,latitude,x,y,z,neighbours,cell_area,nearest_chord");
    int rows = 0;
    while (std::getline(table, line)) {
        std::vector<std::string> fields;
        std::stringstream cells(line);
        for (std::string field; std::getline(cells, field, ',');) fields.push_back(field);
        // Fatal, because the checks below index up to fields[8].
        ASSERT_EQ(fields.size(), 9u) << line;
        EXPECT_EQ(std::stoi(fields[0]), rows);
        EXPECT_EQ(fields[6], "4");
        EXPECT_NEAR(std::stod(fields[7]), 4 * kPi / 6, 1e-14);
        // The nearest neighbour is a quarter circle away, at chord sqrt(2).
        EXPECT_NEAR(std::stod(fields[8]), std::sqrt(2.0), 1e-15);
        ++rows;
    }
    EXPECT_EQ(rows, 6);

    // Forced to angles, the 18 numbers are 9 angle pairs.
    const CommandResult angles = runInspect(dir, {file, "--format", "angles", "--no-energy"});
    EXPECT_NE(angles.out.find("points: 9\n"), std::string::npos) << angles.out << angles.err;
    // The spelling of the earlier release, with a note.
    const CommandResult old = runInspect(dir, {file, "--angles", "--no-energy"});
    EXPECT_NE(old.out.find("points: 9\n"), std::string::npos) << old.out << old.err;
    EXPECT_EQ(old.err, "vorlanix-inspect: note: --angles is now --format angles; the old spelling "
                       "goes in the next release\n");
    // Two a line, forced to vectors.
    const std::string pairs = writeFile(dir + "/six.txt", "1 0\n0 0\n1 0\n0 0\n1 -1\n-1 -1\n");
    const CommandResult forced = runInspect(dir, {pairs, "--format", "vectors", "--no-energy"});
    EXPECT_NE(forced.out.find("points: 4\ninput: x y z\n"), std::string::npos) << forced.err;
}

TEST(InspectCommand, BadInputGivesOneLineAndStatusTwo) {
    const std::string dir = freshDirectory();
    // One refused run: what the input holds, the arguments after its name, and a piece of the
    // message that must come.
    struct Case {
        const char* name;
        std::string contents;  // "-": no file at all; "/": a directory
        std::vector<std::string> arguments;
        const char* expected;
    };
    // 2 << 20 is 2 097 152 characters, far beyond the 400 that a message may have below.
    const std::string longWord(2 << 20, '7');
    // The binary case gives its length, 13, because a plain literal would end at the zero byte.
    // Those 13 bytes are the first line's four, the eight of the bad word and the space after it,
    // so the whole word must come back escaped.
    const Case cases[] = {
        {"empty", "", {}, "it holds no points"},
        {"odd count", "0 0\n1 1\n2\n", {"--format", "angles"}, "holds 5 numbers, an odd count"},
        {"not a multiple of 3", "1 0 0\n0 1\n", {"--format", "vectors"}, "not a multiple of 3"},
        {"zero vector", "1 0 0\n0 0 0\n0 1 0\n", {}, "line 2 is the zero vector"},
        {"bad format", "0 0\n", {"--format", "polar"}, "--format: must be one of angles|vectors|weighted|xyz|csv|npy"},
        {"two formats", "0 0\n", {"--xyz", "--format", "angles"}, "--format, --xyz and --angles each name the format of FILE: give one"},
        {"not a number", "0 0\n1 one\n2 1\n3 1\n", {}, "line 2: 'one' is not a number"},
        {"trailing letters", "0 0\n1 1.5x\n2 1\n3 1\n", {}, "'1.5x' is not a number"},
        {"nan", "0 0\n1 nan\n2 1\n3 1\n", {}, "'nan' is not a finite number"},
        {"overflow", "0 0\n1 1e999\n2 1\n3 1\n", {}, "'1e999' is not a finite number"},
        {"angle out of range", "0 0\n1 1\n2 1e7\n3 1\n", {}, "number 6 is out of range"},
        // Binary bytes escaped, a huge word cut.
        {"binary", std::string("0 0\n\x01\x1b[2J\xff\x00z 1\n", 13), {},
         "line 2: '\\x01\\x1b[2J\\xff\\x00z' is not a number"},
        {"huge word", "0 0\n" + longWord + "x 1\n", {}, "'7777777777"},
        {"missing", "-", {}, "No such file or directory"},
        {"directory", "/", {}, "Is a directory"},
        {"bad option", "0 0\n", {"--color", "blue"}, "--color: must be neighbours or area, not 'blue'"},
        {"bad exponent", "0 0\n", {"--riesz", "-2"}, "--riesz: must be a finite number above 0"},
        {"two files", "0 0\n", {"other.txt"}, "other.txt"},
        {"no picture", "0 0\n1 1\n", {"--svg", dir + "/out.svg"}, "no picture of the cells"},
        // An empty name is no output to leave out silently.
        {"empty table name", "0 0\n", {"--csv", ""}, "--csv: a file name is required"},
        {"empty picture name", "0 0\n", {"--svg", ""}, "--svg: a file name is required"},
        {"empty page name", "0 0\n", {"--html", ""}, "--html: a file name is required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir + "/input";
        // The case before may have left a file or a directory under this name; remove_all takes
        // either, and the "missing" case needs nothing there.
        std::filesystem::remove_all(file);
        if (c.contents == "/") std::filesystem::create_directory(file);
        else if (c.contents != "-") writeFile(file, c.contents);
        // The input's name goes first, so "other.txt" in the "two files" case is a second one.
        const CommandResult run = runInspect(dir, withFirst(file, c.arguments));
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        // rfind with position 0 can match at the start alone: a test for the prefix.
        EXPECT_EQ(run.err.rfind("vorlanix-inspect: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
        // One newline in all, so neither a usage text nor a second message may follow.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_LT(run.err.size(), 400u);
        // Printable ASCII and the newline only: raw control bytes could drive the user's terminal.
        // Bytes from 0x80 up fail whether char is signed or not.
        for (char ch : run.err) EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7f)) << int(ch);
        EXPECT_EQ(readFile(dir + "/out.svg"), "");
    }
    // Names and arguments are escaped too, and a long name is cut.
    const std::vector<std::string> names[] = {{dir + "/no\x1b[31mred"}, {dir + "/ok.txt", "--\x07" "bell"},
                                              {dir + "/" + std::string(3000, 'n')}};
    // Must exist, so that the run with the odd option has a proper input and fails for the option.
    writeFile(dir + "/ok.txt", "0 0\n1 1\n");
    for (const std::vector<std::string>& arguments : names) {
        const CommandResult run = runInspect(dir, arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_LT(run.err.size(), 500u) << run.err.size();
        for (char ch : run.err) EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7f)) << int(ch);
    }
    const CommandResult help = runInspect(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: vorlanix-inspect"), std::string::npos);
    EXPECT_NE(help.out.find("--no-energy"), std::string::npos);
    // As every command of the project does, whatever else is on the line.
    const CommandResult version = runInspect(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("vorlanix-inspect [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << version.out;
}

TEST(InspectCommand, AFailedWriteToStandardOutputIsAnError) {
    // Writes to this Linux device fail with "No space left on device", which stands in for a full
    // disk.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    const std::string dir = freshDirectory();
    const std::string file = writeFile(dir + "/ico.txt", configurationText(anglesOf(icosahedron())));
    // The lambda is handed on for the child: there dup2 puts /dev/full in the place of standard
    // output. Run in this process, it would redirect the test's own output.
    const CommandResult run = runInspect(dir, {file}, [] {
        const int full = open("/dev/full", O_WRONLY);
        if (full >= 0) dup2(full, STDOUT_FILENO);
    });
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "vorlanix-inspect: cannot write standard output: No space left on device\n");
}

TEST(InspectCommand, NeverWritesOverTheInput) {
    const std::string dir = freshDirectory();
    const std::string contents = configurationText(anglesOf(cube()));
    const std::string file = writeFile(dir + "/x.txt", contents);
    // The link's target is relative to the link's own directory, so it leads to the input.
    std::filesystem::create_symlink("x.txt", dir + "/link.txt");
    // A hard link has another name and no path that leads to x.txt; only the identity of the file
    // tells that they are one.
    std::filesystem::create_hard_link(dir + "/x.txt", dir + "/hard.txt");
    for (const char* target : {"x.txt", "link.txt", "hard.txt", "./x.txt"}) {
        SCOPED_TRACE(target);
        for (const char* option : {"--svg", "--csv"}) {
            const CommandResult run =
                runInspect(dir, {file, option, dir + "/" + target});
            EXPECT_EQ(run.status, 2);
            EXPECT_NE(run.err.find("would replace the input file"), std::string::npos) << run.err;
            // Read again after each run: a refusal that came after the file was opened for writing
            // would have emptied it.
            EXPECT_EQ(readFile(file), contents);
        }
    }
    // "o" does not exist yet, so the clash of the two outputs has to be found without a file to
    // look at.
    const CommandResult both =
        runInspect(dir, {file, "--svg", dir + "/o", "--csv", dir + "/o"});
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("into one file"), std::string::npos);
    // An output whose directory is missing is refused before the work.
    const CommandResult missing =
        runInspect(dir, {file, "--csv", dir + "/no/such/t.csv"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err.rfind("vorlanix-inspect: cannot write", 0), 0u) << missing.err;
    // An empty report shows that the refusal came first.
    EXPECT_EQ(missing.out, "");
}

TEST(InspectCommand, WritesThePictureWholeAndNothingElse) {
    const std::string dir = freshDirectory();
    const std::string file =
        writeFile(dir + "/p32.txt", configurationText(anglesOf(icosahedronWithFaceCentres())));
    const std::string picture = dir + "/p32.svg";
    // An existing picture is to be replaced, with nothing of the old text left: the check for
    // well-formed XML would trip over it.
    writeFile(picture, "old contents");
    const CommandResult run = runInspect(dir, {file, "--svg", picture, "--color", "area"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The 20 face centres have six neighbours each: the three corners of their face and the
    // centres of the three faces beside it.
    EXPECT_NE(run.out.find("neighbours 6: 20\n"), std::string::npos);
    const std::string svg = readFile(picture);
    std::string why;
    EXPECT_TRUE(wellFormedXml(svg, why)) << why;
    EXPECT_NE(svg.find("Voronoi cells by area"), std::string::npos);
    // Counts points, not paths, since a cell may be drawn in more than one piece.
    EXPECT_EQ(pointsWithCells(svg).size(), 32u);
    // Just input and picture: no temporary file stays behind.
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"p32.svg", "p32.txt"}));
}

// ---- The status line of long work.

TEST(PhaseTicker, RedrawsThePhaseOnATerminalAndNothingElsewhere) {
    // A pseudo-terminal: the ticker writes to one side, which counts as a terminal, and the test
    // reads from the other what a screen would have received.
    int terminal = -1, side = -1;
    ASSERT_EQ(openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
    std::FILE* stream = fdopen(side, "w");
    ASSERT_NE(stream, nullptr);
    {
        // The inner block ends the ticker before its stream is closed, and its end is what must
        // erase the line.
        PhaseTicker ticker(stream);
        ticker.phase("energy G (3 of 4)");
        // Quiet for the first half second, then four redraws a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    }
    std::fclose(stream);
    std::string shown;
    char buffer[4096];
    // Without this, read could wait for more once the output is used up; now the loop ends at the
    // first read that brings nothing.
    fcntl(terminal, F_SETFL, O_NONBLOCK);
    for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, got);
    close(terminal);
    // 1600 ms less the quiet 500 leave time for about four redraws; two are enough, so a busy
    // machine does not fail the test.
    EXPECT_GE(occurrences(shown, " s  energy G (3 of 4)"), 2u) << shown;
    // Erased at the end, so that the report starts on a clean line.
    EXPECT_GE(shown.size(), 4u);
    // Back to the first column, then erase to the end of the line: four characters.
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K");

    const std::string dir = freshDirectory();
    std::FILE* file = std::fopen((dir + "/log").c_str(), "w");
    ASSERT_NE(file, nullptr);
    {
        PhaseTicker ticker(file);
        ticker.phase("hull");
        // Longer than the quiet half second, so a ticker that did not look at its stream would
        // have written to the log by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    std::fclose(file);
    EXPECT_EQ(readFile(dir + "/log"), "");
}
