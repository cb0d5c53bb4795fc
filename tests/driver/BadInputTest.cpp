// Bad inputs, end to end on the built program: each row in a fresh directory.
// An error is one line on standard error naming the input at fault, status 2,
// and no file created or changed. Unrecognised words are not errors: they
// fall back to the defaults, which the row checks through the file written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "tests/support/programRun.h"

namespace {
// What an existing output file holds before a run that must not touch it.
constexpr const char* kPrevious = "the previous configuration\n";


void twoPoints(const ScratchDirectory& d) { writeFile(d / "two.txt", "0 0\n3.141592653589793 0\n"); }

// Six points near the octahedron, so that a minimisation takes a few
// iterations and its line search shows in the counts.
void sixPoints(const ScratchDirectory& d) {
    writeFile(d / "six.txt", "0 0.1\n1.5 0\n3.2 0\n4.7 -0.1\n0.3 1.4\n2 -1.5\n");
}

struct BadInputRow {
    const char* name;
    const char* arguments;
    void (*prepare)(const ScratchDirectory&);  // the inputs the row needs, or nullptr
    int status;
    const char* message;  // a part of standard error; nullptr: standard error stays empty
    const char* written;  // the file that a run ending with status 1 writes, or nullptr
    const char* sameAs = nullptr;  // arguments whose report the run must print as well
    // More checks of a run that ends normally.
    void (*check)(const ProgramRun&, const ScratchDirectory&) = nullptr;
    void (*inChild)() = nullptr;  // before the program starts (runVorlanix)
    bool needsNonRoot = false;    // permissions do not stop root
};

void PrintTo(const BadInputRow& row, std::ostream* os) { *os << row.arguments; }

void reportsAnInfiniteEnergy(const ProgramRun& run, const ScratchDirectory&) {
    EXPECT_EQ(run.out, initReport(HUGE_VAL));
}

std::string configurationLine(double longitude, double latitude) {
    char line[80];
    std::snprintf(line, sizeof line, "%30.25lg %30.25lg\n", longitude, latitude);
    return line;
}

void holdsTheFirstTwentyNumbers(const ProgramRun&, const ScratchDirectory& d) {
    std::string expected;
    // The numbers as the file spells them.
    const auto number = [](int k) { return std::stod(std::to_string(k * 0.001)); };
    for (int k = 0; k < 10; ++k) expected += configurationLine(number(2 * k), number(2 * k + 1));
    EXPECT_EQ(readFile(d / "out.txt"), expected);
}

const BadInputRow kRows[] = {
    {"NoArgumentsIsHelp", "", nullptr, 1, "Syntax:\n", nullptr},
    {"NpZero", "0 H init RSSEARCH R out.txt", nullptr, 2, "Np must be a positive integer, got '0'",
     nullptr},
    {"NpNegative", "-12 H init RSSEARCH R out.txt", nullptr, 2,
     "Np must be a positive integer, got '-12'", nullptr},
    {"NpNotANumber", "twelve H init RSSEARCH R out.txt", nullptr, 2,
     "Np must be a positive integer, got 'twelve'", nullptr},
    {"NpAbsurdlyLarge", "99999999999 H init RSSEARCH R out.txt", nullptr, 2,
     "Np '99999999999' is too large", nullptr},
    {"NpBeyondMemory", "1000000000 H init RSSEARCH R out.txt", nullptr, 2,
     "1000000000 points need 112000000000 bytes of memory, but this machine has", nullptr},
    {"MatrixBeyondMemory", "1000000 H bfgs RSSEARCH R out.txt", nullptr, 2,
     "the method bfgs with its 2000000 x 2000000 matrix needs 32000000000000 bytes", nullptr},
    // Unrecognised words: each fallback leaves one argument unconsumed, and
    // that one names the output file, here the input file itself.
    {"MetricFallsBackToL", "2 Xenon init RSSEARCH two.txt", twoPoints, 1, nullptr, "two.txt",
     "2 L init RSSEARCH two.txt"},
    {"MethodFallsBackToPrr", "6 H newton RSSEARCH six.txt", sixPoints, 1, nullptr, "six.txt",
     "6 H prr RSSEARCH six.txt"},
    {"LineSearchFallsBackToRsSearch", "6 H frr golden six.txt", sixPoints, 1, nullptr, "six.txt",
     "6 H frr RSSEARCH six.txt"},
    {"LatticeWithoutNumbers", "12 H init RSSEARCH L", nullptr, 2,
     "the lattice start 'L' needs two numbers m and n", nullptr},
    {"LatticeWithOneNumber", "12 H init RSSEARCH L 1", nullptr, 2,
     "the lattice start 'L' needs two numbers m and n", nullptr},
    {"LatticeZeroZero", "12 H init RSSEARCH L 0 0 out.txt", nullptr, 2,
     "the lattice L 0 0 has no points", nullptr},
    {"LatticeNegativeM", "12 H init RSSEARCH L -1 2 out.txt", nullptr, 2,
     "the lattice L -1 2 has no points", nullptr},
    {"LatticeCountIsNotNp", "13 H init RSSEARCH L 1 0 out.txt", nullptr, 2,
     "the lattice L 1 0 has 12 points, but Np is 13", nullptr},
    {"InputMissing", "2 H init RSSEARCH missing.txt out.txt", nullptr, 2,
     "cannot read 'missing.txt': No such file or directory", nullptr},
    {"InputIsADirectory", "2 H init RSSEARCH folder out.txt",
     [](const ScratchDirectory& d) { std::filesystem::create_directory(d / "folder"); }, 2,
     "cannot read 'folder': Is a directory", nullptr},
    {"InputEmpty", "2 H init RSSEARCH empty.txt out.txt",
     [](const ScratchDirectory& d) { writeFile(d / "empty.txt", ""); }, 2,
     "cannot read 'empty.txt': only 0 of 4 numbers", nullptr},
    {"InputShortByOne", "2 H init RSSEARCH short.txt out.txt",
     [](const ScratchDirectory& d) { writeFile(d / "short.txt", "0 0\n3.14\n"); }, 2,
     "cannot read 'short.txt': only 3 of 4 numbers", nullptr},
    {"InputHoldsAWord", "2 H init RSSEARCH word.txt out.txt",
     [](const ScratchDirectory& d) { writeFile(d / "word.txt", "0 0\nnorth 1\n"); }, 2,
     "cannot read 'word.txt': only 2 of 4 numbers, then something that is not a number", nullptr},
    {"InputHoldsNaN", "2 H init RSSEARCH nan.txt out.txt",
     [](const ScratchDirectory& d) { writeFile(d / "nan.txt", "0 0\n1 nan\n"); }, 2,
     "cannot read 'nan.txt': number 4 is not finite", nullptr},
    {"InputHoldsInfinity", "2 H init RSSEARCH inf.txt out.txt",
     [](const ScratchDirectory& d) { writeFile(d / "inf.txt", "0 0\n-inf 1\n"); }, 2,
     "cannot read 'inf.txt': number 3 is not finite", nullptr},
    {"InputOverflows", "2 H init RSSEARCH huge.txt out.txt",
     [](const ScratchDirectory& d) { writeFile(d / "huge.txt", "0 1e400\n1 1\n"); }, 2,
     "cannot read 'huge.txt': number 2 is not finite", nullptr},
    {"CoincidentPointsRefusedByAMethod", "2 H prr RSSEARCH same.txt out.txt",
     [](const ScratchDirectory& d) { writeFile(d / "same.txt", "1 0.5\n1 0.5\n"); }, 2,
     "points 0 and 1 of the starting configuration coincide", nullptr},
    // "init" only reports the energy, which is infinite.
    {"CoincidentPointsReportedByInit", "2 H init RSSEARCH same.txt out.txt",
     [](const ScratchDirectory& d) { writeFile(d / "same.txt", "1 0.5\n1 0.5\n"); }, 1, nullptr,
     "out.txt", nullptr, reportsAnInfiniteEnergy},
    {"MillionNumbersForTenPoints", "10 H init RSSEARCH many.txt out.txt",
     [](const ScratchDirectory& d) {
         std::string numbers;
         for (int k = 0; k < 1000000; ++k) numbers += std::to_string(k % 997 * 0.001) + " ";
         writeFile(d / "many.txt", numbers);
     },
     1, nullptr, "out.txt", nullptr, holdsTheFirstTwentyNumbers},
    {"OutputInAMissingDirectory", "2 H init RSSEARCH two.txt nowhere/out.txt", twoPoints, 2,
     "cannot write 'nowhere/out.txt': No such file or directory", nullptr},
    {"OutputInAReadOnlyDirectory", "2 H init RSSEARCH two.txt locked/out.txt",
     [](const ScratchDirectory& d) {
         twoPoints(d);
         std::filesystem::create_directory(d / "locked");
         writeFile(d / "locked/out.txt", kPrevious);
         chmod((d / "locked").c_str(), 0555);
     },
     2, "cannot write 'locked/out.txt': Permission denied", nullptr, nullptr, nullptr, nullptr,
     true},
    {"OutputIsADirectory", "2 H init RSSEARCH two.txt folder",
     [](const ScratchDirectory& d) {
         twoPoints(d);
         std::filesystem::create_directory(d / "folder");
     },
     2, "cannot write 'folder': Is a directory", nullptr},
    // Symbolic links are followed to the file they end at, never replaced.
    {"DanglingLinkIntoAMissingDirectory", "12 H init RSSEARCH R dl",
     [](const ScratchDirectory& d) { std::filesystem::create_symlink("sub/missing", d / "dl"); }, 2,
     "cannot write 'dl': No such file or directory", nullptr},
    {"DanglingLinkCreatesItsTarget", "12 H init RSSEARCH R dl",
     [](const ScratchDirectory& d) {
         std::filesystem::create_directory(d / "sub");
         std::filesystem::create_symlink("sub/made.txt", d / "dl");
     },
     1, nullptr, "sub/made.txt"},
    {"ChainOfLinksReplacesTheFileAtItsEnd", "12 H init RSSEARCH R first",
     [](const ScratchDirectory& d) {
         std::filesystem::create_directory(d / "sub");
         writeFile(d / "sub/end.txt", kPrevious);
         std::filesystem::create_symlink("sub/second", d / "first");
         std::filesystem::create_symlink("end.txt", d / "sub/second");
     },
     1, nullptr, "sub/end.txt"},
    {"LoopOfLinks", "12 H init RSSEARCH R loop1",
     [](const ScratchDirectory& d) {
         std::filesystem::create_symlink("loop2", d / "loop1");
         std::filesystem::create_symlink("loop1", d / "loop2");
     },
     2, "cannot write 'loop1': Too many levels of symbolic links", nullptr},
    // As /dev/stdout: a link to the closed standard output, which is not a
    // path that a file could be made at.
    {"LinkToAClosedStandardOutput", "200 H init RSSEARCH R so",
     [](const ScratchDirectory& d) { std::filesystem::create_symlink("/proc/self/fd/1", d / "so"); },
     2, "cannot write 'so': No such file or directory", nullptr, nullptr, nullptr,
     [] { close(1); }},
    // The output is checked before the work: 5000 points would minimise for
    // far longer than the CPU time allowed here.
    {"OutputCheckedBeforeTheWork", "5000 H prr RSSEARCH P nowhere/out.txt", nullptr, 2,
     "cannot write 'nowhere/out.txt': No such file or directory", nullptr, nullptr, nullptr,
     [] {
         const rlimit seconds{20, 20};
         setrlimit(RLIMIT_CPU, &seconds);
     }},
    {"ExistingOutputWithoutWritePermission", "2 H init RSSEARCH two.txt out.txt",
     [](const ScratchDirectory& d) {
         twoPoints(d);
         writeFile(d / "out.txt", kPrevious);
         chmod((d / "out.txt").c_str(), 0444);
     },
     2, "cannot write 'out.txt': Permission denied", nullptr, nullptr, nullptr, nullptr, true},
    {"SetIdBitsAreNotCopied", "2 H init RSSEARCH two.txt out.txt",
     [](const ScratchDirectory& d) {
         twoPoints(d);
         writeFile(d / "out.txt", kPrevious);
         chmod((d / "out.txt").c_str(), 06754);
     },
     1, nullptr, "out.txt", nullptr,
     [](const ProgramRun&, const ScratchDirectory& d) {
         struct stat written {};
         ASSERT_EQ(stat((d / "out.txt").c_str(), &written), 0);
         EXPECT_EQ(written.st_mode & 07777, 0754u);
     }},
    {"HugeFiniteAngle", "4 H prr RSSEARCH ./huge.txt out.txt",
     [](const ScratchDirectory& d) { writeFile(d / "huge.txt", "0 0 1 1 2 2 3 1e300\n"); }, 2,
     "cannot read './huge.txt': number 8 is out of range", nullptr},
    {"LatticeWordsAreQuotedAsGiven", "12 H init RSSEARCH L a b out.txt", nullptr, 2,
     "the lattice L 'a' 'b' (read as L 0 0) has no points", nullptr},
    // The pair workspace grows with the thread count. With active waiting
    // asked for, the threads are OpenMP's limit, whatever the cores
    // (libgomp reads 99999999999 modulo 2^32), and would need terabytes.
    {"ThreadsBeyondMemory", "300 H prr RSSEARCH R out.txt", nullptr, 2,
     "300 points on 1215752191 threads need 16650950676800 bytes of memory, but this machine has",
     nullptr, nullptr, nullptr,
     [] {
         setenv("OMP_NUM_THREADS", "99999999999", 1);
         setenv("OMP_WAIT_POLICY", "active", 1);
     }},
};

// Every regular file under the directory with its contents, so that a run
// that creates or changes any of them shows.
std::map<std::string, std::string> snapshot(const ScratchDirectory& directory) {
    std::map<std::string, std::string> files;
    namespace fs = std::filesystem;
    for (auto it = fs::recursive_directory_iterator(directory.path()); it != fs::end(it); ++it) {
        const std::string name = it->path().lexically_relative(directory.path()).string();
        // A link is recorded as a link, and never followed: it may dangle or loop.
        if (it->is_symlink()) {
            files[name] = "(link to " + fs::read_symlink(it->path()).string() + ")";
            it.disable_recursion_pending();
        } else {
            files[name] = it->is_regular_file() ? readFile(it->path()) : "(directory)";
        }
    }
    return files;
}
}  // namespace

