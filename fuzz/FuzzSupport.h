// What the three fuzz targets share: checking host objects, a private sandbox
// folder, the checks made after every input and the clean-up between inputs.
#ifndef TAVRIN_FUZZ_SUPPORT_H
#define TAVRIN_FUZZ_SUPPORT_H

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <string>
#include <system_error>

#include "common/QuietHost.h"
#include "engine/ErrorText.h"
#include "engine/TavrinImp.h"
#include "platform/Platform.h"
#include "tavrin/Tavrin.h"

namespace fuzzing {

namespace fs = std::filesystem;

// A finding: say what broke and abort, so that libFuzzer keeps the input.
[[noreturn]] inline void Fail(const std::string& what) {
    std::fprintf(stderr, "tavrin fuzz check failed: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}
inline void Check(bool ok, const std::string& what) {
    if (!ok) Fail(what);
}

// CRC-16/ARC by table, kept out of the coverage feedback: the mending and
// checking of CRCs is the target's own work, not the library's.
__attribute__((no_sanitize("coverage"))) inline uint16_t Crc(const void* data, size_t n, uint16_t crc = 0) {
    static const auto table = [] {
        std::array<uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            uint16_t c = uint16_t(i);
            for (int b = 0; b < 8; ++b) c = (c & 1) ? uint16_t((c >> 1) ^ 0xA001) : uint16_t(c >> 1);
            t[i] = c;
        }
        return t;
    }();
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) crc = uint16_t((crc >> 8) ^ table[(crc ^ p[i]) & 0xFF]);
    return crc;
}
inline uint16_t Crc(const std::string& s) { return Crc(s.data(), s.size()); }

// The quiet host objects, with the checks every input must pass.
class Log final : public quiet::Log {
public:
    int LogA(int, const char* text, const char*) override {
        Check(text != nullptr, "LogA with a NULL text");
        return 1;
    }
    int LogW(int, const TvChar* text, const char*) override {
        Check(text != nullptr, "LogW with a NULL text");
        return 1;
    }
};

class Progress final : public quiet::Progress {
public:
    int Notify(int kind, int) override {
        if (kind == PROGRESS_BEGIN) ++begins;
        if (kind == PROGRESS_END) ++ends;
        Check(kind >= PROGRESS_BEGIN && kind <= PROGRESS_END, "unknown progress kind");
        return 1;
    }
    int begins = 0;
    int ends = 0;
};

struct Host {
    Log log;
    quiet::Settings settings;
    Progress progress;
    CreationRecord record{nullptr, &settings, &log, &progress};
};

inline std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
inline std::string Narrow(const std::u16string& s) {
    std::string out;
    plat::Utf16ToNarrow(s, out);
    return out;
}

// Sandboxes of processes that are gone: libFuzzer ends without running exit
// handlers, so each new process (and fuzz/run) removes what dead ones left.
inline void RemoveStaleSandboxes(const fs::path& tmp) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tmp, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("tavrin-fuzz-", 0) != 0) continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + 12, &end, 10);
        if (pid <= 0 || *end != '-') continue;  // not a name this code gave
        if (kill(pid_t(pid), 0) != 0 && errno == ESRCH) fs::remove_all(e.path(), ec);
    }
}

// A fresh folder of this process, made once; the temp folder points into it,
// so that extraction folders of the temp form land there too.
inline const fs::path& Sandbox() {
    static const fs::path root = [] {
        const char* tmp = std::getenv("TMPDIR");
        const std::string parent = tmp && *tmp ? tmp : "/tmp";
        RemoveStaleSandboxes(parent);
        std::string pattern = parent + "/tavrin-fuzz-" + std::to_string(getpid()) + "-XXXXXX";
        if (!mkdtemp(pattern.data())) Fail("mkdtemp");
        const fs::path p = fs::canonical(pattern);
        fs::create_directories(p / "tmp");
        setenv("TMPDIR", (p / "tmp").c_str(), 1);
        return p;
    }();
    return root;
}

inline std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
    return names;
}

