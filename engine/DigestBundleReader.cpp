// The digest-bundle reader: a flat file made of an MD5 text, an entry count, a
// table of named entries and a data area, unpacked into a fresh extraction
// folder together with a generated configuration document.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ByteRange.h"
#include "engine/LoadSteps.h"
#include "engine/TavrinImp.h"
#include "support/Helpers.h"
#include "support/Md5.h"

namespace {

// Bundle layout.
constexpr size_t kDigestChars = 32;
constexpr int kCountOffset = 32;
constexpr uint64_t kTableOffset = 36;
constexpr uint64_t kEntrySize = 44;
constexpr size_t kEntryNameBytes = 36;
constexpr int kEntryOffsetField = 36;
constexpr int kEntrySizeField = 40;

// Partition table layout.
constexpr size_t kPartitionRecordSize = 28;
constexpr size_t kPartitionNameBytes = 16;
constexpr int kPartitionBaseField = 16;
constexpr int kPartitionSizeField = 20;
constexpr size_t kMaxPartitionRecords = 36;

constexpr char kMblName[] = "mbl.bin";
constexpr char kXbootName[] = "xboot.bin";
constexpr char kPartitionTableName[] = "partition.cfg";
constexpr char kNvFullName[] = "nvd_full_0x00000000.bin";
constexpr char kPartBegin[] = "part_begin";
constexpr char kPartEnd[] = "part_end";
constexpr char kPartTable[] = "part_tbl";
constexpr char kCodeType[] = "KMX7731CODE";
constexpr char kCheckPartType[] = "KMX7731CheckPart";

constexpr TvChar kProductName[] = u"PKT_KMX7731";
constexpr TvChar kProductVersion[] = u"ZK_R1.0.0";
constexpr TvChar kDocumentName[] = u"KMX7731.xml";

// The partition-table pair before any "part_tbl" record is met. An entry that
// no partition record names gets the same pair: it has no known address, and
// the sort puts it after every entry that has one.
constexpr uint32_t kNoBase = 0xFFFFFFFFu;
constexpr uint32_t kNoSize = 0;

constexpr size_t kMaxFolderBytes = 511;
constexpr size_t kMaxPathChars = FILE_NAME_CHARS - 1;
constexpr size_t kMaxAliasChars = PRD_ALIAS_CHARS - 1;
// The largest piece one platform read moves.
constexpr size_t kMaxTransfer = size_t(1) << 30;
// Entry files are written in pieces: one huge write makes the system find
// large page-cache blocks, which can be slow to come by, and 1 MiB pieces
// measured faster than 64 KiB ones.
constexpr size_t kWritePiece = 1024 * 1024;

struct Partition {
    std::string name;
    uint32_t base;
    uint32_t size;
};

// The bytes before the first NUL, never more than width.
std::string FieldName(const char* bytes, size_t width) {
    return std::string(bytes, std::find(bytes, bytes + width, '\0'));
}

// Copies text with its NUL, cut to fit; what follows the NUL stays as it was.
template <size_t N>
void PutText(TvChar (&field)[N], std::u16string_view text) {
    const size_t n = std::min(text.size(), N - 1);
    std::copy_n(text.data(), n, field);
    field[n] = 0;
}

bool HoldsSeparator(const std::string& name) {
    return name.find_first_of("/\\") != std::string::npos;
}

// An entry's data, cut where the image ends: nothing past it is ever read.
std::string_view EntryData(std::string_view image, uint64_t start, uint32_t size) {
    if (RangeWithin(start, size, image.size())) return image.substr(start, size);
    if (RangeWithin(start, 0, image.size())) return image.substr(start);
    return {};
}

void MoveFirstToFront(std::vector<XmlFileEntry>& list, const char* prefix) {
    const auto it = std::find_if(list.begin(), list.end(), [prefix](const XmlFileEntry& e) {
        return e.IDAlias.starts_with(prefix);
    });
    if (it != list.end()) std::rotate(list.begin(), it, it + 1);
}

// The bundle's image: one block, freed with the load.
class Image {
public:
    Image() = default;
    ~Image() { Release(); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    bool Allocate(size_t size) {
        Release();
        m_block = static_cast<char*>(plat::AllocateLarge(size));
        m_capacity = m_block ? size : 0;
        return m_block != nullptr;
    }
    void Release() {
        plat::FreeLarge(m_block, m_capacity);
        m_block = nullptr;
        m_capacity = m_size = 0;
    }
    char* Data() { return m_block; }
    void SetSize(size_t size) { m_size = size; }
    std::string_view View() const { return {m_block, m_size}; }

private:
    char* m_block = nullptr;
    size_t m_capacity = 0;
    size_t m_size = 0;
};


}  // namespace

// One run of the digest-bundle reader; each step returns its result code.
class DigestBundleLoad {
public:
    DigestBundleLoad(CTavrinImp& imp, const TvChar* baseFolder, PacketHeader* header,
                     FileRecord** records, BOOL flag)
        : m_imp(imp), m_baseFolder(baseFolder), m_header(header), m_records(records), m_flag(flag) {}