class BadInput : public testing::TestWithParam<BadInputRow> {};

TEST_P(BadInput, EndsAsTheRowSays) {
    const BadInputRow& row = GetParam();
    if (row.needsNonRoot && geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop root from writing";
    ScratchDirectory directory;
    if (row.prepare != nullptr) row.prepare(directory);
    const std::vector<std::string> arguments = words(row.arguments);
    // Where the row names an output file, one with known contents is there first.
    const bool namesOut = std::find(arguments.begin(), arguments.end(), "out.txt") != arguments.end();
    if (namesOut) writeFile(directory / "out.txt", kPrevious);
    const auto before = snapshot(directory);

    const ProgramRun run =
        runVorlanix(arguments, directory.path(), row.inChild != nullptr ? ChildSetup(row.inChild) : ChildSetup());

    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitStatus, row.status);
    auto after = snapshot(directory);
    if (row.message != nullptr) {
        EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
    } else {
        EXPECT_EQ(run.err, "");
    }
    if (row.status == 2) {
        // One line, with the program's name first, and nothing else at all.
        EXPECT_EQ(run.err.rfind("Vorlanix: ", 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(after, before);
        return;
    }
    if (row.written == nullptr) {  // the usage text
        EXPECT_EQ(after, before);
        return;
    }
    ASSERT_EQ(after.count(row.written), 1u) << row.written << " was not written";
    EXPECT_NE(after[row.written], kPrevious);
    after.erase(row.written);
    auto untouched = before;
    untouched.erase(row.written);
    EXPECT_EQ(after, untouched);
    EXPECT_EQ(run.out.rfind("Total iteration: ", 0), 0u) << run.out;
    if (row.sameAs != nullptr) {
        ScratchDirectory other;
        row.prepare(other);
        EXPECT_EQ(run.out, runVorlanix(words(row.sameAs), other.path()).out);
    }
    if (row.check != nullptr) row.check(run, directory);
}

INSTANTIATE_TEST_SUITE_P(Rows, BadInput, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<BadInputRow>& info) {
                             return std::string(info.param.name);
                         });


TEST(BadInputDetail, ControlCharactersInANameStayOnOneLine) {
    ScratchDirectory directory;
    const ProgramRun run =
        runVorlanix({"2", "H", "init", "RSSEARCH", "two\nlines\033[2J.txt"}, directory.path());
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.err,
              "Vorlanix: cannot read 'two\\x0alines\\x1b[2J.txt': No such file or directory\n");
}

