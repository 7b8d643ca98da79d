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
#include "engine/Readers.h"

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

}  // namespace

// One run of the standard reader; each step returns its result code.
class StandardPacketLoad {
public:
    StandardPacketLoad(const LoadInputs& in, const LoadArguments& args, LoadOutputs& out)
        : m_in(in), m_baseFolder(args.baseFolder), m_header(args.header), m_records(args.records),
          m_flag(args.flag), m_out(out), m_output(in.namingLock) {}

    PK_ERROR_CODE Run() {
        using L = StandardPacketLoad;
        // In the order the format demands; the first failure ends the load.
        static constexpr LoadStep<L> kSteps[] = {
            {"Enter", &L::Enter},
            {"CheckArguments", &L::CheckArguments},
            {"AllocateChunk", &L::AllocateChunk},
            {"MeasurePacket", &L::MeasurePacket},
            {"ReadHeader", &L::ReadHeader},
            {"CheckHeaderCrc", &L::CheckHeaderCrc},
            {"CheckVersion", &L::CheckVersion},
            {"TakeProductVersion", &L::TakeProductVersion},
            {"ClearNvBackup", &L::ClearNvBackup},
            {"CheckProductName", &L::CheckProductName},
            {"PrefixProductName", &L::PrefixProductName},
            {"CheckPacketSize", &L::CheckPacketSize},
            {"CheckFileCount", &L::CheckFileCount},
            {"MakeFolder", &L::MakeFolder},
            {"SizeWorkTable", &L::SizeWorkTable},
            {"LocateTable", &L::LocateTable},
            {"ReadStoredTable", &L::ReadStoredTable},
            {"DecryptTable", &L::DecryptTable},
            {"CheckDecryptedTable", &L::CheckDecryptedTable},
            {"OpenPackInfo", &L::OpenPackInfo},
            {"ExtractRecords", &L::ExtractRecords},
            {"ClosePackInfo", &L::ClosePackInfo},
            {"ReturnRecords", &L::ReturnRecords},
            {"CheckDataCrc", &L::CheckDataCrc},
        };
        return RunSteps(*this, kSteps, &L::Exit);
    }

private:
    PK_ERROR_CODE Enter() {
        const DWORD granularity = plat::AllocationGranularity();
        m_chunkSize = granularity ? granularity : kFallbackChunkSize;
        return PK_SUCCEED;
    }

    PK_ERROR_CODE CheckArguments() {
        if (m_in.packet == plat::kInvalidFile || !m_header || !m_records) {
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
            (!m_in.extraVersion.empty() && tag == m_in.extraVersion)) {
            return PK_SUCCEED;
        }
        m_in.log.LogFmtW(LOG_LEVEL_ERROR, u"Invalid Packet Version: %s", tag.c_str());
        return PK_ERR_VERSION_NOT_SUPPORTED;
    }