    // In the order the format demands; one exit path whatever the result.
    PK_ERROR_CODE Run() {
        const PK_ERROR_CODE rc = RunSteps(
            *this, {&DigestBundleLoad::Enter,         &DigestBundleLoad::CheckArguments,
                    &DigestBundleLoad::MeasurePacket, &DigestBundleLoad::ReadImage,
                    &DigestBundleLoad::CheckDigest,   &DigestBundleLoad::SetHeader,
                    &DigestBundleLoad::MakeFolder,    &DigestBundleLoad::CountEntries,
                    &DigestBundleLoad::ExtractEntries, &DigestBundleLoad::CheckRequired,
                    &DigestBundleLoad::AssignBlocks,  &DigestBundleLoad::OrderEntries,
                    &DigestBundleLoad::WriteDocument, &DigestBundleLoad::WritePackInfo,
                    &DigestBundleLoad::ReturnRecords});
        Exit();
        return rc;
    }

private:
    // A bundle has no product version: it stays cleared.
    PK_ERROR_CODE Enter() {
        m_imp.BeginUnpack();
        return PK_SUCCEED;
    }

    void Exit() {
        m_image.Release();
        m_bounce.Reset();
        m_work = std::vector<FileRecord>();
        m_imp.EndUnpack();
    }

    PK_ERROR_CODE CheckArguments() {
        if (m_imp.m_hPacketFile == plat::kInvalidFile || !m_header || !m_records) {
            return PK_ERR_INVALID_PARAMETERS;
        }
        return PK_SUCCEED;
    }

    // Through the open handle, whose read position is left alone.
    PK_ERROR_CODE MeasurePacket() {
        if (!plat::GetFileSize(m_imp.m_hPacketFile, &m_packetSize) ||
            m_packetSize < PACKET_HEADER_SIZE) {
            return PK_ERR_PACKET_TOO_SMALL;
        }
        return PK_SUCCEED;
    }

    // The whole file, read once by its path and held once: every later step
    // works on this one image.
    PK_ERROR_CODE ReadImage() {
        const plat::OwnedFile file(plat::OpenForRead(m_imp.m_strPacketPath.c_str()));
        if (!file.IsOpen()) return PK_ERR_OPEN_FILE;
        uint64_t size = 0;
        if (!plat::GetFileSize(file.Get(), &size)) return PK_ERR_READ_FILE;
        if (size > SIZE_MAX || !m_image.Allocate(size_t(size))) return PK_ERR_NO_MEMORY;
        size_t got = 0;
        while (got < size) {
            const uint32_t n = uint32_t(std::min<uint64_t>(kMaxTransfer, size - got));
            uint32_t moved = 0;
            if (!plat::ReadFile(file.Get(), m_image.Data() + got, n, &moved)) return PK_ERR_READ_FILE;
            got += moved;
            if (moved < n) break;  // the file got shorter since it was measured
        }
        m_image.SetSize(got);
        return got < kDigestChars ? PK_ERR_PACKET_TOO_SMALL : PK_SUCCEED;
    }

