#include "tools/Commands.h"

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "tavrin/Tavrin.h"
#include "tools/HostObjects.h"
#include "tools/Library.h"
#include "tools/Text.h"

namespace host {

namespace {

// Room for any path the library hands back; the queries copy at most this.
constexpr int kPathChars = 32768;
constexpr int kErrorTextChars = 1024;

constexpr char kProgram[] = "tavrin-host";

// The three host objects, the library and one parser object, torn down in
// the order the library needs: the object first, the library last.
class Session {
public:
    explicit Session(const Options& o)
        : m_progress(!o.quiet && isatty(STDERR_FILENO) == 1),
          m_log(o.quiet, &m_progress),
          m_settings(o.maxDataLength, o.loadPolicy) {
        m_record.pReserved = nullptr;
        m_record.pSettings = &m_settings;
        m_record.pLog = &m_log;
        m_record.pProgress = &m_progress;
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() {
        if (m_parser) m_parser->Release();
    }

    // Throws UsageError when the library can't be loaded.
    IZelkor& Start(const Options& o) {
        std::string error;
        if (!m_library.Load(o.library ? &*o.library : nullptr, error)) throw UsageError{Printable(error), false};
        if (m_library.Factory()(&m_parser, &m_record) != 1 || !m_parser) throw std::bad_alloc();
        if (o.key) m_parser->SetKey(*o.key);
        if (o.extraVersion) m_parser->SetPacketVersion(PathArgument(*o.extraVersion).c_str());
        return *m_parser;
    }

private:
    host::Progress m_progress;
    host::Log m_log;
    host::Settings m_settings;
    CreationRecord m_record{};
    host::Library m_library;
    IZelkor* m_parser = nullptr;
};

// The record array of one unpack, freed through the library that made it.
class Records {
public:
    explicit Records(IZelkor& parser) : m_parser(parser) {}
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;
    ~Records() { m_parser.FreeBuffer(m_array); }
    FileRecord** Out() { return &m_array; }
    FileRecord* Get() const { return m_array; }

private:
    IZelkor& m_parser;
    FileRecord* m_array = nullptr;
};

std::string ErrorText(IZelkor& parser, int code) {
    std::vector<TvChar> buffer(kErrorTextChars + 1, 0);
    parser.GetErrorText(code, buffer.data(), kErrorTextChars);
    return Printable(host::FromBuffer(buffer.data(), kErrorTextChars));
}

// GetOutputFolder or GetConfigPath.
std::u16string PathQuery(IZelkor& parser, void (IZelkor::*query)(TvChar*, int)) {
    std::vector<TvChar> buffer(kPathChars + 1, 0);
    (parser.*query)(buffer.data(), kPathChars);
    return host::FromBuffer(buffer.data(), kPathChars);
}

std::u16string ProductVersion(IZelkor& parser) {
    std::vector<TvChar> buffer(PRODUCT_VERSION_BUFFER_CHARS + 1, 0);
    TvChar* target = buffer.data();
    int length = 0;
    parser.GetProductVersion(&target, &length);
    const size_t count = length < 0 ? 0 : std::min(size_t(length), size_t(PRODUCT_VERSION_BUFFER_CHARS));
    return host::FromBuffer(buffer.data(), count);
}

std::string Field(const TvChar* field, size_t chars) { return Printable(host::FromBuffer(field, chars)); }

// Opens the packet and unpacks it; false after telling why.
bool LoadInto(IZelkor& parser, const std::string& packet, const std::u16string& packet16,
              const std::u16string* base, BOOL flag, PacketHeader& header, Records& records) {
    if (!parser.Open(packet16.c_str(), 1)) {
        Complain("cannot open " + Quoted(packet) + " for reading");
        return false;
    }
    const PK_ERROR_CODE result = parser.LoadPacket(base ? base->c_str() : nullptr, &header, records.Out(), flag);
    parser.Close();
    if (result != PK_SUCCEED) {
        Complain("unpack of " + Quoted(packet) + " failed: " + ErrorText(parser, result));
        return false;
    }
    return true;
}

// A folder of our own under the temp folder, removed with what it holds.
class TempFolder {
public:
    TempFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = (tmp && *tmp) ? tmp : "/tmp";
        pattern += "/tavrin-host-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data())) m_path = buffer.data();
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        if (!m_path.empty())
            nftw(m_path.c_str(), [](const char* p, const struct stat*, int, FTW*) { return std::remove(p); },
                 16, FTW_DEPTH | FTW_PHYS);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// NEW is written under a name of its own beside it, made exclusively, and
// renamed over NEW only once it is whole: a repack that fails or is stopped
// leaves NEW as it was. A name that no longer leads to our file (someone
// swapped it) is neither renamed nor removed.
class TempOutput {
public:
    explicit TempOutput(const std::string& target) : m_target(target) {
        const size_t slash = target.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
        for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
            m_path = folder + ".tavrin-host-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
            m_fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (m_fd < 0 && errno != EEXIST) break;
        }
    }
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;
    ~TempOutput() {
        if (m_fd < 0) return;
        if (!m_renamed && StillOurs()) unlink(m_path.c_str());
        close(m_fd);
    }
    bool Made() const { return m_fd >= 0; }
    const std::string& Path() const { return m_path; }
    bool Rename() {
        m_renamed = StillOurs() && rename(m_path.c_str(), m_target.c_str()) == 0;
        return m_renamed;
    }

private:
    bool StillOurs() const {
        struct stat ours {}, named {};
        return fstat(m_fd, &ours) == 0 && lstat(m_path.c_str(), &named) == 0 && ours.st_dev == named.st_dev &&
               ours.st_ino == named.st_ino;
    }

