#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "e2e/HostProcess.h"

extern char** environ;

namespace hostrun {

const bool kArgumentsAreBytes = true;
const bool kStopSignals = true;
const bool kTerminal = true;
const bool kFileSizeLimit = true;
const char kLibraryName[] = "libtavrin.so";
const std::vector<std::string> kNoLoaderPath = {"LD_LIBRARY_PATH="};

namespace {

int StatusOf(int wait) {
    if (WIFEXITED(wait)) return WEXITSTATUS(wait);
    return WIFSIGNALED(wait) ? 128 + WTERMSIG(wait) : -1;
}

std::vector<std::string> Environment(const std::vector<std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& c : changes)
            replaced = replaced || entry.compare(0, c.find('=') + 1, c, 0, c.find('=') + 1) == 0;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), changes.begin(), changes.end());
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Everything until the writer's end closes; reads on a thread of its own, so
// that neither output can fill up and stall the child.
class Drain {
public:
    explicit Drain(int fd)
        : m_thread([this, fd] {
              char buffer[4096];
              ssize_t n;
              while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
                  if (n > 0) m_text.append(buffer, size_t(n));
              close(fd);
          }) {}
    std::string Take() {
        m_thread.join();
        return std::move(m_text);
    }

private:
    std::string m_text;
    std::thread m_thread;
};

struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0) << std::strerror(errno);
        read = fds[0];
        write = fds[1];
    }
};

pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
            posix_spawn_file_actions_t* actions) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = Environment(env);
    std::vector<char*> a = Pointers(argv), e = Pointers(envp);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), actions, nullptr, a.data(), e.data());
    EXPECT_EQ(rc, 0) << std::strerror(rc);
    return rc == 0 ? pid : -1;
}

int Wait(pid_t pid) {
    if (pid <= 0) return -1;
    int wait = 0;
    while (waitpid(pid, &wait, 0) < 0 && errno == EINTR) {
    }
    return StatusOf(wait);
}

}  // namespace

Result RunProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env, const std::function<void(ProcessId)>& during) {
    Pipe out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    posix_spawn_file_actions_adddup2(&actions, err.write, 2);
    const pid_t pid = Spawn(program, args, env, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(out.write);
    close(err.write);
    Drain outText(out.read), errText(err.read);
    if (during && pid > 0) during(pid);
    Result r;
    r.out = outText.Take();
    r.err = errText.Take();
    r.status = Wait(pid);
    return r;
}

Result RunOnTerminal(const std::string& program, const std::vector<std::string>& args) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    Pipe out;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    posix_spawn_file_actions_addopen(&actions, 2, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
    const pid_t pid = Spawn(program, args, {}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(out.write);
    Drain outText(out.read);
    Result r;
    // The terminal is read until its last user has gone (EIO) after the child ended.
    int wait = 0;
    bool done = pid <= 0;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) {
                r.err.append(buffer, size_t(n));
                continue;
            }
            if (done) break;
        } else if (done) {
            break;
        }
        if (!done && waitpid(pid, &wait, WNOHANG) == pid) done = true;
    }
    close(master);
    r.status = StatusOf(wait);
    r.out = outText.Take();
    return r;
}

void SendSignal(ProcessId child, int signal) { kill(pid_t(child), signal); }

// SIGXFSZ is ignored while the limit holds, and the child inherits that.
struct FileSizeLimit::Saved {
    rlimit limit{};
    sighandler_t action = SIG_DFL;
};

FileSizeLimit::FileSizeLimit(unsigned long long limit) : m_saved(std::make_unique<Saved>()) {
    getrlimit(RLIMIT_FSIZE, &m_saved->limit);
    m_saved->action = signal(SIGXFSZ, SIG_IGN);
    const rlimit lowered{rlim_t(limit), m_saved->limit.rlim_max};
    setrlimit(RLIMIT_FSIZE, &lowered);
}

FileSizeLimit::~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_saved->limit);
    signal(SIGXFSZ, m_saved->action);
}

}  // namespace hostrun