TEST(BadInputDetail, LongNamesAreCutAndEscaped) {
    ScratchDirectory directory;
    const std::string name = std::string(200, 'a') + "\xff" + std::string(200, 'b');
    const ProgramRun run = runVorlanix({"2", "H", "init", "RSSEARCH", name}, directory.path());
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.err, "Vorlanix: cannot read '" + std::string(80, 'a') + "[... 241 characters ...]" +
                           std::string(80, 'b') + "': File name too long\n");
}

// The report is what a caller reads; a report that did not arrive is an
// error, though the file is written (and stays).
TEST(BadInputDetail, AReportThatCannotBeWrittenIsAnError) {
    struct Row {
        const char* name;
        void (*inChild)();
        const char* message;
    };
    const Row rows[] = {
        {"full", [] { dup2(open("/dev/full", O_WRONLY), 1); },
         "Vorlanix: cannot write standard output: No space left on device\n"},
        {"closed", [] { close(1); }, "Vorlanix: cannot write standard output: Bad file descriptor\n"},
    };
    for (const Row& row : rows) {
        ScratchDirectory directory;
        const ProgramRun run =
            runVorlanix({"12", "H", "prr", "RSSEARCH", "R", "out.txt"}, directory.path(), row.inChild);
        EXPECT_EQ(run.exitStatus, 2) << row.name;
        EXPECT_EQ(run.err, row.message) << row.name;
        EXPECT_EQ(numbersIn(readFile(directory / "out.txt")).size(), 24u) << row.name;
    }
}

