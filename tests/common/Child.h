// Child processes for tests of what is shared between processes.
#ifndef TAVRIN_TESTS_CHILD_H
#define TAVRIN_TESTS_CHILD_H

#include <string>

namespace testproc {

// A child's exit code when what it needed (a mount namespace, say) isn't there.
constexpr int kCantSetUp = 77;

}  // namespace testproc

#if defined(_WIN32)

namespace testproc {

// Windows has no fork and no /dev/shm: no child that needs them can be set up.
template <typename Body>
int InChild(Body) {
    return kCantSetUp;
}

inline bool MountFullSharedMemory() { return false; }

}  // namespace testproc

#else

#include <fcntl.h>
#include <sched.h>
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
