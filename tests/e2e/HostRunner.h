// Running the reference host as a child process, for the end-to-end tests:
// tavrin-host runs on packets composed by the test-side writer, as a user
// would run it, and the test reads its exit status and its two outputs.
#ifndef TAVRIN_TESTS_E2E_HOST_RUNNER_H
#define TAVRIN_TESTS_E2E_HOST_RUNNER_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/PacketWriter.h"
#include "common/TempFolder.h"

extern char** environ;

namespace hostrun {

using testpkt::Packet;
using testpkt::ReadFile;
using testpkt::Record;
using testpkt::WriteFile;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Exit status, or 128 + signal, as a shell reports it.
inline int StatusOf(int wait) {
    if (WIFEXITED(wait)) return WEXITSTATUS(wait);
    return WIFSIGNALED(wait) ? 128 + WTERMSIG(wait) : -1;
}

// The parent's environment with NAME=VALUE entries put in or replaced.
inline std::vector<std::string> Environment(const std::vector<std::string>& changes) {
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

inline std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

inline std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == separator) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// What `unpack` printed.
struct Unpacked {
    std::string folder, config, version;
    std::vector<std::array<std::string, 3>> files;  // FileID, size, path
};

inline Unpacked ParseUnpack(const std::string& out) {
    Unpacked u;
    std::vector<std::string> lines = Split(out, '\n');
    EXPECT_TRUE(!lines.empty() && lines.back().empty()) << "output must end with a line end:\n" << out;
    if (!lines.empty()) lines.pop_back();
    for (const std::string& line : lines) {
        const std::vector<std::string> f = Split(line, '\t');
        if (f[0] == "folder" && f.size() == 2) u.folder = f[1];
        else if (f[0] == "config" && f.size() == 2) u.config = f[1];
        else if (f[0] == "version" && f.size() == 2) u.version = f[1];
        else if (f[0] == "file" && f.size() == 4) u.files.push_back({f[1], f[2], f[3]});
        else ADD_FAILURE() << "unexpected line: " << line;
    }
    return u;
}

inline std::string Pattern(size_t size, unsigned seed) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = char((i * 31 + seed) % 251);
    return data;
}

class HostRunner : public ::testing::Test {
protected:
    std::string At(const std::string& name) const { return tmp_ / name; }

    std::string WritePacket(const std::string& name, const Packet& p) {
        WriteFile(At(name), p.Bytes());
        return At(name);
    }

    std::string MakeFolder(const std::string& name) {
        std::filesystem::create_directories(At(name));
        return At(name);
    }

    // Runs tavrin-host with args; stdin is empty, stdout and stderr are kept.
    // during, when given, is called with the child's pid while it runs.
    Result Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
               const std::string& program = TAVRIN_HOST_PATH,
               const std::function<void(pid_t)>& during = nullptr) {
        const std::string out = At(".stdout"), err = At(".stderr");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        Result r;
        pid_t pid = 0;
        r.status = Spawn(program, args, env, &actions, during ? &pid : nullptr);
        posix_spawn_file_actions_destroy(&actions);
        if (during && pid > 0) {
            during(pid);
            r.status = Wait(pid);
        }
        r.out = ReadFile(out);
        r.err = ReadFile(err);
        std::filesystem::remove(out);
        std::filesystem::remove(err);
        return r;
    }

    // The same with standard error on a terminal; err is what the terminal got.
    Result RunOnTerminal(const std::vector<std::string>& args) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        EXPECT_EQ(grantpt(master), 0);
        EXPECT_EQ(unlockpt(master), 0);
        const std::string terminal = ptsname(master);
        const std::string out = At(".stdout");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
        Result r;
        pid_t pid = 0;
        r.status = Spawn(TAVRIN_HOST_PATH, args, {}, &actions, &pid);
        posix_spawn_file_actions_destroy(&actions);
        // Read while it runs, so that a full terminal buffer can't stall it.
        int wait = 0;
        bool done = false;
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buffer[4096];
                const ssize_t n = read(master, buffer, sizeof buffer);
                if (n > 0) {
                    r.err.append(buffer, size_t(n));
                    continue;
                }
                if (done) break;  // EIO: the terminal's last user has gone
            } else if (done) {
                break;
            }
            if (!done && waitpid(pid, &wait, WNOHANG) == pid) done = true;
        }
        close(master);
        r.status = StatusOf(wait);
        r.out = ReadFile(out);
        return r;
    }

    testfs::TempFolder tmp_;

private:
    // Waits for the child unless pidOut asks to do that oneself.
    static int Spawn(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, posix_spawn_file_actions_t* actions,
                     pid_t* pidOut = nullptr) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> envp = Environment(env);
        std::vector<char*> a = Pointers(argv), e = Pointers(envp);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, program.c_str(), actions, nullptr, a.data(), e.data());
        EXPECT_EQ(rc, 0) << std::strerror(rc);
        if (rc != 0) return -1;
        if (pidOut) {
            *pidOut = pid;
            return 0;
        }
        return Wait(pid);
    }

    static int Wait(pid_t pid) {
        int wait = 0;
        while (waitpid(pid, &wait, 0) < 0 && errno == EINTR) {
        }
        return StatusOf(wait);
    }
};

}  // namespace hostrun

#endif
