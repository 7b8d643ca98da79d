// The standard reader (and, behind a refused tag, the bundle reader) on
// arbitrary packet bytes; a whole extraction is checked file by file.
//
// Input: one control byte, then the packet. The control byte picks the
// settings and the call's arguments; unless it says otherwise the target
// mends the sizes and CRCs (and an encrypted table's TableSize and TableCrc),
// so that mutations reach the table and the data instead of dying at the CRC.
//   bits 0-1  LoadPolicy 0..3 (3 stands for "any other value")
//   bit 2     MaxDataLength 1 MiB (else 0)
//   bit 3     the flag argument
//   bit 4     no base folder: extract under the temp folder
//   bit 5     append 1 MiB of zeros, room for records big enough to hold back
//   bit 6     leave sizes and CRCs as given
//   bit 7     an extra accepted version tag
#include <cstdint>
#include <string>

#include "common/PacketWriter.h"
#include "fuzz/FuzzSupport.h"

using namespace fuzzing;

namespace {

constexpr size_t kMaxInput = 1 << 20;
constexpr size_t kPadding = (1 << 20) + 4096;
constexpr uint8_t kDefaultKeyLow = uint8_t(DEFAULT_TABLE_KEY & 0xFF);

// The target's own work: kept out of the coverage feedback, like the CRC.
__attribute__((no_sanitize("coverage"))) void MendPacket(std::string& p) {
    namespace hdr = testpkt::hdr;
    if (p.size() < hdr::kSize) return;
    if (testpkt::GetU16(p, hdr::IsTableEncrypted) != 0) {
        const uint64_t plainLen = uint64_t(int32_t(testpkt::GetU32(p, hdr::FileCount))) * 2580u;
        testpkt::PutU32(p, hdr::TableSize, uint32_t(plainLen));
        uint64_t n = std::min<uint64_t>(testpkt::GetU32(p, hdr::EncryptedTableSize), p.size() - hdr::kSize);
        n = std::min(n, plainLen);
        std::string plain = p.substr(hdr::kSize, size_t(n));
        for (char& c : plain) c = char(uint8_t(c) ^ uint8_t(~kDefaultKeyLow));
        testpkt::PutU16(p, hdr::TableCrc, Crc(plain));
    }
    const uint64_t total = p.size();
    testpkt::PutU32(p, hdr::HighSize, uint32_t(total >> 32));
    testpkt::PutU32(p, hdr::LowSize, uint32_t(total));
    testpkt::PutU16(p, hdr::DataCrc, Crc(p.data() + hdr::kSize, p.size() - hdr::kSize));
    testpkt::PutU16(p, hdr::HeaderCrc, Crc(p.data(), 2120));
}

bool IsUserImageOrPs(const TvChar* id) {
    std::u16string s;
    for (size_t i = 0; i < FILE_ID_CHARS && id[i]; ++i) s.push_back(id[i] >= u'a' && id[i] <= u'z' ? id[i] - 32 : id[i]);
    return s == u"PS" || s == u"USERIMG";
}

// After a whole extraction: each returned record with data names its own
// file, of its size (one byte short for a document that ended in NUL), or an
// empty placeholder when the settings hold it back; the folder holds those
// files, the dropped document and PackInfo.csv, and nothing else.
void CheckExtracted(const FileRecord* records, int count, int tableCount, const quiet::Settings& settings,
                    CTavrinImp& imp) {
    const fs::path folder = Narrow(imp.OutputFolder());
    size_t expected = 1;  // PackInfo.csv
    for (int i = 0; i < count; ++i) {
        const FileRecord& r = records[i];
        const uint64_t size = r.FileSize();
        if (size == 0) continue;
        ++expected;
        const std::u16string name(r.FileName);
        const fs::path path = Narrow(name);
        std::error_code ec;
        const uint64_t onDisk = fs::file_size(path, ec);
        Check(!ec, "a returned file is missing: " + path.string());
        const bool heldBack = settings.loadPolicy != 0 && settings.maxDataLength != 0 &&
                              size >= uint64_t(uint32_t(settings.maxDataLength)) * 1048576u &&
                              !IsUserImageOrPs(r.FileID);
        if (heldBack) {
            Check(onDisk == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, u".flag") == 0,
                  "a held-back file is no empty placeholder");
        } else {
            const bool last = i == tableCount - 1;
            Check(onDisk == size || (last && onDisk + 1 == size), "an extracted file of the wrong size");
        }
    }
    if (count == tableCount - 1 && !imp.ConfigPath().empty()) ++expected;  // the dropped document
    Check(Names(folder).size() == expected, "the folder holds other files than the returned ones");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) return -1;
    const uint8_t control = data[0];
    std::string packet(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (control & 0x20) packet.append(kPadding, '\0');
    if (!(control & 0x40)) MendPacket(packet);

    const fs::path& box = ReaderSandbox();
    const fs::path packetPath = box / "in" / "packet.bin";
    WriteBytes(packetPath, packet);

    Host host;
    host.settings.loadPolicy = control & 3;
    host.settings.maxDataLength = (control & 4) ? 1 : 0;
    {
        CTavrinImp imp(&host.record);
        if (control & 0x80) imp.SetPacketVersion(u"ZK_R3.0.0");
        Check(imp.Open(U16(packetPath.string()).c_str(), 1) == 1, "Open failed");
        PacketHeader header;
        FileRecord* records = nullptr;
        const std::u16string base = U16((box / "base").string());
        const TvChar* folder = (control & 0x10) ? nullptr : base.c_str();
        const BOOL flag = (control & 8) ? 1 : 0;
        // The two readers as LoadPacket runs them, so that a whole standard
        // extraction can be checked on its own.
        int rc = imp.LoadStandardPacket(folder, &header, &records, flag);
        CheckLoadCode(rc);
        if (rc == 0) Check(records != nullptr, "0 without a record array");
        if (records) {
            Check(rc == 0 || rc == 3102, "a record array with code " + std::to_string(rc));
            CheckReturnedRecords(records, header.FileCount, imp.OutputFolder());
            CheckExtracted(records, header.FileCount, int32_t(testpkt::GetU32(packet, testpkt::hdr::FileCount)),
                           host.settings, imp);
            imp.FreeBuffer(records);
        }
        if (rc == PK_ERR_VERSION_NOT_SUPPORTED) {
            rc = imp.LoadDigestBundle(folder, &header, &records, flag);
            Check(IsKnownResultCode(rc), "bundle reader: code outside the table: " + std::to_string(rc));
            if (rc == 0) imp.FreeBuffer(records);
        }
        TvChar text[300];
        imp.GetOutputFolder(text, 300);
        imp.GetConfigPath(text, 300);
        imp.GetErrorText(rc, text, 300);
        (void)imp.HasProductVersion();
        imp.Close();
    }
    CheckBalanced(host);

    CheckAndEmptyReaderSandbox("packet.bin");
    return 0;
}
