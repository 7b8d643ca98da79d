// The digest-bundle reader on arbitrary bundle bytes.
//
// Input: one control byte, then the bundle from its entry count on (offset 32).
// The target puts the digest text in front, so that mutations reach the entry
// table, and pads the file to a header's length, so that the standard reader
// gets as far as refusing the tag.
//   bit 0  the flag argument
//   bit 1  no base folder: extract under the temp folder
//   bit 2  leave the digest text wrong
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "support/Md5.h"

using namespace fuzzing;

namespace {

constexpr size_t kMaxInput = 1 << 20;
constexpr size_t kDigestChars = 32;

// After a whole unpack the folder holds exactly the entries' files (one per
// name), the generated document and PackInfo.csv.
void CheckUnpacked(const FileRecord* records, int count, const std::u16string& folder) {
    std::set<std::string> expected = {"KMX7731.xml", "PackInfo.csv"};
    for (int i = 0; i < count; ++i) {
        const std::u16string path(records[i].FileName);
        Check(path.size() > folder.size() + 1 && path.compare(0, folder.size() + 1, folder + u"/") == 0,
              "a returned path outside the folder");
        expected.insert(Narrow(path.substr(folder.size() + 1)));
    }
    Check(Names(Narrow(folder)) == expected, "the folder holds other files than the entries'");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) return -1;
    const uint8_t control = data[0];
    std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (body.size() + kDigestChars < PACKET_HEADER_SIZE) body.resize(PACKET_HEADER_SIZE - kDigestChars, '\0');
    std::string digest = CMd5(body).HexDigest();
    if (control & 4) digest[0] = digest[0] == '0' ? '1' : '0';
    const std::string bundle = digest + body;

    const fs::path& box = ReaderSandbox();
    const fs::path bundlePath = box / "in" / "bundle.bin";
    WriteBytes(bundlePath, bundle);

    Host host;
    {
        CTavrinImp imp(&host.record);
        Check(imp.Open(U16(bundlePath.string()).c_str(), 1) == 1, "Open failed");
        PacketHeader header;
        FileRecord* records = nullptr;
        const std::u16string base = U16((box / "base").string());
        const TvChar* folder = (control & 2) ? nullptr : base.c_str();
        const BOOL flag = (control & 1) ? 1 : 0;
        // The two readers one after the other, as LoadPacket runs them, so
        // that the bundle reader's own code is checked as well.
        int rc = imp.LoadStandardPacket(folder, &header, &records, flag);
        CheckLoadCode(rc);
        Check(records == nullptr, "the standard reader handed out records");
        if (rc == PK_ERR_VERSION_NOT_SUPPORTED) {
            rc = imp.LoadDigestBundle(folder, &header, &records, flag);
            Check(IsKnownResultCode(rc), "bundle reader: code outside the table: " + std::to_string(rc));
            Check(rc != 0 || records != nullptr, "0 without a record array");
            Check(rc == 0 || records == nullptr, "a record array with code " + std::to_string(rc));
            if (rc == 0) {
                CheckReturnedRecords(records, header.FileCount, imp.OutputFolder());
                CheckUnpacked(records, header.FileCount, imp.OutputFolder());
                imp.FreeBuffer(records);
            }
        }
        TvChar text[300];
        imp.GetOutputFolder(text, 300);
        imp.GetConfigPath(text, 300);
        imp.Close();
    }
    CheckBalanced(host);

    CheckAndEmptyReaderSandbox("bundle.bin");
    return 0;
}
