#include "tools/Commands.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "tavrin/Tavrin.h"
#include "tools/HostObjects.h"
#include "tools/HostSystem.h"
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
        : m_progress(!o.quiet && StderrIsTerminal()),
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
    TempFolder() : m_path(MakeTempFolder("tavrin-host")) {}
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        if (!m_path.empty()) RemoveTree(m_path);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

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

    // First in, last out: whatever the repack made is gone before a stop
    // held back here ends the program.
    const HeldStops stops;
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
    if (stops.Arrived()) return kExitFailed;
    const std::u16string config = PathQuery(parser, &IZelkor::GetConfigPath);

    if (!o.secure) {
        // The builder writes these as given for a plain table.
        header.IsTableEncrypted = 0;
        header.TableCrc = 0;
        header.TableSize = 0;
        header.EncryptedTableSize = 0;
    }
    Replacement output(target);
    if (!output.Made() || !parser.Open(PathArgument(output.Path()).c_str(), 0)) {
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
    if (stops.Arrived()) return kExitFailed;
    if (!output.Commit()) {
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