    // Digested where it lies; lowercase hexadecimal only.
    PK_ERROR_CODE CheckDigest() {
        const std::string_view image = m_image.View();
        CMd5 md5(image.data() + kDigestChars, image.size() - kDigestChars);
        if (image.substr(0, kDigestChars) == md5.HexDigest()) return PK_SUCCEED;
        const std::u16string tag(m_header->pktVersion,
                                 plat::WideLengthBounded(m_header->pktVersion, PACKET_VERSION_CHARS));
        m_imp.LogFmtW(LOG_LEVEL_ERROR, u"Invalid Packet Version: %s", tag.c_str());
        return PK_ERR_VERSION_NOT_SUPPORTED;
    }

    // Every field not named here keeps the bundle's own bytes that the
    // standard reader read into the buffer. A packet file name of 100
    // characters or more is cut to 99.
    PK_ERROR_CODE SetHeader() {
        PutText(m_header->ProductName, kProductName);
        PutText(m_header->ProductVersion, kProductVersion);
        const std::u16string& path = m_imp.m_strPacketPath;
        const size_t slash = path.find_last_of(u"/\\");
        PutText(m_header->PrdAlias,
                std::u16string_view(path).substr(slash == std::u16string::npos ? 0 : slash + 1,
                                                 kMaxAliasChars));
        m_header->pktHighsize = DWORD(m_packetSize >> 32);
        m_header->pktLowsize = DWORD(m_packetSize);
        if (m_flag) m_header->IsNvBackup = 0;
        return PK_SUCCEED;
    }

    // A folder path whose 8-bit form can't be made whole, or needs more than
    // 511 bytes, fails the read as a path that doesn't fit does.
    PK_ERROR_CODE MakeFolder() {
        const PK_ERROR_CODE rc = m_imp.MakeExtractionFolder(m_baseFolder);
        if (rc != PK_SUCCEED) return rc;
        if (!plat::Utf16ToNarrow(m_imp.m_strOutputFolder, m_folder) ||
            m_folder.size() > kMaxFolderBytes) {
            return PK_ERR_READ_PACKET;
        }
        return PK_SUCCEED;
    }

    // A table that runs past the image fails the read here, before the
    // working array is sized by a count the file can't back.
    PK_ERROR_CODE CountEntries() {
        const DWORD count = GetUInt32LE(std::string(m_image.View().substr(kCountOffset, 4)), 0);
        m_header->FileCount = int32_t(count);
        if (count > DWORD(MAX_FILE_COUNT)) return PK_ERR_NO_MEMORY;
        m_count = count;
        if (!RangeWithin(kTableOffset, kEntrySize * m_count, m_image.View().size())) {
            return PK_ERR_READ_PACKET;
        }
        m_work.resize(m_count);
        if (m_count) std::memset(static_cast<void*>(m_work.data()), 0, m_count * sizeof(FileRecord));
        return m_count == 0 ? PK_ERR_PARSE_INFO : PK_SUCCEED;
    }

