// The standard packet reader: the header's checks, the record table (plain or
// encrypted), PackInfo.csv, then every record's data streamed through one
// chunk buffer into the extraction folder, with the running data CRC.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/ByteRange.h"
#include "engine/Crc16.h"
#include "engine/TableCipher.h"
#include "engine/FieldText.h"
#include "engine/LoadSteps.h"
#include "engine/TavrinImp.h"

namespace {

// Used when the system reports no allocation granularity.
constexpr DWORD kFallbackChunkSize = 0xA00000;
// ProductName and ProductVersion may run on past their field up to this length.
constexpr size_t kMaxHeaderTextChars = 256;
// An output path must fit FileName with its NUL.
constexpr int kMaxOutputPathChars = FILE_NAME_CHARS - 1;
constexpr TvChar kProductPrefix[] = u"PKT_";
constexpr size_t kProductPrefixChars = 4;

// The text's length counted from the field's start up to the first NUL; a text
// that fills its field runs on into the header bytes after it. Counting stops
// once it passes limit.
size_t RunOnLength(const PacketHeader& header, size_t fieldOffset, size_t limit) {
    const auto* bytes = reinterpret_cast<const BYTE*>(&header);
    size_t n = 0;
    while (n <= limit && fieldOffset + 2 * n + 2 <= sizeof(PacketHeader)) {
        TvChar c;
        std::memcpy(&c, bytes + fieldOffset + 2 * n, sizeof c);
        if (c == 0) break;
        ++n;
    }
    return n;
}

bool HoldsSeparator(const std::u16string& name) {
    for (TvChar c : name) {
        if (plat::IsPathSeparator(c)) return true;
    }
    return false;
}

}  // namespace

// One run of the standard reader; each step returns its result code.
class StandardPacketLoad {
public:
    StandardPacketLoad(CTavrinImp& imp, const TvChar* baseFolder, PacketHeader* header,
                       FileRecord** records, BOOL flag)
        : m_imp(imp), m_baseFolder(baseFolder), m_header(header), m_records(records), m_flag(flag) {}

    PK_ERROR_CODE Run() {
        // In the order the format demands; the first failure ends the load.
        const PK_ERROR_CODE rc = RunSteps(
            *this, {&StandardPacketLoad::Enter,             &StandardPacketLoad::CheckArguments,
                    &StandardPacketLoad::AllocateChunk,     &StandardPacketLoad::MeasurePacket,
                    &StandardPacketLoad::ReadHeader,        &StandardPacketLoad::CheckHeaderCrc,
                    &StandardPacketLoad::CheckVersion,      &StandardPacketLoad::TakeProductVersion,
                    &StandardPacketLoad::ClearNvBackup,     &StandardPacketLoad::CheckProductName,
                    &StandardPacketLoad::PrefixProductName, &StandardPacketLoad::CheckPacketSize,
                    &StandardPacketLoad::CheckFileCount,    &StandardPacketLoad::MakeFolder,
                    &StandardPacketLoad::SizeWorkTable,     &StandardPacketLoad::ReadTable,
                    &StandardPacketLoad::OpenPackInfo,      &StandardPacketLoad::ExtractRecords,
                    &StandardPacketLoad::ClosePackInfo,     &StandardPacketLoad::ReturnRecords,
                    &StandardPacketLoad::CheckDataCrc});
        Exit();
        return rc;
    }

private:
    PK_ERROR_CODE Enter() {
        const DWORD granularity = plat::AllocationGranularity();
        m_chunkSize = granularity ? granularity : kFallbackChunkSize;
        m_imp.BeginUnpack();
        return PK_SUCCEED;
    }

    PK_ERROR_CODE CheckArguments() {
        if (m_imp.m_hPacketFile == plat::kInvalidFile || !m_header || !m_records) {
            return PK_ERR_INVALID_PARAMETERS;
        }
        return PK_SUCCEED;
    }

    PK_ERROR_CODE AllocateChunk() {
        return m_chunk.Allocate(size_t(m_chunkSize) + plat::kCopyPhaseSlack) ? PK_SUCCEED
                                                                              : PK_ERR_NO_MEMORY;
    }