// What the system refuses underneath (threads that do not fit in the
// address-space limit; with active waiting asked for, the thread rule takes
// OpenMP's limit of 8 for this work) is an error, status 2, never the status
// 1 of a normal end.
TEST(BadInputDetail, AFailureOfTheSystemEndsWithStatusTwo) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer cannot run within an address-space limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer cannot run within an address-space limit";
#endif
#endif
    ScratchDirectory directory;
    const ProgramRun run =
        runVorlanix({"2000", "H", "init", "RSSEARCH", "P", "out.txt"}, directory.path(), [] {
            setenv("OMP_NUM_THREADS", "8", 1);
            setenv("OMP_WAIT_POLICY", "active", 1);
            const rlimit addressSpace{30000 * 1024, 30000 * 1024};
            setrlimit(RLIMIT_AS, &addressSpace);
        });
    EXPECT_EQ(run.signal, 0);
    if (run.exitStatus == 1) {
        // The threads fitted after all: then it is a normal end, with its report.
        EXPECT_EQ(run.out.rfind("Total iteration: ", 0), 0u) << run.err;
        GTEST_SKIP() << "the threads fitted in the address space here";
    }
    EXPECT_EQ(run.exitStatus, 2) << run.err;
    const std::size_t lastLine = run.err.rfind('\n', run.err.size() - 2);
    const std::string last = run.err.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
    EXPECT_EQ(last.rfind("Vorlanix: ended early by ", 0), 0u) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(directory.files(), std::vector<std::string>{});
}

// /dev/stdout names the open standard output (here a file): the points go
// there, followed by the report, and no file takes its place.
TEST(BadInputDetail, StandardOutputAsTheOutputFile) {
    ScratchDirectory directory;
    const ProgramRun run = runVorlanix({"12", "H", "init", "RSSEARCH", "R", "/dev/stdout"}, directory.path());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "");
    const std::size_t report = run.out.find("Total iteration: ");
    ASSERT_NE(report, std::string::npos) << run.out;
    EXPECT_EQ(numbersIn(run.out.substr(0, report)).size(), 24u) << run.out;
    EXPECT_EQ(directory.files(), std::vector<std::string>{});
}
