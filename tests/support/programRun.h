#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// One run of the built program in a directory of its own, with what it
// printed and how it ended.
struct ProgramRun {
    int exitStatus = -1;  // -1 when it did not exit normally
    int signal = 0;       // the signal that ended it, if any
    std::string out;
    std::string err;
};

// inChild, if given, runs in the child just before the program starts, after
// standard output and error went to their files: to set a resource limit,
// to close or redirect a descriptor.
using ChildSetup = std::function<void()>;
ProgramRun runVorlanix(const std::vector<std::string>& arguments,
                       const std::filesystem::path& directory, const ChildSetup& inChild = {});

// The same in two halves, for a test that acts on the running program (sends
// it a signal): start it, then wait for its end.
struct StartedRun {
    int pid;
    std::filesystem::path directory;
};
StartedRun startVorlanix(const std::vector<std::string>& arguments,
                         const std::filesystem::path& directory, const ChildSetup& inChild = {});
ProgramRun waitForVorlanix(const StartedRun& started);

// The same for any program, by its path.
StartedRun startProgram(const std::string& program, const std::vector<std::string>& arguments,
                        const std::filesystem::path& directory, const ChildSetup& inChild = {});
ProgramRun waitForProgram(const StartedRun& started);
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::filesystem::path& directory, const ChildSetup& inChild = {});

// Whether the process is inside an open() (of a FIFO that nobody reads),
// from its /proc entry; false where that cannot be read.
bool blockedInOpen(int pid);
// Whether the process catches the signal (its handler is in place), from
// the SigCgt mask of its /proc entry; false where that cannot be read.
bool catchesSignal(int pid, int signal);
// Waits until every one of the processes catches the signal, at most the
// time given; whether they all do. A signal sent before would end a program
// by its default action, however long the test had waited for it to start.
bool waitUntilCaught(const std::vector<int>& pids, int signal,
                     std::chrono::seconds limit = std::chrono::seconds(60));
// The processor seconds a process has had, from /proc; infinite once it has
// gone. Unlike the wall time, a measure of its progress on a busy machine.
double processorSeconds(int pid);
// Waits until the process has had that much processor time, or has gone.
void waitForProcessorTime(int pid, double seconds);
// How a run ended and what it said on standard error, for a failure message.
std::string howItEnded(const ProgramRun& run);

// The run's end within the time, or SIGKILL and a test failure.
ProgramRun waitAtMost(const StartedRun& started, std::chrono::seconds limit);

// The program with its standard error on a terminal (a pseudo-terminal
// whose other end the test reads) and its standard output in the file
// .stdout of the directory: what a person at a terminal sees of a run.
struct TerminalRun {
    std::string shown;    // all that reached the terminal
    int exitStatus = -1;  // -1 when it did not exit normally
};
TerminalRun runWithErrorsOnATerminal(const std::string& program,
                                     const std::vector<std::string>& arguments,
                                     const std::filesystem::path& directory);

// A fresh empty directory under the system's temporary directory, removed
// with its contents when the object goes.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // The names of the files in it, sorted.
    std::vector<std::string> files() const;

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& contents);
// The file's SHA-256 in hexadecimal, by sha256sum, as the golden tables hold it.
std::string sha256Of(const std::filesystem::path& file);

// The numbers of a text such as a configuration file, in order.
std::vector<double> numbersIn(const std::string& text);

// The program's energy line, and the whole report of an "init" run, which
// counts nothing and only evaluates the energy of its start.
std::string objectLine(double energy);
std::string initReport(double energy);

// The words of a line, split at white space (no quoting), as the tests write
// their command lines.
std::vector<std::string> words(const std::string& line);
// The value of the "name: value" line of a report, or "" when it has none.
std::string reported(const std::string& report, const std::string& name);
