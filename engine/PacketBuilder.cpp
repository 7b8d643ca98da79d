// The packet builder. It plans the whole packet in memory first (header, table,
// every record's size and offset), then writes it front to back and writes the
// header a second time once the length and both CRCs are known.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "engine/Crc16.h"
#include "engine/ExtractionOutput.h"
#include "engine/InterfaceGuard.h"
#include "engine/PacketBuilder.h"
#include "engine/TableCipher.h"
#include "engine/TavrinImp.h"
#include "platform/FileWrapper.h"
#include "platform/Platform.h"

namespace {

constexpr uint32_t kCopyChunk = 10 * 1024 * 1024;
// A chunk goes out in pieces: one write of a whole chunk makes the system find
// large page-cache blocks, which can be slow to come by. And the device is
// asked to start on what has been written every so often, so that it works
// while the copy goes on instead of all at the flush.
constexpr uint32_t kWritePiece = 1024 * 1024;
constexpr uint64_t kWriteBackStride = 32 * 1024 * 1024;
// The packet holds one record more than the caller gives: the configuration
// record. The table of all of them must fit in 32 bits.
constexpr int32_t kMaxCallerFileCount = MAX_FILE_COUNT - 1;
// "%s.xml" of the product name, with its NUL, must fit a FileName field.
constexpr size_t kMaxProductNameChars = FILE_NAME_CHARS - 5;

bool EndsInsideField(const TvChar* field, size_t chars, size_t maxChars) {
    return plat::WideLengthBounded(field, chars) <= maxChars;
}

// The extra tag, cut to 21 characters and NUL-padded, leaves the field's last
// unit as the caller's; a built-in tag replaces only its own ten units.
static_assert(sizeof PACKET_VERSION_PLAIN == sizeof PACKET_VERSION_SECURE);
void WriteVersionTag(PacketHeader& header, const std::u16string& extraVersion,
                     const TvChar* builtIn) {
    if (extraVersion.empty()) {
        std::memcpy(header.pktVersion, builtIn, sizeof PACKET_VERSION_PLAIN);
        return;
    }
    for (size_t i = 0; i + 1 < size_t(PACKET_VERSION_CHARS); ++i)
        header.pktVersion[i] = i < extraVersion.size() ? extraVersion[i] : TvChar(0);
}

// The table keeps the base name only. Either separator counts: a path written
// with '/' would otherwise store a name that no reader accepts.
void SetStoredName(FileRecord& entry, const TvChar* fullName, bool flagRecord) {
    const size_t length = plat::WideLength(fullName);
    size_t start = length;
    while (start > 0 && !plat::IsPathSeparator(fullName[start - 1])) --start;
    size_t end = length;
    if (flagRecord) end = std::max(start, length - std::min(length, kFlagSuffixChars));
    std::memset(entry.FileName, 0, sizeof entry.FileName);
    std::copy(fullName + start, fullName + end, entry.FileName);
}

struct BuildArgs {
    const PacketHeader* header;
    const TvChar* configPath;
    FileRecord* records;
    const TvChar* sourcePacketPath;
    bool secure;
};

// One build: its working state and its steps, in the order they run.
class PacketBuild {
public:
    PacketBuild(CTavrinImp& owner, plat::FileHandle packetFile,
                const std::u16string& extraVersion, DWORD tableKey, const BuildArgs& args)
        : m_owner(owner),
          m_packetHandle(packetFile),
          m_packet(packetFile),
          m_extraVersion(extraVersion),
          m_tableKey(tableKey),
          m_args(args) {}
    PacketBuild(const PacketBuild&) = delete;
    PacketBuild& operator=(const PacketBuild&) = delete;
    ~PacketBuild() { Release(); }

    PK_ERROR_CODE Run();
    // Frees every buffer and closes the source packet and any open input; the
    // packet file stays open.
    void Release();

private:
    PK_ERROR_CODE CheckArguments() const;
    PK_ERROR_CODE RefuseThePacketAsInput() const;
    void StartHeader();
    PK_ERROR_CODE AllocateTable();
    PK_ERROR_CODE SettleTableLength();
    void PlanRecords();
    PK_ERROR_CODE PlanConfigRecord();
    PK_ERROR_CODE WriteHeaderAndTable();
    PK_ERROR_CODE OpenSourcePacket();
    PK_ERROR_CODE AllocateCopyBuffer();
    PK_ERROR_CODE CopyData();
    PK_ERROR_CODE OpenInput(const FileRecord& record, plat::FileHandle* input, uint64_t* position);
    PK_ERROR_CODE CopyBytes(plat::FileHandle input, uint64_t position, uint64_t count);
    bool WriteData(const BYTE* data, uint32_t n);
    PK_ERROR_CODE WriteDocument();
    PK_ERROR_CODE SettleLength();
    PK_ERROR_CODE WriteFinalHeader();