    PK_ERROR_CODE MeasurePacket() {
        if (!plat::GetFileSize(Packet(), &m_packetSize) || m_packetSize < PACKET_HEADER_SIZE) {
            return PK_ERR_PACKET_TOO_SMALL;
        }
        return PK_SUCCEED;
    }

    // At the file's current position: a load needs an Open of its own.
    PK_ERROR_CODE ReadHeader() {
        uint32_t got = 0;
        if (!plat::ReadFile(Packet(), m_header, PACKET_HEADER_SIZE, &got) ||
            got != PACKET_HEADER_SIZE) {
            return PK_ERR_READ_PACKET;
        }
        m_crc = 0;
        return PK_SUCCEED;
    }

    PK_ERROR_CODE CheckHeaderCrc() {
        m_crcGuarded = m_header->CrcMagic == PACKET_CRC_MAGIC;
        if (m_crcGuarded && Crc16(0, m_header, HEADER_CRC_SPAN + sizeof(WORD)) != 0) {
            return PK_ERR_CRC;
        }
        return PK_SUCCEED;
    }

    PK_ERROR_CODE CheckVersion() {
        const std::u16string tag = FieldText(m_header->pktVersion);
        if (tag == PACKET_VERSION_PLAIN || tag == PACKET_VERSION_SECURE ||
            (!m_imp.m_strExtraVersion.empty() && tag == m_imp.m_strExtraVersion)) {
            return PK_SUCCEED;
        }
        m_imp.LogFmtW(LOG_LEVEL_ERROR, u"Invalid Packet Version: %s", tag.c_str());
        return PK_ERR_VERSION_NOT_SUPPORTED;
    }

    PK_ERROR_CODE TakeProductVersion() {
        const size_t length = RunOnLength(*m_header, offsetof(PacketHeader, ProductVersion),
                                          kMaxHeaderTextChars);
        if (length > kMaxHeaderTextChars) {
            m_imp.LogFmtW(LOG_LEVEL_ERROR, u"Invalid PrdVersion; Pls confirm whether the header "
                                           u"information of PKT is correct.");
            return PK_ERR_LOAD_PACKET;
        }
        if (length > 0) {
            std::memcpy(m_imp.m_szProductVersion, m_header->ProductVersion, length * sizeof(TvChar));
            m_imp.m_szProductVersion[length] = 0;
            m_imp.m_nProductVersionLen = int(length);
        }
        return PK_SUCCEED;
    }

    PK_ERROR_CODE ClearNvBackup() {
        if (m_flag) m_header->IsNvBackup = 0;
        return PK_SUCCEED;
    }

    PK_ERROR_CODE CheckProductName() {
        m_nameLength = RunOnLength(*m_header, offsetof(PacketHeader, ProductName),
                                   kMaxHeaderTextChars);
        if (m_nameLength > kMaxHeaderTextChars) {
            m_imp.LogFmtW(LOG_LEVEL_ERROR, u"Invalid PrdName; Pls confirm whether the header "
                                           u"information of PKT is correct.");
            return PK_ERR_LOAD_PACKET;
        }
        return PK_SUCCEED;
    }

    // A name of 252 to 256 characters no longer fits its field with the prefix:
    // the prefixed name is cut to 255 characters, so the field keeps its NUL.
    // The characters after that NUL stay as they were.
    PK_ERROR_CODE PrefixProductName() {
        TvChar* name = m_header->ProductName;
        if (m_nameLength >= kProductPrefixChars &&
            std::memcmp(name, kProductPrefix, kProductPrefixChars * sizeof(TvChar)) == 0) {
            return PK_SUCCEED;
        }
        std::u16string prefixed = kProductPrefix;
        prefixed.append(name, m_nameLength);
        if (prefixed.size() > PRODUCT_NAME_CHARS - 1) prefixed.resize(PRODUCT_NAME_CHARS - 1);
        std::memcpy(name, prefixed.data(), prefixed.size() * sizeof(TvChar));
        name[prefixed.size()] = 0;
        return PK_SUCCEED;
    }