// A folder holds nothing but extraction folders, each holding nothing but
// regular files: no sub-folder, no link, nothing that escaped its folder.
inline void CheckOnlyExtractionFolders(const fs::path& folder) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        Check(name.rfind("_DLFiles_", 0) == 0, "unexpected entry " + e.path().string());
        Check(fs::is_directory(fs::symlink_status(e.path())), "extraction entry not a folder: " + name);
        for (const auto& f : fs::directory_iterator(e.path(), ec))
            Check(fs::is_regular_file(fs::symlink_status(f.path())),
                  "not a regular file in an extraction folder: " + f.path().string());
    }
}

inline void EmptyFolder(const fs::path& folder) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        if (fs::is_directory(fs::symlink_status(e.path())))
            for (const auto& f : fs::directory_iterator(e.path(), ec))
                fs::permissions(f.path(), fs::perms::owner_write, fs::perm_options::add, ec);
        fs::remove_all(e.path(), ec);
    }
}

// The readers' sandbox: in/ holds the one input file, base/ and tmp/ receive
// the extraction folders.
inline const fs::path& ReaderSandbox() {
    static const fs::path& box = []() -> const fs::path& {
        fs::create_directories(Sandbox() / "in");
        fs::create_directories(Sandbox() / "base");
        return Sandbox();
    }();
    return box;
}

// After a load: nothing but extraction folders came into being; then they go.
inline void CheckAndEmptyReaderSandbox(const std::string& inputName) {
    const fs::path& box = ReaderSandbox();
    Check(Names(box) == std::set<std::string>{"in", "base", "tmp"}, "something created in the sandbox");
    Check(Names(box / "in") == std::set<std::string>{inputName}, "something created beside the input");
    CheckOnlyExtractionFolders(box / "base");
    // Under the temp folder, loads lie in the user's own private folder.
    const std::string own = "tavrin-" + std::to_string(geteuid());
    const std::set<std::string> temp = Names(box / "tmp");
    Check(temp.empty() || temp == std::set<std::string>{own}, "something created in the temp folder");
    CheckOnlyExtractionFolders(box / "tmp" / own);
    EmptyFolder(box / "base");
    EmptyFolder(box / "tmp" / own);
}

inline void CheckCode(int code, std::initializer_list<int> allowed, const char* operation) {
    Check(IsKnownResultCode(code), std::string(operation) + ": code outside the table: " + std::to_string(code));
    for (int a : allowed)
        if (a == code) return;
    Fail(std::string(operation) + " can't return " + std::to_string(code));
}

// The codes each long operation can give.
inline void CheckLoadCode(int code) {
    CheckCode(code, {0, 3100, 3101, 3102, 3103, 3104, 3105, 3106, 3107, 3121, 3123, 3124, 3500, 3501,
                     3505, 3506, 3507, 3508, 3509},
              "LoadPacket");
}
inline void CheckBuildCode(int code) {
    CheckCode(code, {0, 3120, 3122, 3500, 3501, 3502, 3503, 3504, 3508, 3509, 3510}, "BuildPacket");
}

// Every operation begins and ends the wait cursor in pairs and tells the
// notifier of each start an end.
inline void CheckBalanced(const Host& host) {
    Check(plat::WaitCursorDepth() == 0, "wait cursor left open");
    Check(host.progress.begins == host.progress.ends, "PROGRESS_BEGIN without PROGRESS_END");
}

inline void WriteBytes(const fs::path& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) Fail("can't write " + path.string());
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) Fail("short write");
    std::fclose(f);
}

inline std::string ReadBytes(const fs::path& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

// The record array a load hands out: every named file lies in the output folder.
inline void CheckReturnedRecords(const FileRecord* records, int count, const std::u16string& folder) {
    Check(records != nullptr, "success without a record array");
    Check(count >= 0, "negative FileCount returned");
    const std::u16string prefix = folder + u"/";
    for (int i = 0; i < count; ++i) {
        if (records[i].FileSize() == 0) continue;  // nothing extracted: the table's own name
        const TvChar* name = records[i].FileName;
        size_t n = 0;
        while (n < FILE_NAME_CHARS && name[n]) ++n;
        Check(n < FILE_NAME_CHARS, "returned FileName without its NUL");
        const std::u16string path(name, n);
        Check(path.compare(0, prefix.size(), prefix) == 0, "returned path outside the output folder");
        Check(path.find(u'/', prefix.size()) == std::u16string::npos, "returned path below the folder");
    }
}

}  // namespace fuzzing

#endif