    PK_ERROR_CODE ExtractEntries() {
        const std::string_view image = m_image.View();
        const uint64_t dataArea = kTableOffset + kEntrySize * m_count;
        for (size_t i = 0; i < m_count; ++i) {
            // Within the image: the table's extent was checked with the count.
            const std::string bundleEntry(image.substr(kTableOffset + kEntrySize * i, kEntrySize));
            const std::string name = FieldName(bundleEntry.data(), kEntryNameBytes);
            const DWORD offset = GetUInt32LE(bundleEntry, kEntryOffsetField);
            const DWORD size = GetUInt32LE(bundleEntry, kEntrySizeField);

            // A name that would lead out of the folder counts as a file that
            // can't be created; nothing of it is written.
            if (HoldsSeparator(name)) return PK_ERR_CREATE_FILE;
            // A name that isn't valid UTF-8 has no UTF-16 path: it fails as a
            // path that doesn't fit does.
            std::u16string path;
            if (!plat::NarrowToUtf16(m_folder + '/' + name, path) || path.size() > kMaxPathChars) {
                return PK_ERR_READ_PACKET;
            }
            const std::string_view data = EntryData(image, dataArea + offset, size);

            const std::string id = m_imp.ReplaceAll(name, "nv", "n*v");
            XmlFileEntry entry;
            entry.ID = id;
            entry.IDAlias = name;
            entry.Type = kCodeType;
            entry.Flag = 1;
            entry.CheckFlag = 1;
            if (name.starts_with(kMblName)) {
                m_seenMbl = true;
            } else if (name.starts_with(kXbootName)) {
                m_seenXboot = true;
            } else if (name.starts_with(kPartitionTableName)) {
                m_seenPartitionTable = true;
                entry.Type = kCheckPartType;
                ScanPartitionTable(data);
                m_list.push_back(std::move(entry));
            } else {
                m_list.push_back(std::move(entry));
            }

            const PK_ERROR_CODE rc = WriteEntryFile(path, data);
            if (rc != PK_SUCCEED) return rc;
            FillRecord(m_work[i], id, path, offset, size);
        }
        // Everything the image holds is on disk now: it is let go before the
        // record arrays are made, which keeps the peak near the bundle's size.
        m_image.Release();
        return PK_SUCCEED;
    }

    // Whole records only, never past the entry's data.
    void ScanPartitionTable(std::string_view data) {
        for (size_t k = 0; k < kMaxPartitionRecords; ++k) {
            const size_t at = k * kPartitionRecordSize;
            if (!RangeWithin(at, kPartitionRecordSize, data.size())) return;
            const std::string record(data.substr(at, kPartitionRecordSize));
            const std::string name = FieldName(record.data(), kPartitionNameBytes);
            if (name.starts_with(kPartBegin)) continue;
            if (name.starts_with(kPartEnd)) return;
            const Partition partition{name, GetUInt32LE(record, kPartitionBaseField),
                                      GetUInt32LE(record, kPartitionSizeField)};
            if (name.starts_with(kPartTable)) {
                m_tableBase = partition.base;
                m_tableSize = partition.size;
            }
            m_partitions.push_back(partition);
        }
    }

    // A file that can't be created or written in full fails the read, as in
    // the standard reader. The link-refusing create keeps every file inside
    // the folder.
    PK_ERROR_CODE WriteEntryFile(const std::u16string& path, std::string_view data) {
        const plat::OwnedFile file(plat::CreateForWrite(path.c_str()));
        if (!file.IsOpen()) return PK_ERR_CREATE_FILE;
        // Data whose place in the image would make the copy into the file a
        // slow one goes through a buffer placed clear of that; without one it
        // is written from the image all the same.
        const bool bounce = !data.empty() && plat::IsSlowCopy(uintptr_t(data.data()), 0) &&
                            (m_bounce || m_bounce.Allocate(kWritePiece + plat::kCopyPhaseSlack));
        for (size_t done = 0; done < data.size();) {
            const uint32_t n = uint32_t(std::min(kWritePiece, data.size() - done));
            const char* piece = data.data() + done;
            if (bounce) {
                BYTE* const to = m_bounce.Data() + plat::CopyPhase(uintptr_t(piece), done);
                std::memcpy(to, piece, n);
                piece = reinterpret_cast<const char*>(to);
            }
            uint32_t moved = 0;
            if (!plat::WriteFile(file.Get(), piece, n, &moved) || moved != n) {
                return PK_ERR_WRITE_FILE;
            }
            done += n;
        }
        return PK_SUCCEED;
    }