    PK_ERROR_CODE TakeProductVersion() {
        const size_t length = RunOnLength(*m_header, offsetof(PacketHeader, ProductVersion),
                                          kMaxHeaderTextChars);
        if (length > kMaxHeaderTextChars) {
            m_in.log.LogFmtW(LOG_LEVEL_ERROR, u"Invalid PrdVersion; Pls confirm whether the header "
                                           u"information of PKT is correct.");
            return PK_ERR_LOAD_PACKET;
        }
        // The text may run on past its field: it is taken from the header's bytes.
        m_out.productVersion.resize(length);
        std::memcpy(m_out.productVersion.data(), m_header->ProductVersion, length * sizeof(TvChar));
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
            m_in.log.LogFmtW(LOG_LEVEL_ERROR, u"Invalid PrdName; Pls confirm whether the header "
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
        const PK_ERROR_CODE rc = m_output.MakeFolder(m_baseFolder);
        if (m_output.Named()) m_out.outputFolder = m_output.Folder();
        return rc;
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

    // The table as stored, right after the header: FileCount records, or
    // EncryptedTableSize bytes. A length beyond the rest of the file can only
    // be a short read.
    PK_ERROR_CODE LocateTable() {
        uint64_t position = 0;
        if (!plat::SeekFile(Packet(), 0, plat::SeekFrom::Current, &position)) {
            return PK_ERR_SEEK_FILE;
        }
        m_position = position;
        m_storedBytes = m_header->IsTableEncrypted ? m_header->EncryptedTableSize : m_tableBytes;
        return RangeWithin(m_position, m_storedBytes, m_packetSize) ? PK_SUCCEED
                                                                    : PK_ERR_READ_PACKET;
    }

    // A plain table is read straight into the work table.
    PK_ERROR_CODE ReadStoredTable() {
        BYTE* into = nullptr;
        if (m_header->IsTableEncrypted) {
            m_storedTable.reset(new (std::nothrow) BYTE[m_storedBytes ? m_storedBytes : 1]);
            into = m_storedTable.get();
        } else if (AllocateWorkTable()) {
            into = reinterpret_cast<BYTE*>(m_work.get());
        }
        if (!into) return PK_ERR_NO_MEMORY;
        if (!ReadPacket(into, m_storedBytes)) return PK_ERR_READ_PACKET;
        if (m_crcGuarded) m_crc = Crc16(0, into, m_storedBytes);
        return PK_SUCCEED;
    }

    PK_ERROR_CODE DecryptTable() {
        if (!m_header->IsTableEncrypted) return PK_SUCCEED;
        CTableCipher cipher;
        cipher.SetKey(m_in.tableKey);
        BYTE* plain = nullptr;
        DWORD plainLength = 0;
        const BOOL decrypted = cipher.Decrypt(m_storedTable.get(), m_storedBytes, &plain, &plainLength);
        m_plainTable.reset(plain);
        m_storedTable.reset();
        if (!decrypted) return PK_ERR_DECRYPT;
        if (plainLength < m_tableBytes) return PK_ERR_PARSE_INFO;
        if (!AllocateWorkTable()) return PK_ERR_NO_MEMORY;
        std::memcpy(static_cast<void*>(m_work.get()), plain, m_tableBytes);
        m_plainTable.reset();
        return PK_SUCCEED;
    }

    PK_ERROR_CODE CheckDecryptedTable() {
        if (!m_header->IsTableEncrypted) return PK_SUCCEED;
        if (m_header->TableSize != m_tableBytes ||
            m_header->TableCrc != Crc16(0, m_work.get(), m_tableBytes)) {
            return PK_ERR_INVALID_DECRYPTED_DATA;
        }
        return PK_SUCCEED;
    }

    PK_ERROR_CODE OpenPackInfo() {
        if (!m_output.OpenPackInfo()) {
            m_in.log.LogFmtW(LOG_LEVEL_ERROR, u"PKTInfo Create Fail!");
            return PK_ERR_UNDEFINED;
        }
        return m_output.AppendPackInfo(PackInfoHeaderBlock(*m_header));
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
        if (record.FileID[0] != 0) {
            const PK_ERROR_CODE rc = m_output.AppendPackInfo(PackInfoRecordBlock(record));
            if (rc != PK_SUCCEED) return rc;
        }

        const uint64_t size = record.FileSize();
        if (size >= m_packetSize) return PK_ERR_READ_PACKET;
        if (size == 0) {
            if (m_flag && record.FileFlag != 0 && record.FileOmitFlag == 0) {
                m_out.emptyRequired = true;
            }
            return PK_SUCCEED;
        }
        // Data lies back to back in table order: a named record whose offset
        // points anywhere else would be read from one place and repacked, or
        // skipped, from another.
        if (record.FileName[0] != 0 && record.DataOffset() != m_position) return PK_ERR_PARSE_INFO;

        const bool heldBack = IsHeldBack(record, m_in.settings);
        const std::u16string name = m_output.OutputName(FieldText(record.FileName), heldBack);
        const std::u16string path = m_output.PathOf(name);
        if (path.size() > size_t(kMaxOutputPathChars)) {
            m_in.log.LogFmtW(LOG_LEVEL_INFO, u"%s", path.c_str());
            m_in.log.LogFmtW(LOG_LEVEL_ERROR, u"The length of the path is greater than %d",
                             kMaxOutputPathChars);
            return PK_ERR_READ_PACKET;
        }
        std::memset(record.FileName, 0, sizeof record.FileName);
        std::memcpy(record.FileName, path.data(), path.size() * sizeof(TvChar));
        if (last) m_out.configPath = path;
        if (last && record.FileID[0] == 0) m_dropCount = 1;

        ExtractionOutput::File output;
        PK_ERROR_CODE rc = m_output.Create(name, output);
        if (rc != PK_SUCCEED) return rc;
        rc = CopyData(record, heldBack, last, output);
        output.Close();
        if (rc != PK_SUCCEED) return rc;
        if (heldBack) m_output.Hide(name);
        return PK_SUCCEED;
    }

    PK_ERROR_CODE CopyData(const FileRecord& record, bool heldBack, bool last,
                           ExtractionOutput::File& output) {
        uint64_t rest = record.FileSize();
        DWORD n = m_chunkSize;
        while (rest > 0) {
            if (heldBack && m_in.settings.loadPolicy == 2) return SkipData(record);
            Notify(PROGRESS_STEP, int(DWORD(m_position * 100 / m_packetSize)));
            if (n > rest) n = DWORD(rest);
            BYTE* const data = m_chunk.Data() + plat::CopyPhase(m_position, record.FileSize() - rest);
            if (!ReadPacket(data, n)) return PK_ERR_READ_PACKET;
            if (m_crcGuarded) m_crc = Crc16(m_crc, data, n);
            // The configuration document is stored with a trailing NUL that the
            // extracted file doesn't carry; the byte still counts in the CRC.
            DWORD keep = n;
            if (last && n == rest && data[n - 1] == 0) keep = n - 1;
            if (!heldBack && !output.Write(data, keep)) return PK_ERR_WRITE_FILE;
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
        m_output.ClosePackInfo();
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
        if (m_in.settings.maxDataLength != 0 && m_in.settings.loadPolicy == 2) return PK_SUCCEED;
        return PK_ERR_CRC;
    }

    // Every way out passes here, whatever the result. The folder stays held
    // until the load object ends.
    void Exit() {
        m_output.ClosePackInfo();
        m_chunk.Reset();
        m_storedTable.reset();
        m_plainTable.reset();
        m_work.reset();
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

    void Notify(int kind, int value) { m_in.progress->Notify(kind, value); }
    plat::FileHandle Packet() const { return m_in.packet; }

    const LoadInputs& m_in;
    const TvChar* m_baseFolder;
    PacketHeader* m_header;
    FileRecord** m_records;
    BOOL m_flag;
    LoadOutputs& m_out;
    ExtractionOutput m_output;

    DWORD m_chunkSize = 0;
    uint64_t m_packetSize = 0;
    uint64_t m_position = 0;  // the packet file's position, as read so far
    bool m_crcGuarded = false;
    WORD m_crc = 0;
    size_t m_nameLength = 0;
    DWORD m_tableBytes = 0;   // of the plain table
    DWORD m_storedBytes = 0;  // of the table as stored
    int32_t m_dropCount = 0;

    plat::AlignedBuffer m_chunk;  // data sits at a phase clear of the slow copies
    std::unique_ptr<BYTE[]> m_storedTable;
    std::unique_ptr<BYTE[]> m_plainTable;
    std::unique_ptr<FileRecord[]> m_work;
};

PK_ERROR_CODE ReadStandardPacket(const LoadInputs& in, const LoadArguments& args, LoadOutputs& out) {
    return StandardPacketLoad(in, args, out).Run();
}
