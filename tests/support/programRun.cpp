/*
 * Runs programs as child processes for the tests, gathers what they printed and how they ended,
 * and watches them through /proc while they go on. startProgram forks and sends the child's output
 * to .stdout and .stderr in the run's directory; waitForProgram reaps the child, reads both files
 * and deletes them, so a started run is waited for once. The run functions join these two halves,
 * and waitAtMost puts a time limit before the second. The terminal variant does its own fork,
 * because it must read while the program runs.
 */
#include "tests/support/programRun.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

StartedRun startVorlanix(const std::vector<std::string>& arguments,
                         const std::filesystem::path& directory, const ChildSetup& inChild) {
    return startProgram(VORLANIX_EXECUTABLE, arguments, directory, inChild);
}

ProgramRun waitForVorlanix(const StartedRun& started) { return waitForProgram(started); }

// The child changes directory before it opens the output files and calls execv, so a relative
// directory or executable would be looked up from inside the new directory; give absolute paths.
StartedRun startProgram(const std::string& executable, const std::vector<std::string>& arguments,
                        const std::filesystem::path& directory, const ChildSetup& inChild) {
    const std::filesystem::path outFile = directory / ".stdout";
    const std::filesystem::path errFile = directory / ".stderr";
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // _exit rather than exit: the child is a copy of the test process and must not run its
        // exit handlers or flush its buffered output a second time.
        if (chdir(directory.c_str()) != 0) _exit(127);
        if (!freopen(outFile.c_str(), "w", stdout) || !freopen(errFile.c_str(), "w", stderr))
            _exit(127);
        if (inChild) inChild();
        // execv takes pointers to writable characters and a null at the end, hence the copies,
        // which must outlive the call.
        std::vector<char*> argv;
        std::string program = executable;
        argv.push_back(program.data());
        std::vector<std::string> copies = arguments;
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv failed. The parent gets no error from startProgram; the failure
        // shows later as exit status 127.
        _exit(127);
    }
    return {child, directory};
}

ProgramRun waitForProgram(const StartedRun& started) {
    const std::filesystem::path outFile = started.directory / ".stdout";
    const std::filesystem::path errFile = started.directory / ".stderr";
    int status = 0;
    waitpid(started.pid, &status, 0);
    ProgramRun run;
    // Only one of the two applies: a killed program keeps exitStatus -1, one that exited keeps
    // signal 0.
    if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.out = readFile(outFile);
    run.err = readFile(errFile);
    // Removed so that ScratchDirectory::files() lists only what the program itself left; it would
    // list dot files too.
    std::filesystem::remove(outFile);
    std::filesystem::remove(errFile);
    return run;
}

ProgramRun runVorlanix(const std::vector<std::string>& arguments,
                       const std::filesystem::path& directory, const ChildSetup& inChild) {
    return waitForProgram(startVorlanix(arguments, directory, inChild));
}

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::filesystem::path& directory, const ChildSetup& inChild) {
    return waitForProgram(startProgram(program, arguments, directory, inChild));
}

ScratchDirectory::ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorlanix-test-XXXXXX").string();
    // mkdtemp writes the name it chose over the six X, so pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    // A test may have taken permissions away from the directory, which would stop the removal, so
    // the owner's are put back first. Errors go to this code because a destructor must not throw.
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDirectory::files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string readFile(const std::filesystem::path& file) {
    // A file that cannot be opened reads as an empty string, not as an error.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

void writeFile(const std::filesystem::path& file, const std::string& contents) {
    std::ofstream(file, std::ios::binary) << contents;
}

std::vector<double> numbersIn(const std::string& text) {
    std::istringstream in(text);
    std::vector<double> numbers;
    // A word that is no number still takes a place, as 0: "3 x 4.5" gives 3, 0, 4.5.
    for (std::string word; in >> word;) numbers.push_back(std::strtod(word.c_str(), nullptr));
    return numbers;
}

std::string objectLine(double energy) {
    char line[80];
    // The number is padded to 50 characters, so the line has 9 + 50 + 1 = 60 and fits the buffer.
    std::snprintf(line, sizeof line, " Object: %50.30lg\n", energy);
    return line;
}

std::string initReport(double energy) {
    return "Total iteration: 0   f evaluation: 0   g evaluation: 0\n" + objectLine(energy);
}

TerminalRun runWithErrorsOnATerminal(const std::string& program,
                                     const std::vector<std::string>& arguments,
                                     const std::filesystem::path& directory) {
    int terminal = -1, side = -1;
    if (openpty(&terminal, &side, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        close(terminal);
        if (chdir(directory.c_str()) != 0) _exit(127);
        const int out = open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, 1) < 0 || dup2(side, 2) < 0) _exit(127);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // While this process held its own copy of the program's end open, the read below would never
    // fail and the loop would not finish.
    close(side);
    TerminalRun run;
    char buffer[4096];
    // The read fails (EIO) once the program and every copy of its end are gone.
    for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) run.shown.append(buffer, got);
    close(terminal);
    // Waiting comes after the reading: a program that filled the terminal's buffer with nobody
    // reading would block and never end.
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    return run;
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> result;
    std::istringstream in(line);
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}

