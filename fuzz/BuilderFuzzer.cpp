// The builder on arbitrary header and record contents.
//
// Input: a control byte, a count byte, the 2124 header bytes, then for each
// record a selector byte and its 2580 bytes (short input is zero-filled).
// Control byte:
//   bit 0  secure
//   bit 1  an extra version tag longer than the field
//   bit 2  the configuration document's path names no file
//   bit 3  a negative FileCount, with no records
//   bit 4  an empty configuration document
//   bit 5  no source packet path
//   bit 6  a table key taken from the count byte
// Count byte: the number of records, 0 to 7. Selector byte: bits 0-1 say what
// the record's FileName becomes (0 input file, 1 empty, 2 a ".flag" name whose
// data comes from the source packet, 3 the fuzzer's own name with every '/'
// made '_', a name in the working folder that the build only reads); bits 2-3
// pick the file.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/PacketWriter.h"
#include "fuzz/FuzzSupport.h"

using namespace fuzzing;

namespace {

constexpr size_t kMaxInput = 64 * 1024;
const char* const kInputFiles[] = {"file0", "file1", "file2", "file3"};
const size_t kInputSizes[] = {0, 1, 4097, 70001};
constexpr size_t kSourceSize = 65536;

std::string Pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + seed * 7) & 0xFF);
    return s;
}

const fs::path& PrepareSandbox() {
    static const fs::path& box = [] () -> const fs::path& {
        const fs::path& b = Sandbox();
        fs::create_directories(b / "in");
        fs::create_directories(b / "out");
        for (unsigned i = 0; i < 4; ++i) WriteBytes(b / "in" / kInputFiles[i], Pattern(kInputSizes[i], i));
        WriteBytes(b / "in" / "src.pkt", Pattern(kSourceSize, 9));
        WriteBytes(b / "in" / "cfg.xml", "<cfg/>\n");
        WriteBytes(b / "in" / "empty.xml", "");
        return b;
    }();
    return box;
}

void SetName(FileRecord& r, const std::u16string& name) {
    std::memset(r.FileName, 0, sizeof r.FileName);
    std::memcpy(r.FileName, name.data(), std::min(name.size(), size_t(FILE_NAME_CHARS - 1)) * 2);
}

// The bytes of a record the builder may change: its size and offset words.
bool SameButSizes(const FileRecord& a, const FileRecord& b) {
    FileRecord x = a, y = b;
    x.SetFileSize(0), x.SetDataOffset(0), y.SetFileSize(0), y.SetDataOffset(0);
    return std::memcmp(&x, &y, sizeof x) == 0;
}