    // The name is valid UTF-8 here: its path has been converted already.
    static void FillRecord(FileRecord& record, const std::string& id, const std::u16string& path,
                           DWORD offset, DWORD size) {
        std::u16string wideId;
        plat::NarrowToUtf16(id, wideId);
        PutText(record.FileID, wideId);
        PutText(record.FileName, path);
        record.FileSizeLow = size;
        record.CheckFlag = 1;
        record.FromBundle = 1;
        record.BundleOffset = offset;
    }

    PK_ERROR_CODE CheckRequired() {
        return m_seenMbl && m_seenXboot && m_seenPartitionTable ? PK_SUCCEED : PK_ERR_PARSE_INFO;
    }

    PK_ERROR_CODE AssignBlocks() {
        for (XmlFileEntry& entry : m_list) {
            entry.Base = kNoBase;
            entry.Size = kNoSize;
            if (entry.IDAlias.starts_with(kPartitionTableName)) {
                entry.Base = m_tableBase;
                entry.Size = m_tableSize;
                continue;
            }
            for (const Partition& p : m_partitions) {
                if (entry.IDAlias.starts_with(p.name)) {
                    entry.Base = p.base;
                    entry.Size = p.size;
                    break;
                }
            }
        }
        return PK_SUCCEED;
    }

    // By Base, then the full NV image, then the partition table in front.
    // Stable, so that entries of equal Base keep their table order.
    PK_ERROR_CODE OrderEntries() {
        std::stable_sort(m_list.begin(), m_list.end(),
                         [](const XmlFileEntry& a, const XmlFileEntry& b) { return a.Base < b.Base; });
        MoveFirstToFront(m_list, kNvFullName);
        MoveFirstToFront(m_list, kPartitionTableName);
        return PK_SUCCEED;
    }

    // Whether the document could be written is not looked at.
    PK_ERROR_CODE WriteDocument() {
        m_imp.m_strConfigPath = m_imp.m_strOutputFolder + plat::kPathSeparator + kDocumentName;
        m_imp.WriteConfigXml(std::move(m_list));
        return PK_SUCCEED;
    }

    // Written last, so that its record blocks name the extracted paths.
    PK_ERROR_CODE WritePackInfo() {
        const plat::OwnedFile file(m_imp.CreatePackInfoFile(m_imp.m_strOutputFolder.c_str()));
        if (!file.IsOpen()) {
            m_imp.LogFmtW(LOG_LEVEL_ERROR, u"PKTInfo Create Fail!");
            return PK_ERR_UNDEFINED;
        }
        m_imp.WritePackInfoHeader(file.Get(), *m_header);
        for (const FileRecord& record : m_work) {
            plat::RestoreWaitCursor();
            if (record.FileID[0]) m_imp.WritePackInfoRecord(file.Get(), record);
        }
        return PK_SUCCEED;
    }

    PK_ERROR_CODE ReturnRecords() {
        FileRecord* out = new (std::nothrow) FileRecord[m_count];
        *m_records = out;
        if (!out) return PK_ERR_NO_MEMORY;
        std::memcpy(static_cast<void*>(out), m_work.data(), m_count * sizeof(FileRecord));
        return PK_SUCCEED;
    }

    CTavrinImp& m_imp;
    const TvChar* m_baseFolder;
    PacketHeader* m_header;
    FileRecord** m_records;
    BOOL m_flag;

    uint64_t m_packetSize = 0;
    Image m_image;
    plat::AlignedBuffer m_bounce;  // made on first need
    std::string m_folder;  // the extraction folder's 8-bit path
    size_t m_count = 0;
    std::vector<FileRecord> m_work;
    std::vector<Partition> m_partitions;
    uint32_t m_tableBase = kNoBase;
    uint32_t m_tableSize = kNoSize;
    std::vector<XmlFileEntry> m_list;
    bool m_seenMbl = false;
    bool m_seenXboot = false;
    bool m_seenPartitionTable = false;
};

PK_ERROR_CODE CTavrinImp::LoadDigestBundle(const TvChar* baseFolder, PacketHeader* header,
                                           FileRecord** records, BOOL flag) {
    return DigestBundleLoad(*this, baseFolder, header, records, flag).Run();
}
