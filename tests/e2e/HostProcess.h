// Running a program of the build as a child process, for the end-to-end
// tests. process/HostProcessPosix.cpp and process/HostProcessWin32.cpp are
// its two forms; the build picks one.
#ifndef TAVRIN_TESTS_E2E_HOST_PROCESS_H
#define TAVRIN_TESTS_E2E_HOST_PROCESS_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hostrun {

struct Result {
    int status = -1;  // exit status, or 128 + signal, as a shell reports it
    std::string out;
    std::string err;
};

using ProcessId = long;

// Runs program with args (UTF-8); env holds NAME=VALUE entries put into the
// parent's environment or replacing its own. Standard input is empty; both
// outputs are read whole, lines ending in "\n". during, when given, is
// called with the child's id while it runs.
Result RunProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env, const std::function<void(ProcessId)>& during);

// The same with standard error on a terminal; err is what the terminal got.
// Only where kTerminal says there is one.
Result RunOnTerminal(const std::string& program, const std::vector<std::string>& args);

// Sends the child the signal (SIGINT, SIGTERM); only where kStopSignals.
void SendSignal(ProcessId child, int signal);

// While one lives, no file a child started then writes may grow past limit
// bytes, as on a full disk: the write fails and the child isn't killed for
// it. Only where kFileSizeLimit.
class FileSizeLimit {
public:
    explicit FileSizeLimit(unsigned long long limit);
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit();

private:
    struct Saved;
    std::unique_ptr<Saved> m_saved;
};

// What this platform lets a test do. A Windows command line is UTF-16
// text, so no argument can be bytes that aren't UTF-8; wine can't send
// Ctrl+C to a child or give it a console the test reads; Windows has no
// per-process limit on a file's size.
extern const bool kArgumentsAreBytes;
extern const bool kStopSignals;
extern const bool kTerminal;
extern const bool kFileSizeLimit;

// The library the host loads when not told which, and the environment
// changes that leave the loader no folder of its own to find it in.
extern const char kLibraryName[];
extern const std::vector<std::string> kNoLoaderPath;

}  // namespace hostrun

#endif
