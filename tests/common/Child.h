// Children (processes; threads on Windows) for tests of what is shared between processes.
#ifndef TAVRIN_TESTS_CHILD_H
#define TAVRIN_TESTS_CHILD_H

#include <string>

namespace testproc {

// A child's exit code when what it needed (a mount namespace, say) isn't there.
constexpr int kCantSetUp = 77;

}  // namespace testproc

#if defined(_WIN32)

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace testproc {

// Windows has no fork: the "child" is a second thread. What these tests
// share is a kernel object that a thread owns, so a thread that opens it by
// its name meets it as another process would, and abandons it by ending.
// Body(say) returns the exit code and may say(char) to the test; Watch(heard)
// runs meanwhile, heard(ms) giving the next byte said within ms, or 0.
template <typename Body, typename Watch>
int Alongside(Body body, Watch watch) {
    std::mutex lock;
    std::condition_variable spoken;
    std::string said;
    int code = 0;
    std::thread child([&] {
        code = body([&](char c) {
            const std::lock_guard<std::mutex> hold(lock);
            said += c;
            spoken.notify_all();
        });
    });
    size_t taken = 0;
    watch([&](int ms) {
        std::unique_lock<std::mutex> hold(lock);
        if (!spoken.wait_for(hold, std::chrono::milliseconds(ms), [&] { return said.size() > taken; })) return '\0';
        return said[taken++];
    });
    child.join();
    return code;
}

// A thread can only end by returning: ending now is all "dying" means here.
constexpr int kDied = -9;
inline int Die() { return kDied; }

inline bool MountFullSharedMemory() { return false; }

template <typename Body>
int InChild(Body body) {
    return Alongside([&](auto) { return body(); }, [](auto) {});
}

}  // namespace testproc

#else

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testproc {

// Runs body in a forked child: its exit code, or minus the signal that ended it.
template <typename Body>
int InChild(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Body(say) runs in a forked child and returns its exit code; it may
// say(char) to the test. Watch(heard) runs meanwhile, heard(ms) giving the
// next byte said within ms, or 0. The child's exit code, or minus its signal.
template <typename Body, typename Watch>
int Alongside(Body body, Watch watch) {
    int fds[2];
    if (::pipe(fds) != 0) return -1000;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::_exit(body([&](char c) {
            if (::write(fds[1], &c, 1) != 1) ::_exit(126);
        }));
    }
    ::close(fds[1]);
    watch([&](int ms) {
        pollfd waiting{fds[0], POLLIN, 0};
        char c = 0;
        return ::poll(&waiting, 1, ms) == 1 && ::read(fds[0], &c, 1) == 1 ? c : '\0';
    });
    ::close(fds[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Ends this child at once, without any clean-up.
constexpr int kDied = -SIGKILL;
inline int Die() { return ::raise(SIGKILL); }

inline bool WriteText(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

// For a forked child only: a mount namespace of its own whose /dev/shm is a
// tmpfs of one page that is already full. Without the privilege for it, a
// user namespace that maps our own ids gives it. False when neither works.
inline bool MountFullSharedMemory() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWNS) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        WriteText("/proc/self/setgroups", "deny");
        if (!WriteText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !WriteText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return false;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tavrin-test", "/dev/shm", "tmpfs", 0, "size=4k") != 0)
        return false;
    const int fd = ::open("/dev/shm/filler", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    char page[4096] = {};
    while (::write(fd, page, sizeof page) > 0) {
    }
    ::close(fd);
    return true;
}

}  // namespace testproc

#endif

#endif