void CheckPacket(const std::string& p, const PacketHeader& given, const std::vector<FileRecord>& written,
                 bool secure, DWORD key, CTavrinImp& imp) {
    namespace hdr = testpkt::hdr;
    namespace rec = testpkt::rec;
    Check(p.size() >= hdr::kSize, "packet shorter than a header");
    const uint64_t length = (uint64_t(testpkt::GetU32(p, hdr::HighSize)) << 32) | testpkt::GetU32(p, hdr::LowSize);
    Check(length == p.size(), "size fields differ from the length");
    Check(Crc(p.data(), 2122) == 0, "HeaderCrc wrong");
    const std::string body = p.substr(hdr::kSize) + p.substr(hdr::DataCrc, 2);
    Check(Crc(body) == 0, "DataCrc wrong");
    const size_t count = written.size();
    Check(testpkt::GetU32(p, hdr::FileCount) == count + 1, "FileCount not one more");
    Check(testpkt::GetU32(p, hdr::TableOffset) == 2124, "TableOffset");
    const auto* g = reinterpret_cast<const char*>(&given);
    for (auto [from, to] : {std::pair{hdr::ProductName, hdr::FileCount}, std::pair{hdr::Mode, hdr::IsTableEncrypted},
                            std::pair{hdr::Reserved, hdr::HeaderCrc}})
        Check(std::memcmp(p.data() + from, g + from, to - from) == 0, "caller's header bytes not kept");
    const size_t tableLen = (count + 1) * rec::kSize;
    Check(p.size() >= hdr::kSize + tableLen, "packet shorter than its table");
    std::string table = p.substr(hdr::kSize, tableLen);
    if (secure) {
        Check(testpkt::GetU16(p, hdr::IsTableEncrypted) == 1, "IsTableEncrypted");
        Check(testpkt::GetU32(p, hdr::TableSize) == tableLen, "TableSize");
        Check(testpkt::GetU32(p, hdr::EncryptedTableSize) == tableLen, "EncryptedTableSize");
        for (char& c : table) c = char(uint8_t(c) ^ uint8_t(~(key & 0xFF)));
        Check(testpkt::GetU16(p, hdr::TableCrc) == Crc(table), "TableCrc");
    }
    uint64_t offset = hdr::kSize + tableLen;
    for (size_t i = 0; i <= count; ++i) {
        const size_t o = i * rec::kSize;
        const uint64_t size = (uint64_t(testpkt::GetU32(table, o + rec::FileSizeHigh)) << 32) |
                              testpkt::GetU32(table, o + rec::FileSizeLow);
        const uint64_t at = (uint64_t(testpkt::GetU32(table, o + rec::DataOffsetHigh)) << 32) |
                            testpkt::GetU32(table, o + rec::DataOffsetLow);
        const bool empty = i < count && written[i].FileName[0] == 0;
        if (empty) {
            Check(size == 0 && at == 0, "an empty record with a size or offset");
            continue;
        }
        Check(at == offset, "DataOffset off the layout");
        if (i < count && !imp.IsFlagFile(written[i].FileName))
            Check(written[i].DataOffset() == at && written[i].FileSize() == size, "write-back differs");
        offset += size;
    }
    Check(offset == p.size(), "data does not end the packet");
    Check(testpkt::GetU32(table, count * rec::kSize + rec::FileFlag) == 2, "configuration record FileFlag");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return -1;
    std::string in(reinterpret_cast<const char*>(data), size);
    const uint8_t control = in.size() > 0 ? uint8_t(in[0]) : 0;
    const uint8_t countByte = in.size() > 1 ? uint8_t(in[1]) : 0;
    const size_t count = (control & 8) ? 0 : countByte % 8;
    in.resize(std::max(in.size(), 2 + PACKET_HEADER_SIZE + count * (1 + FILE_RECORD_SIZE)), '\0');

    const fs::path& box = PrepareSandbox();
    const std::string inDir = (box / "in").string() + "/";

    PacketHeader header;
    std::memcpy(&header, in.data() + 2, PACKET_HEADER_SIZE);
    header.FileCount = (control & 8) ? -1 - int32_t(countByte % 4) : int32_t(count);
    // Exactly as many records as the header says, so that reading past them is caught.
    std::vector<FileRecord> records(count);
    for (size_t i = 0; i < count; ++i) {
        const char* at = in.data() + 2 + PACKET_HEADER_SIZE + i * (1 + FILE_RECORD_SIZE);
        const uint8_t selector = uint8_t(at[0]);
        std::memcpy(&records[i], at + 1, FILE_RECORD_SIZE);
        const unsigned k = (selector >> 2) & 3;
        switch (selector & 3) {
            case 0: SetName(records[i], U16(inDir + kInputFiles[k])); break;
            case 1: SetName(records[i], u""); break;
            case 2: SetName(records[i], U16(inDir + "src" + std::to_string(k) + ".flag")); break;
            default:
                for (TvChar& c : records[i].FileName)
                    if (c == u'/') c = u'_';
        }
    }
    const PacketHeader given = header;
    const std::vector<FileRecord> before = records;

    const std::u16string cfg = U16(inDir + ((control & 4) ? "missing.xml" : (control & 0x10) ? "empty.xml" : "cfg.xml"));
    const std::u16string source = U16(inDir + "src.pkt");
    const fs::path packetPath = box / "out" / "new.pkt";
    const bool secure = control & 1;
    const DWORD key = (control & 0x40) ? 0x12345600u | countByte : DEFAULT_TABLE_KEY;

    Host host;
    {
        CTavrinImp imp(&host.record);
        if (control & 2) imp.SetPacketVersion(u"ZK_R9.9.9_an_overlong_extra_tag");
        if (control & 0x40) imp.SetKey(key);
        Check(imp.Open(U16(packetPath.string()).c_str(), 0) == 1, "Open for writing failed");
        // A vector of no records still needs a valid pointer.
        FileRecord none;
        const int rc = imp.BuildPacket(&header, cfg.c_str(), count ? records.data() : &none,
                                       (control & 0x20) ? nullptr : source.c_str(), secure ? 1 : 0);
        imp.Close();
        CheckBuildCode(rc);
        Check(std::memcmp(&header, &given, sizeof header) == 0, "the caller's header changed");
        for (size_t i = 0; i < count; ++i) {
            if (imp.IsFlagFile(before[i].FileName))
                Check(std::memcmp(&records[i], &before[i], sizeof records[i]) == 0, "a .flag record changed");
            else
                Check(SameButSizes(records[i], before[i]), "record fields beyond size and offset changed");
        }
        if (rc == 0 && !(control & 8)) CheckPacket(ReadBytes(packetPath), given, records, secure, key, imp);
    }
    CheckBalanced(host);

    Check(Names(box) == std::set<std::string>{"in", "out", "tmp"}, "something created in the sandbox");
    Check(Names(box / "in") ==
              std::set<std::string>{"file0", "file1", "file2", "file3", "src.pkt", "cfg.xml", "empty.xml"},
          "something created among the inputs");
    Check(Names(box / "out") == std::set<std::string>{"new.pkt"}, "something created beside the packet");
    Check(Names(box / "tmp").empty(), "something created in the temp folder");
    return 0;
}
