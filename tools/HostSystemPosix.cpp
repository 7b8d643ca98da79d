#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tools/HostSystem.h"

namespace host {

std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

std::string MakeTempFolder(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (tmp && *tmp) ? tmp : "/tmp";
    pattern += "/" + prefix + "-XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

void RemoveTree(const std::string& path) {
    nftw(path.c_str(), [](const char* p, const struct stat*, int, FTW*) { return std::remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

struct Replacement::State {
    std::string target;
    std::string path;
    int fd = -1;
    bool renamed = false;

    bool StillOurs() const {
        struct stat ours {}, named {};
        return fstat(fd, &ours) == 0 && lstat(path.c_str(), &named) == 0 && ours.st_dev == named.st_dev &&
               ours.st_ino == named.st_ino;
    }
};

Replacement::Replacement(const std::string& target) : m_state(std::make_unique<State>()) {
    m_state->target = target;
    struct stat existing {};
    const bool replaceable = lstat(target.c_str(), &existing) != 0 ||
                             (S_ISREG(existing.st_mode) && access(target.c_str(), W_OK) == 0);
    if (!replaceable) return;
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    for (int attempt = 0; attempt < 100 && m_state->fd < 0; ++attempt) {
        m_state->path = folder + ".tavrin-host-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        m_state->fd = open(m_state->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (m_state->fd < 0 && errno != EEXIST) break;
    }
}

Replacement::~Replacement() {
    if (m_state->fd < 0) return;
    if (!m_state->renamed && m_state->StillOurs()) unlink(m_state->path.c_str());
    close(m_state->fd);
}

bool Replacement::Made() const { return m_state->fd >= 0; }

const std::string& Replacement::Path() const { return m_state->path; }

bool Replacement::Commit() {
    m_state->renamed = m_state->StillOurs() && rename(m_state->path.c_str(), m_state->target.c_str()) == 0;
    return m_state->renamed;
}

namespace {
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
}

struct HeldStops::State {
    sigset_t held;
    sigset_t previous;
};

// A signal the program was started blocking stays blocked, and so isn't ours.
HeldStops::HeldStops() : m_state(std::make_unique<State>()) {
    sigemptyset(&m_state->held);
    sigprocmask(SIG_SETMASK, nullptr, &m_state->previous);
    for (int s : kStopSignals) {
        struct sigaction action {};
        if (sigaction(s, nullptr, &action) == 0 && action.sa_handler != SIG_IGN &&
            !sigismember(&m_state->previous, s))
            sigaddset(&m_state->held, s);
    }
    sigprocmask(SIG_BLOCK, &m_state->held, nullptr);
}

HeldStops::~HeldStops() { sigprocmask(SIG_SETMASK, &m_state->previous, nullptr); }

bool HeldStops::Arrived() const {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    for (int s : kStopSignals)
        if (sigismember(&m_state->held, s) && sigismember(&pending, s)) return true;
    return false;
}

}  // namespace host