    PK_ERROR_CODE CheckPacketSize() {
        if (m_header->pktLowsize != DWORD(m_packetSize) ||
            m_header->pktHighsize != DWORD(m_packetSize >> 32)) {
            return PK_ERR_PACKET_SIZE;
        }
        return PK_SUCCEED;
    }

    PK_ERROR_CODE CheckFileCount() {
        return m_header->FileCount == 0 ? PK_ERR_NO_FILES : PK_SUCCEED;
    }

    PK_ERROR_CODE MakeFolder() {
        const PK_ERROR_CODE rc = m_imp.MakeExtractionFolder(m_baseFolder);
        if (rc != PK_SUCCEED) return rc;
        m_folderPrefix = m_imp.m_strOutputFolder + plat::kPathSeparator;
        return PK_SUCCEED;
    }

    // The count's own limit is checked here; the work table itself is
    // allocated only once the file is known to hold a table of that size, so
    // no count can make the reader take more memory than the file supplies.
    PK_ERROR_CODE SizeWorkTable() {
        const int32_t count = m_header->FileCount;
        if (count < 0 || count > MAX_FILE_COUNT) return PK_ERR_NO_MEMORY;
        m_tableBytes = DWORD(count) * FILE_RECORD_SIZE;
        return PK_SUCCEED;
    }

    PK_ERROR_CODE ReadTable() {
        uint64_t position = 0;
        if (!plat::SeekFile(Packet(), 0, plat::SeekFrom::Current, &position)) {
            return PK_ERR_SEEK_FILE;
        }
        m_position = position;
        return m_header->IsTableEncrypted ? ReadEncryptedTable() : ReadPlainTable();
    }

    PK_ERROR_CODE ReadEncryptedTable() {
        const DWORD stored = m_header->EncryptedTableSize;
        // A size beyond the rest of the file can only be a short read.
        if (!RangeWithin(m_position, stored, m_packetSize)) return PK_ERR_READ_PACKET;
        m_storedTable.reset(new (std::nothrow) BYTE[stored ? stored : 1]);
        if (!m_storedTable) return PK_ERR_NO_MEMORY;
        if (!ReadPacket(m_storedTable.get(), stored)) return PK_ERR_READ_PACKET;

        CTableCipher cipher;
        cipher.SetKey(m_imp.m_dwTableKey);
        BYTE* plain = nullptr;
        DWORD plainLength = 0;
        const BOOL decrypted = cipher.Decrypt(m_storedTable.get(), stored, &plain, &plainLength);
        m_plainTable.reset(plain);
        if (!decrypted) return PK_ERR_DECRYPT;
        if (plainLength < m_tableBytes) return PK_ERR_PARSE_INFO;

        if (!AllocateWorkTable()) return PK_ERR_NO_MEMORY;
        std::memcpy(static_cast<void*>(m_work.get()), plain, m_tableBytes);
        if (m_header->TableSize != m_tableBytes ||
            m_header->TableCrc != Crc16(0, m_work.get(), m_tableBytes)) {
            return PK_ERR_INVALID_DECRYPTED_DATA;
        }
        if (m_crcGuarded) m_crc = Crc16(0, m_storedTable.get(), stored);
        m_storedTable.reset();
        m_plainTable.reset();
        return PK_SUCCEED;
    }

    PK_ERROR_CODE ReadPlainTable() {
        if (!RangeWithin(m_position, m_tableBytes, m_packetSize)) return PK_ERR_READ_PACKET;
        if (!AllocateWorkTable()) return PK_ERR_NO_MEMORY;
        if (!ReadPacket(m_work.get(), m_tableBytes)) return PK_ERR_READ_PACKET;
        if (m_crcGuarded) m_crc = Crc16(0, m_work.get(), m_tableBytes);
        return PK_SUCCEED;
    }