std::string reported(const std::string& report, const std::string& name) {
    std::smatch match;
    // The name must start a line, so "energy" does not match "best energy: 5". It goes into the
    // pattern unescaped, and the first matching line counts.
    if (!std::regex_search(report, match, std::regex("(^|\n)" + name + ": ([^\n]*)"))) return "";
    return match[2];
}

bool blockedInOpen(int pid) {
    std::FILE* in = std::fopen(("/proc/" + std::to_string(pid) + "/syscall").c_str(), "r");
    if (in == nullptr) return false;
    long call = -1;
    // The entry starts with the number of the system call the process is blocked in, or with the
    // word "running", which fails the scan and gives false.
    const bool read = std::fscanf(in, "%ld", &call) == 1;
    std::fclose(in);
    return read && (call == SYS_openat || call == SYS_open);
}

bool catchesSignal(int pid, int signal) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

bool waitUntilCaught(const std::vector<int>& pids, int signal, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto allCatch = [&] {
        return std::all_of(pids.begin(), pids.end(), [&](int pid) { return catchesSignal(pid, signal); });
    };
    // A process that ended before catching the signal is not noticed early; the loop then runs to
    // the limit and returns false.
    while (!allCatch()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

double processorSeconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The last parenthesis, since the command's name may itself hold spaces and parentheses.
    const std::size_t nameEnd = text.rfind(')');
    if (nameEnd == std::string::npos) return INFINITY;
    // Fields after the command's name in parentheses: utime and stime are
    // the 12th and 13th.
    std::istringstream fields(text.substr(nameEnd + 2));
    std::string field;
    double ticks = 0;
    for (int k = 1; k <= 13 && fields >> field; ++k)
        if (k >= 12) ticks += std::stod(field);
    // The kernel counts in clock ticks: at 100 a second, a utime of 150 and a stime of 50 give 2
    // seconds.
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void waitForProcessorTime(int pid, double seconds) {
    while (processorSeconds(pid) < seconds) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::string howItEnded(const ProgramRun& run) {
    const std::string end = run.signal != 0 ? "ended by signal " + std::to_string(run.signal)
                                            : "exit status " + std::to_string(run.exitStatus);
    return end + "; standard error: " + run.err;
}

namespace {
bool hasEnded(int pid) {
    siginfo_t info{};
    // WNOWAIT leaves the ended child to be reaped by waitForProgram. With WNOHANG the call also
    // succeeds when nothing has ended, and si_pid then stays 0.
    return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}
}  // namespace

ProgramRun waitAtMost(const StartedRun& started, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!hasEnded(started.pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Asked again, so that a program that ended just at the deadline is neither killed nor
    // reported.
    if (!hasEnded(started.pid)) {
        kill(started.pid, SIGKILL);
        ADD_FAILURE() << "still running after " << limit.count() << " s";
    }
    // A killed run is reaped here too, and comes back with signal 9, exitStatus -1 and the output
    // it had written.
    return waitForProgram(started);
}

std::string sha256Of(const std::filesystem::path& file) {
    const std::string command = "sha256sum '" + file.string() + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    // Room for 64 hexadecimal digits and the closing null; the scan stops at the blank before the
    // file's name.
    char digest[65] = {};
    const bool read = std::fscanf(pipe, "%64s", digest) == 1;
    pclose(pipe);
    return read ? digest : "";
}
