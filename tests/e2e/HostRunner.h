// Running the reference host as a child process, for the end-to-end tests:
// tavrin-host runs on packets composed by the test-side writer, as a user
// would run it, and the test reads its exit status and its two outputs.
#ifndef TAVRIN_TESTS_E2E_HOST_RUNNER_H
#define TAVRIN_TESTS_E2E_HOST_RUNNER_H

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/PacketWriter.h"
#include "common/TempFolder.h"
#include "e2e/HostProcess.h"

namespace hostrun {

using testfs::kSep;
using testpkt::Packet;
using testpkt::Record;

// The host's paths are UTF-8; std::filesystem would take a narrow name in
// the ANSI code page on Windows.
inline std::filesystem::path Native(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(Native(path), std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(Native(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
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
        std::filesystem::create_directories(Native(At(name)));
        return At(name);
    }

    // Runs tavrin-host with args; stdin is empty, stdout and stderr are kept.
    // during, when given, is called with the child's id while it runs.
    Result Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
               const std::string& program = TAVRIN_HOST_PATH,
               const std::function<void(ProcessId)>& during = nullptr) {
        return RunProgram(program, args, env, during);
    }

    Result RunOnTerminal(const std::vector<std::string>& args) { return hostrun::RunOnTerminal(TAVRIN_HOST_PATH, args); }

    testfs::TempFolder tmp_;
};

}  // namespace hostrun

#endif