    PK_ERROR_CODE OpenPackInfo() {
        m_packInfo.Reset(m_imp.CreatePackInfoFile(m_imp.m_strOutputFolder.c_str()));
        if (!m_packInfo.IsOpen()) {
            m_imp.LogFmtW(LOG_LEVEL_ERROR, u"PKTInfo Create Fail!");
            return PK_ERR_UNDEFINED;
        }
        m_imp.WritePackInfoHeader(m_packInfo.Get(), *m_header);
        return PK_SUCCEED;
    }

    PK_ERROR_CODE ExtractRecords() {
        const size_t count = size_t(m_header->FileCount);
        for (size_t i = 0; i < count; ++i) {
            const PK_ERROR_CODE rc = ExtractRecord(m_work[i], i + 1 == count);
            if (rc != PK_SUCCEED) return rc;
        }
        return PK_SUCCEED;
    }

    PK_ERROR_CODE ExtractRecord(FileRecord& record, bool last) {
        plat::RestoreWaitCursor();
        if (record.FileID[0] != 0) m_imp.WritePackInfoRecord(m_packInfo.Get(), record);

        const uint64_t size = record.FileSize();
        if (size >= m_packetSize) return PK_ERR_READ_PACKET;
        if (size == 0) {
            if (m_flag && record.FileFlag != 0 && record.FileOmitFlag == 0) {
                m_imp.m_bEmptyRequired = 1;
            }
            return PK_SUCCEED;
        }

        const bool heldBack = m_imp.IsHeldBack(record);
        const bool nameLeavesFolder = HoldsSeparator(FieldText(record.FileName));
        const std::u16string path = m_imp.MakeOutputPath(m_folderPrefix, record, heldBack);
        if (path.size() > size_t(kMaxOutputPathChars)) {
            m_imp.LogFmtW(LOG_LEVEL_INFO, u"%s", path.c_str());
            m_imp.LogFmtW(LOG_LEVEL_ERROR, u"The length of the path is greater than %d",
                          kMaxOutputPathChars);
            return PK_ERR_READ_PACKET;
        }
        std::memset(record.FileName, 0, sizeof record.FileName);
        std::memcpy(record.FileName, path.data(), path.size() * sizeof(TvChar));
        if (last) m_imp.m_strConfigPath = path;
        if (last && record.FileID[0] == 0) m_dropCount = 1;

        // Only a bare name stays inside the extraction folder.
        if (nameLeavesFolder) return PK_ERR_CREATE_FILE;
        plat::OwnedFile output(plat::CreateForWrite(path.c_str()));
        if (!output.IsOpen()) return PK_ERR_CREATE_FILE;
        const PK_ERROR_CODE rc = CopyData(record, heldBack, last, output.Get());
        output.Close();
        if (rc != PK_SUCCEED) return rc;
        if (heldBack) m_imp.HidePlaceholder(path);
        return PK_SUCCEED;
    }

    PK_ERROR_CODE CopyData(const FileRecord& record, bool heldBack, bool last,
                           plat::FileHandle output) {
        uint64_t rest = record.FileSize();
        DWORD n = m_chunkSize;
        while (rest > 0) {
            if (heldBack && m_imp.m_nLoadPolicy == 2) return SkipData(record);
            Notify(PROGRESS_STEP, int(DWORD(m_position * 100 / m_packetSize)));
            if (n > rest) n = DWORD(rest);
            BYTE* const data = m_chunk.Data() + plat::CopyPhase(m_position, record.FileSize() - rest);
            if (!ReadPacket(data, n)) return PK_ERR_READ_PACKET;
            if (m_crcGuarded) m_crc = Crc16(m_crc, data, n);
            // The configuration document is stored with a trailing NUL that the
            // extracted file doesn't carry; the byte still counts in the CRC.
            DWORD keep = n;
            if (last && n == rest && data[n - 1] == 0) keep = n - 1;
            if (!heldBack && keep > 0) {
                uint32_t written = 0;
                if (!plat::WriteFile(output, data, keep, &written) || written != keep) {
                    return PK_ERR_WRITE_FILE;
                }
            }
            rest -= n;
        }
        return PK_SUCCEED;
    }