    std::string m_target;
    std::string m_path;
    int m_fd = -1;
    bool m_renamed = false;
};

// SIGINT, SIGTERM and SIGHUP are held back while a repack runs, so that its
// temporary folder and output are removed before such a signal ends the
// program (as it does once they are let through again). The library can't be
// stopped mid-call, so the repack looks for them between its steps. A signal
// the program was started ignoring or blocking is left as it was.
class HeldSignals {
public:
    HeldSignals() {
        sigemptyset(&m_held);
        sigprocmask(SIG_SETMASK, nullptr, &m_previous);
        for (int s : kSignals) {
            struct sigaction action {};
            if (sigaction(s, nullptr, &action) == 0 && action.sa_handler != SIG_IGN && !sigismember(&m_previous, s))
                sigaddset(&m_held, s);
        }
        sigprocmask(SIG_BLOCK, &m_held, nullptr);
    }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;
    ~HeldSignals() { sigprocmask(SIG_SETMASK, &m_previous, nullptr); }

    bool Arrived() const {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        for (int s : kSignals)
            if (sigismember(&m_held, s) && sigismember(&pending, s)) return true;
        return false;
    }

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    sigset_t m_held;
    sigset_t m_previous;
};

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

constexpr int kAllCodes[] = {
    PK_SUCCEED, PK_ERR_LOAD_PACKET, PK_ERR_PACKET_TOO_SMALL, PK_ERR_CRC, PK_ERR_VERSION_NOT_SUPPORTED,
    PK_ERR_PACKET_SIZE, PK_ERR_NO_FILES, PK_ERR_READ_PACKET, PK_ERR_PARSE_INFO, PK_ERR_ENCRYPT,
    PK_ERR_DECRYPT, PK_ERR_ENCRYPTED_SIZE, PK_ERR_INVALID_DECRYPTED_DATA, PK_ERR_UNDEFINED,
    PK_ERR_NO_MEMORY, PK_ERR_INVALID_PARAMETERS, PK_ERR_LOAD_FILE, PK_ERR_OPEN_FILE, PK_ERR_READ_FILE,
    PK_ERR_TEMP_PATH, PK_ERR_CREATE_DIRECTORY, PK_ERR_CREATE_FILE, PK_ERR_WRITE_FILE, PK_ERR_SEEK_FILE,
    PK_ERR_OPEN_SOURCE_PKT,
};

}  // namespace

void Complain(const std::string& message) { Put(stderr, std::string(kProgram) + ": " + message + "\n"); }

int Unpack(const Options& o) {
    const std::string& packet = o.arguments[0];
    const std::u16string packet16 = PathArgument(packet);
    std::optional<std::u16string> base;
    if (o.out) base = PathArgument(*o.out);

    Session session(o);
    IZelkor& parser = session.Start(o);
    PacketHeader header;
    Records records(parser);
    if (!LoadInto(parser, packet, packet16, base ? &*base : nullptr, o.flag ? 1 : 0, header, records))
        return kExitFailed;

    std::string text = "folder\t" + Printable(PathQuery(parser, &IZelkor::GetOutputFolder)) + "\n";
    text += "config\t" + Printable(PathQuery(parser, &IZelkor::GetConfigPath)) + "\n";
    text += "version\t" + Printable(ProductVersion(parser)) + "\n";
    const int count = records.Get() && header.FileCount > 0 ? header.FileCount : 0;
    for (int i = 0; i < count; ++i) {
        const FileRecord& r = records.Get()[i];
        text += "file\t" + Field(r.FileID, FILE_ID_CHARS) + "\t" + std::to_string(r.FileSize()) + "\t" +
                Field(r.FileName, FILE_NAME_CHARS) + "\n";
    }
    Put(stdout, text);
    return kExitOk;
}

int Repack(const Options& o) {
    const std::string& packet = o.arguments[0];
    const std::string& target = o.arguments[1];
    const std::u16string packet16 = PathArgument(packet);
    PathArgument(target);  // refused here when it isn't UTF-8, as PACKET is
    // Held-back data is read from PACKET while NEW is written.
    if (SameFile(packet, target)) throw UsageError{"NEW must be another file than PACKET"};

    // First in, last out: whatever the repack made is gone before a signal
    // held back here ends the program.
    const HeldSignals signals;
    std::optional<TempFolder> temp;
    std::u16string base;
    if (o.out) {
        base = PathArgument(*o.out);
    } else {
        temp.emplace();
        if (temp->Path().empty()) {
            Complain("cannot make a temporary folder");
            return kExitFailed;
        }
        base = PathArgument(temp->Path());
    }

    Session session(o);
    IZelkor& parser = session.Start(o);
    PacketHeader header;
    Records records(parser);
    if (!LoadInto(parser, packet, packet16, &base, 0, header, records)) return kExitFailed;
    if (signals.Arrived()) return kExitFailed;
    const std::u16string config = PathQuery(parser, &IZelkor::GetConfigPath);

    if (!o.secure) {
        // The builder writes these as given for a plain table.
        header.IsTableEncrypted = 0;
        header.TableCrc = 0;
        header.TableSize = 0;
        header.EncryptedTableSize = 0;
    }
    // Only what could have been written in place is replaced: a file we may write.
    struct stat existing {};
    const bool replaceable = lstat(target.c_str(), &existing) != 0 ||
                             (S_ISREG(existing.st_mode) && access(target.c_str(), W_OK) == 0);
    std::optional<TempOutput> output;
    if (replaceable) output.emplace(target);
    if (!output || !output->Made() || !parser.Open(PathArgument(output->Path()).c_str(), 0)) {
        Complain("cannot create " + Quoted(target));
        return kExitFailed;
    }
    const PK_ERROR_CODE result =
        parser.BuildPacket(&header, config.c_str(), records.Get(), packet16.c_str(), o.secure ? 1 : 0);
    parser.Close();
    if (result != PK_SUCCEED) {
        Complain("build of " + Quoted(target) + " failed: " + ErrorText(parser, result));
        return kExitFailed;
    }
    if (signals.Arrived()) return kExitFailed;
    if (!output->Rename()) {
        Complain("cannot create " + Quoted(target));
        return kExitFailed;
    }
    Put(stdout, "packet\t" + Printable(target) + "\n");
    return kExitOk;
}

int Errors(const Options& o) {
    std::vector<int> codes;
    for (const std::string& arg : o.arguments) {
        const auto code = ParseCode(arg);
        if (!code) throw UsageError{"a result code is a decimal number, not " + Quoted(arg)};
        codes.push_back(*code);
    }
    if (codes.empty()) codes.assign(std::begin(kAllCodes), std::end(kAllCodes));

    Session session(o);
    IZelkor& parser = session.Start(o);
    std::string text;
    for (int code : codes) text += ErrorText(parser, code) + "\n";
    Put(stdout, text);
    return kExitOk;
}

}  // namespace host