    void PutEntry(size_t index, const FileRecord& entry) {
        std::memcpy(m_table.get() + index * FILE_RECORD_SIZE, &entry, FILE_RECORD_SIZE);
    }
    void CloseInput() {
        if (m_input != plat::kInvalidFile) plat::CloseFile(m_input);
        m_input = plat::kInvalidFile;
    }
    void CloseSource() {
        if (m_source != plat::kInvalidFile) plat::CloseFile(m_source);
        m_source = plat::kInvalidFile;
    }

    CTavrinImp& m_owner;
    const plat::FileHandle m_packetHandle;
    plat::FileWrapper m_packet;
    const std::u16string& m_extraVersion;
    const DWORD m_tableKey;
    const BuildArgs m_args;
    int32_t m_callerCount = 0;

    PacketHeader m_header;
    CTableCipher m_cipher;
    std::unique_ptr<BYTE[]> m_table;
    std::unique_ptr<BYTE[]> m_encrypted;
    std::unique_ptr<BYTE[]> m_document;
    plat::AlignedBuffer m_buffer;
    DWORD m_tableLength = 0;        // plain: (caller's count + 1) * 2580
    DWORD m_storedTableLength = 0;  // as written: plain or encrypted
    DWORD m_documentLength = 0;
    plat::FileHandle m_source = plat::kInvalidFile;
    plat::FileHandle m_input = plat::kInvalidFile;
    uint64_t m_offset = 0;  // where the next record's data goes
    uint64_t m_plannedEnd = 0;     // the packet's length by the plan
    uint64_t m_written = 0;        // the packet's length so far
    uint64_t m_writeBackFrom = 0;  // the first byte not yet handed to the device
    WORD m_crc = 0;         // of everything after the header written so far
    bool m_hasFlagRecord = false;
};

PK_ERROR_CODE PacketBuild::Run() {
    if (PK_ERROR_CODE rc = CheckArguments()) return rc;
    if (PK_ERROR_CODE rc = RefuseThePacketAsInput()) return rc;
    StartHeader();
    if (PK_ERROR_CODE rc = AllocateTable()) return rc;
    if (PK_ERROR_CODE rc = SettleTableLength()) return rc;
    PlanRecords();
    if (PK_ERROR_CODE rc = PlanConfigRecord()) return rc;
    if (PK_ERROR_CODE rc = WriteHeaderAndTable()) return rc;
    if (PK_ERROR_CODE rc = OpenSourcePacket()) return rc;
    if (PK_ERROR_CODE rc = AllocateCopyBuffer()) return rc;
    if (PK_ERROR_CODE rc = CopyData()) return rc;
    if (PK_ERROR_CODE rc = WriteDocument()) return rc;
    if (PK_ERROR_CODE rc = SettleLength()) return rc;
    return WriteFinalHeader();
}

void PacketBuild::Release() {
    m_encrypted.reset();
    m_document.reset();
    m_table.reset();
    m_buffer.Reset();
    CloseSource();
    CloseInput();
}

// Besides the open file and the pointers, the counts and names are checked
// here, before anything is written: a packet with an unterminated name or a
// table longer than 32 bits can count would be refused by every reader.
PK_ERROR_CODE PacketBuild::CheckArguments() const {
    if (m_packetHandle == plat::kInvalidFile || !m_args.header || !m_args.configPath ||
        !m_args.records)
        return PK_ERR_INVALID_PARAMETERS;
    const PacketHeader& header = *m_args.header;
    if (header.FileCount < 0 || header.FileCount > kMaxCallerFileCount)
        return PK_ERR_INVALID_PARAMETERS;
    if (!EndsInsideField(header.ProductName, kMaxProductNameChars + 1, kMaxProductNameChars))
        return PK_ERR_INVALID_PARAMETERS;
    for (int32_t i = 0; i < header.FileCount; ++i) {
        if (!EndsInsideField(m_args.records[i].FileName, FILE_NAME_CHARS, FILE_NAME_CHARS - 1))
            return PK_ERR_INVALID_PARAMETERS;
    }
    return PK_SUCCEED;
}

// Opening the packet for writing has emptied it: an input that is that file
// would be read back empty or half-written and packed as if it were whole.
PK_ERROR_CODE PacketBuild::RefuseThePacketAsInput() const {
    if (plat::IsSameFile(m_packetHandle, m_args.configPath)) return PK_ERR_OPEN_FILE;
    for (int32_t i = 0; i < m_args.header->FileCount; ++i) {
        const TvChar* name = m_args.records[i].FileName;
        if (name[0] != 0 && plat::IsSameFile(m_packetHandle, name)) return PK_ERR_OPEN_FILE;
    }
    return PK_SUCCEED;
}

void PacketBuild::StartHeader() {
    m_header = *m_args.header;
    m_callerCount = m_header.FileCount;
    WriteVersionTag(m_header, m_extraVersion,
                    m_args.secure ? PACKET_VERSION_SECURE : PACKET_VERSION_PLAIN);
    m_header.FileCount = m_callerCount + 1;
    m_header.TableOffset = PACKET_HEADER_SIZE;
}

PK_ERROR_CODE PacketBuild::AllocateTable() {
    m_tableLength = DWORD(m_callerCount + 1) * FILE_RECORD_SIZE;
    m_cipher.SetKey(m_tableKey);
    m_table.reset(new (std::nothrow) BYTE[m_tableLength]);
    return m_table ? PK_SUCCEED : PK_ERR_NO_MEMORY;
}

PK_ERROR_CODE PacketBuild::SettleTableLength() {
    m_storedTableLength = m_tableLength;
    if (m_args.secure) {
        m_storedTableLength = m_cipher.GetEncryptedSize(m_tableLength);
        if (m_storedTableLength == 0xFFFFFFFFu) return PK_ERR_ENCRYPTED_SIZE;
    }
    m_offset = uint64_t(PACKET_HEADER_SIZE) + m_storedTableLength;
    std::memset(m_table.get(), 0, m_tableLength);
    return PK_SUCCEED;
}

// Settles every record's size and offset, writing them back into the caller's
// array. A ".flag" record keeps its size and offset in the source packet there;
// only its table entry gets the new offset.
void PacketBuild::PlanRecords() {
    IZelkor& self = m_owner;
    for (int32_t i = 0; i < m_callerCount; ++i) {
        FileRecord& record = m_args.records[i];
        FileRecord entry;
        if (record.FileName[0] == 0) {
            record.SetFileSize(0);
            record.SetDataOffset(0);
            entry = record;
        } else if (self.IsFlagFile(record.FileName)) {
            m_hasFlagRecord = true;
            entry = record;
            entry.SetDataOffset(m_offset);
            SetStoredName(entry, record.FileName, true);
        } else {
            record.SetFileSize(GetFileSize64(record.FileName));
            record.SetDataOffset(m_offset);
            entry = record;
            SetStoredName(entry, record.FileName, false);
        }
        PutEntry(size_t(i), entry);
        m_offset += record.FileSize();
    }
}

PK_ERROR_CODE PacketBuild::PlanConfigRecord() {
    FileRecord config;
    plat::FormatW(config.FileName, FILE_NAME_CHARS, u"%s.xml", m_header.ProductName);
    BYTE* document = nullptr;
    int length = 0;
    if (!m_owner.ReadWholeFile(m_args.configPath, &document, &length)) return PK_ERR_LOAD_FILE;
    m_document.reset(document);
    m_documentLength = DWORD(length);
    config.SetFileSize(m_documentLength);
    config.SetDataOffset(m_offset);
    config.FileFlag = 2;
    PutEntry(size_t(m_callerCount), config);
    m_plannedEnd = m_offset + m_documentLength;
    return PK_SUCCEED;
}

// The header written here is the first form: the caller's sizes and CRCs
// still stand in it until the final header replaces it.
PK_ERROR_CODE PacketBuild::WriteHeaderAndTable() {
    const BYTE* stored = m_table.get();
    if (m_args.secure) {
        BYTE* encrypted = nullptr;
        DWORD encryptedLength = 0;
        if (!m_cipher.Encrypt(m_table.get(), m_tableLength, &encrypted, &encryptedLength))
            return PK_ERR_ENCRYPT;
        m_encrypted.reset(encrypted);
        // Every DataOffset in the table was planned on the stored length.
        if (encryptedLength != m_storedTableLength) return PK_ERR_ENCRYPT;
        m_header.IsTableEncrypted = 1;
        m_header.TableSize = m_tableLength;
        m_header.EncryptedTableSize = encryptedLength;
        m_header.TableCrc = Crc16(0, m_table.get(), m_tableLength);
        stored = m_encrypted.get();
    }
    if (!m_packet.Write(&m_header, PACKET_HEADER_SIZE) ||
        !m_packet.Write(stored, m_storedTableLength))
        return PK_ERR_WRITE_FILE;
    m_crc = Crc16(0, stored, m_storedTableLength);
    m_written = m_writeBackFrom = uint64_t(PACKET_HEADER_SIZE) + m_storedTableLength;
    return PK_SUCCEED;
}

PK_ERROR_CODE PacketBuild::OpenSourcePacket() {
    if (!m_hasFlagRecord) return PK_SUCCEED;
    // The packet being written can't be its own source: reads at the old
    // offsets would take the new packet's bytes.
    if (!m_args.sourcePacketPath || plat::IsSameFile(m_packetHandle, m_args.sourcePacketPath))
        return PK_ERR_OPEN_SOURCE_PKT;
    m_source = plat::OpenForRead(m_args.sourcePacketPath);
    return m_source == plat::kInvalidFile ? PK_ERR_OPEN_SOURCE_PKT : PK_SUCCEED;
}

PK_ERROR_CODE PacketBuild::AllocateCopyBuffer() {
    return m_buffer.Allocate(kCopyChunk + plat::kCopyPhaseSlack) ? PK_SUCCEED : PK_ERR_NO_MEMORY;
}

PK_ERROR_CODE PacketBuild::CopyData() {
    for (int32_t i = 0; i < m_callerCount; ++i) {
        plat::RestoreWaitCursor();
        const FileRecord& record = m_args.records[i];
        if (record.FileName[0] == 0) continue;
        plat::FileHandle input = plat::kInvalidFile;
        uint64_t position = 0;
        PK_ERROR_CODE rc = OpenInput(record, &input, &position);
        if (rc == PK_SUCCEED) rc = CopyBytes(input, position, record.FileSize());
        CloseInput();
        if (rc) return rc;
    }
    return PK_SUCCEED;
}

// A ".flag" record's data is read from the source packet at the offset its
// record carries; any other record's from its own file.
PK_ERROR_CODE PacketBuild::OpenInput(const FileRecord& record, plat::FileHandle* input,
                                     uint64_t* position) {
    IZelkor& self = m_owner;
    if (self.IsFlagFile(record.FileName)) {
        const uint64_t offset = record.DataOffset();
        if (!plat::SeekFile(m_source, int64_t(offset), plat::SeekFrom::Begin, position) ||
            *position != offset)
            return PK_ERR_SEEK_FILE;
        *input = m_source;
        return PK_SUCCEED;
    }
    m_input = plat::OpenForRead(record.FileName);
    if (m_input == plat::kInvalidFile) return PK_ERR_OPEN_FILE;
    *input = m_input;
    *position = 0;
    return PK_SUCCEED;
}

// The count is unsigned: a ".flag" record's size comes from the caller, and a
// huge one must end in a failed read, not in a silently skipped copy. A short
// chunk is an error even when some bytes came, since the table promises them.
// position is the input's read position, which with the packet's length
// settles where in the buffer the chunk lands.
PK_ERROR_CODE PacketBuild::CopyBytes(plat::FileHandle input, uint64_t position, uint64_t count) {
    while (count > 0) {
        const uint32_t n = uint32_t(std::min<uint64_t>(count, kCopyChunk));
        BYTE* const data = m_buffer.Data() + plat::CopyPhase(position, m_written);
        uint32_t moved = 0;
        if (!plat::ReadFile(input, data, n, &moved) || moved != n) return PK_ERR_READ_FILE;
        if (!WriteData(data, n)) return PK_ERR_WRITE_FILE;
        m_crc = Crc16(m_crc, data, n);
        position += n;
        count -= n;
    }
    return PK_SUCCEED;
}

bool PacketBuild::WriteData(const BYTE* data, uint32_t n) {
    for (uint32_t done = 0; done < n;) {
        const uint32_t piece = std::min(n - done, kWritePiece);
        if (!m_packet.Write(data + done, piece)) return false;
        done += piece;
        m_written += piece;
        if (m_written - m_writeBackFrom >= kWriteBackStride) {
            plat::StartWriteBack(m_packetHandle, m_writeBackFrom, m_written - m_writeBackFrom);
            m_writeBackFrom = m_written;
        }
    }
    return true;
}

PK_ERROR_CODE PacketBuild::WriteDocument() {
    if (m_documentLength > 0 && !m_packet.Write(m_document.get(), m_documentLength))
        return PK_ERR_WRITE_FILE;
    m_crc = Crc16(m_crc, m_document.get(), m_documentLength);
    return m_packet.Flush() ? PK_SUCCEED : PK_ERR_WRITE_FILE;
}

// Every write reported all its bytes moved; a file that still isn't as long
// as the plan lost some of them, and its table would lie about the data.
PK_ERROR_CODE PacketBuild::SettleLength() {
    uint64_t length = 0;
    if (!m_packet.SeekToEnd(&length)) return PK_ERR_SEEK_FILE;
    if (length != m_plannedEnd) return PK_ERR_WRITE_FILE;
    m_header.pktHighsize = DWORD(length >> 32);
    m_header.pktLowsize = DWORD(length);
    // A packet of 4 GiB or more carries the newer tag, whatever its table.
    if (m_header.pktHighsize != 0)
        WriteVersionTag(m_header, m_extraVersion, PACKET_VERSION_SECURE);
    return PK_SUCCEED;
}

PK_ERROR_CODE PacketBuild::WriteFinalHeader() {
    m_header.HeaderCrc = Crc16(0, &m_header, HEADER_CRC_SPAN);
    m_header.DataCrc = m_crc;
    if (!m_packet.SeekToBegin()) return PK_ERR_SEEK_FILE;
    uint64_t position = 0;
    if (!m_packet.Write(&m_header, PACKET_HEADER_SIZE) || !m_packet.Flush() ||
        !m_packet.Position(&position) || position != PACKET_HEADER_SIZE)
        return PK_ERR_WRITE_FILE;
    return PK_SUCCEED;
}

}  // namespace