    // A held-back file's data is neither read nor taken into the CRC. A target
    // past the end of the file would land on no data: that is a failed skip.
    PK_ERROR_CODE SkipData(const FileRecord& record) {
        const uint64_t offset = record.DataOffset();
        const uint64_t size = record.FileSize();
        if (!RangeWithin(offset, size, m_packetSize)) return PK_ERR_SEEK_FILE;
        const uint64_t target = offset + size;
        uint64_t landed = 0;
        if (!plat::SeekFile(Packet(), int64_t(target), plat::SeekFrom::Begin, &landed) ||
            landed != target) {
            return PK_ERR_SEEK_FILE;
        }
        m_position = target;
        return PK_SUCCEED;
    }

    PK_ERROR_CODE ClosePackInfo() {
        m_packInfo.Close();
        return PK_SUCCEED;
    }

    PK_ERROR_CODE ReturnRecords() {
        m_header->FileCount -= m_dropCount;
        const size_t count = size_t(m_header->FileCount);
        FileRecord* array = new (std::nothrow) FileRecord[count];
        *m_records = array;
        if (!array) return PK_ERR_NO_MEMORY;
        std::memcpy(static_cast<void*>(array), m_work.get(), count * sizeof(FileRecord));
        return PK_SUCCEED;
    }

    // Under the skip policy a held-back file's data never entered the running
    // CRC, so the data CRC is not enforced there, whether or not anything was
    // actually skipped.
    PK_ERROR_CODE CheckDataCrc() {
        if (!m_crcGuarded) return PK_SUCCEED;
        const auto* stored = reinterpret_cast<const BYTE*>(m_header) + offsetof(PacketHeader, DataCrc);
        if (Crc16(m_crc, stored, sizeof(WORD)) == 0) return PK_SUCCEED;
        if (m_imp.m_nMaxDataLength != 0 && m_imp.m_nLoadPolicy == 2) return PK_SUCCEED;
        return PK_ERR_CRC;
    }

    // Every way out passes here, whatever the result.
    void Exit() {
        m_packInfo.Close();
        m_chunk.Reset();
        m_storedTable.reset();
        m_plainTable.reset();
        m_work.reset();
        m_imp.EndUnpack();
    }

    bool AllocateWorkTable() {
        m_work.reset(new (std::nothrow) FileRecord[size_t(m_header->FileCount)]);
        return m_work != nullptr;
    }

    bool ReadPacket(void* buffer, DWORD n) {
        uint32_t got = 0;
        const bool ok = plat::ReadFile(Packet(), buffer, n, &got);
        m_position += got;
        return ok && got == n;
    }

    void Notify(int kind, int value) { m_imp.m_pCreation->pProgress->Notify(kind, value); }
    plat::FileHandle Packet() const { return m_imp.m_hPacketFile; }

    CTavrinImp& m_imp;
    const TvChar* m_baseFolder;
    PacketHeader* m_header;
    FileRecord** m_records;
    BOOL m_flag;

    DWORD m_chunkSize = 0;
    uint64_t m_packetSize = 0;
    uint64_t m_position = 0;  // the packet file's position, as read so far
    bool m_crcGuarded = false;
    WORD m_crc = 0;
    size_t m_nameLength = 0;
    DWORD m_tableBytes = 0;
    std::u16string m_folderPrefix;
    int32_t m_dropCount = 0;

    plat::AlignedBuffer m_chunk;  // data sits at a phase clear of the slow copies
    std::unique_ptr<BYTE[]> m_storedTable;
    std::unique_ptr<BYTE[]> m_plainTable;
    std::unique_ptr<FileRecord[]> m_work;
    plat::OwnedFile m_packInfo;
};

PK_ERROR_CODE CTavrinImp::LoadStandardPacket(const TvChar* baseFolder, PacketHeader* header,
                                             FileRecord** records, BOOL flag) {
    return StandardPacketLoad(*this, baseFolder, header, records, flag).Run();
}