PK_ERROR_CODE CTavrinImp::BuildPacket(const PacketHeader* header, const TvChar* configPath,
                                      FileRecord* records, const TvChar* sourcePacketPath,
                                      BOOL secure) {
    plat::BeginWaitCursor();
    PacketBuild build(*this, m_hPacketFile, m_strExtraVersion, m_dwTableKey,
                      {header, configPath, records, sourcePacketPath, secure != 0});
    const PK_ERROR_CODE result = GuardedCode([&] { return build.Run(); });
    build.Release();
    plat::EndWaitCursor();
    return result;
}

BOOL CTavrinImp::ReadWholeFile(const TvChar* path, BYTE** data, int* size) {
    if (!path || !data || !size) return 0;
    plat::FileHandle file = plat::kInvalidFile;
    try {
        file = plat::OpenForRead(path);
    } catch (...) {
        return 0;
    }
    if (file == plat::kInvalidFile) return 0;
    uint64_t length = 0;
    // The length is a signed 32-bit count: a document of 2 GiB or more has none.
    if (!plat::GetFileSize(file, &length) || length > uint64_t(INT32_MAX)) {
        plat::CloseFile(file);
        return 0;
    }
    BYTE* buffer = new (std::nothrow) BYTE[length];
    if (!buffer) {
        plat::CloseFile(file);
        return 0;
    }
    uint32_t moved = 0;
    const bool whole = plat::ReadFile(file, buffer, uint32_t(length), &moved) && moved == length;
    plat::CloseFile(file);
    if (!whole) {
        delete[] buffer;
        return 0;
    }
    *data = buffer;
    *size = int(length);
    return 1;
}

uint64_t GetFileSize64(const TvChar* path) {
    if (!path) return 0;
    plat::FolderSearch search;
    plat::FindEntry entry;
    if (!search.First(path, entry)) return 0;
    search.Close();
    return entry.isDirectory ? 0 : entry.size;
}
