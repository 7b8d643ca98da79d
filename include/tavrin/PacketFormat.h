// On-disk types of a packet file. Every structure here has exactly its file
// layout in memory; the static_asserts below are the layout's one definition.
#ifndef TAVRIN_PACKET_FORMAT_H
#define TAVRIN_PACKET_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// One UTF-16 code unit: the text type of every string at the interface and in
// every packet string field. A Windows host sees wchar_t; the library itself,
// and code of its own tree that defines TAVRIN_CHAR16_TEXT, keeps char16_t,
// which has the same size and representation there. TAVRIN_TEXT makes a
// literal of whichever type TvChar is.
#if defined(_WIN32) && !defined(TAVRIN_CHAR16_TEXT)
typedef wchar_t TvChar;
#define TAVRIN_TEXT(s) L##s
#else
typedef char16_t TvChar;
#define TAVRIN_TEXT(s) u##s
#endif
static_assert(sizeof(TvChar) == 2, "TvChar must be a 16-bit code unit");

#if defined(_WIN32)
// Exactly the types of <windows.h>, so that both headers can be included.
typedef int BOOL;
typedef unsigned long DWORD;
typedef unsigned short WORD;
typedef unsigned char BYTE;
#else
typedef int32_t BOOL;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
#endif
static_assert(sizeof(BOOL) == 4 && sizeof(DWORD) == 4 && sizeof(WORD) == 2);

inline constexpr DWORD DEFAULT_TABLE_KEY = 0x5A3C91E4u;
inline constexpr DWORD PACKET_CRC_MAGIC = 0xFFFAFFFAu;
inline constexpr DWORD PACKET_HEADER_SIZE = 2124;
inline constexpr DWORD FILE_RECORD_SIZE = 2580;
// Largest FileCount whose table length FileCount * 2580 fits in 32 bits.
inline constexpr int32_t MAX_FILE_COUNT = 1664716;
// Header bytes covered by HeaderCrc (0 to 2119).
inline constexpr DWORD HEADER_CRC_SPAN = 2120;

// Version tags (compared exactly, whole string).
inline constexpr TvChar PACKET_VERSION_PLAIN[] = TAVRIN_TEXT("ZK_R1.0.0");
inline constexpr TvChar PACKET_VERSION_SECURE[] = TAVRIN_TEXT("ZK_R2.0.1");

inline constexpr int PACKET_VERSION_CHARS = 22;
inline constexpr int PRODUCT_NAME_CHARS = 256;
inline constexpr int PRODUCT_VERSION_CHARS = 256;
inline constexpr int PRD_ALIAS_CHARS = 100;
inline constexpr int FILE_ID_CHARS = 256;
inline constexpr int FILE_NAME_CHARS = 256;
inline constexpr int FILE_VERSION_CHARS = 252;

struct PacketHeader {
    TvChar pktVersion[PACKET_VERSION_CHARS];
    DWORD pktHighsize;
    DWORD pktLowsize;
    TvChar ProductName[PRODUCT_NAME_CHARS];
    TvChar ProductVersion[PRODUCT_VERSION_CHARS];
    int32_t FileCount;
    DWORD TableOffset;
    DWORD Mode;
    DWORD FlashType;
    DWORD RepartitionStrategy;
    DWORD IsNvBackup;
    DWORD NandPageType;
    TvChar PrdAlias[PRD_ALIAS_CHARS];
    DWORD OmaDmProductFlag;
    DWORD IsOmaDM;
    DWORD IsPreload;
    WORD IsTableEncrypted;
    WORD TableCrc;
    DWORD TableSize;
    DWORD EncryptedTableSize;
    BYTE Reserved[788];
    DWORD CrcMagic;
    WORD HeaderCrc;
    WORD DataCrc;

    PacketHeader() noexcept {
        std::memset(static_cast<void*>(this), 0, sizeof(*this));
        CrcMagic = PACKET_CRC_MAGIC;
    }
};

struct FileRecord {
    DWORD RecordSize;
    TvChar FileID[FILE_ID_CHARS];
    TvChar FileName[FILE_NAME_CHARS];
    TvChar FileVersion[FILE_VERSION_CHARS];
    DWORD FileSizeHigh;
    DWORD DataOffsetHigh;
    DWORD FileSizeLow;
    DWORD FileFlag;
    DWORD CheckFlag;
    DWORD DataOffsetLow;
    DWORD FileOmitFlag;
    DWORD FromBundle;
    DWORD BundleOffset;
    BYTE Reserved[1012];

    FileRecord() noexcept {
        std::memset(static_cast<void*>(this), 0, sizeof(*this));
        RecordSize = FILE_RECORD_SIZE;
    }

    uint64_t FileSize() const noexcept { return (uint64_t(FileSizeHigh) << 32) | FileSizeLow; }
    uint64_t DataOffset() const noexcept { return (uint64_t(DataOffsetHigh) << 32) | DataOffsetLow; }
    void SetFileSize(uint64_t v) noexcept {
        FileSizeHigh = DWORD(v >> 32);
        FileSizeLow = DWORD(v);
    }
    void SetDataOffset(uint64_t v) noexcept {
        DataOffsetHigh = DWORD(v >> 32);
        DataOffsetLow = DWORD(v);
    }
};

static_assert(sizeof(PacketHeader) == PACKET_HEADER_SIZE);
static_assert(offsetof(PacketHeader, pktVersion) == 0);
static_assert(offsetof(PacketHeader, pktHighsize) == 44);
static_assert(offsetof(PacketHeader, pktLowsize) == 48);
static_assert(offsetof(PacketHeader, ProductName) == 52);
static_assert(offsetof(PacketHeader, ProductVersion) == 564);
static_assert(offsetof(PacketHeader, FileCount) == 1076);
static_assert(offsetof(PacketHeader, TableOffset) == 1080);
static_assert(offsetof(PacketHeader, Mode) == 1084);
static_assert(offsetof(PacketHeader, FlashType) == 1088);
static_assert(offsetof(PacketHeader, RepartitionStrategy) == 1092);
static_assert(offsetof(PacketHeader, IsNvBackup) == 1096);
static_assert(offsetof(PacketHeader, NandPageType) == 1100);
static_assert(offsetof(PacketHeader, PrdAlias) == 1104);
static_assert(offsetof(PacketHeader, OmaDmProductFlag) == 1304);
static_assert(offsetof(PacketHeader, IsOmaDM) == 1308);
static_assert(offsetof(PacketHeader, IsPreload) == 1312);
static_assert(offsetof(PacketHeader, IsTableEncrypted) == 1316);
static_assert(offsetof(PacketHeader, TableCrc) == 1318);
static_assert(offsetof(PacketHeader, TableSize) == 1320);
static_assert(offsetof(PacketHeader, EncryptedTableSize) == 1324);
static_assert(offsetof(PacketHeader, Reserved) == 1328);
static_assert(offsetof(PacketHeader, CrcMagic) == 2116);
static_assert(offsetof(PacketHeader, HeaderCrc) == 2120);
static_assert(offsetof(PacketHeader, DataCrc) == 2122);

static_assert(sizeof(FileRecord) == FILE_RECORD_SIZE);
static_assert(offsetof(FileRecord, RecordSize) == 0);
static_assert(offsetof(FileRecord, FileID) == 4);
static_assert(offsetof(FileRecord, FileName) == 516);
static_assert(offsetof(FileRecord, FileVersion) == 1028);
static_assert(offsetof(FileRecord, FileSizeHigh) == 1532);
static_assert(offsetof(FileRecord, DataOffsetHigh) == 1536);
static_assert(offsetof(FileRecord, FileSizeLow) == 1540);
static_assert(offsetof(FileRecord, FileFlag) == 1544);
static_assert(offsetof(FileRecord, CheckFlag) == 1548);
static_assert(offsetof(FileRecord, DataOffsetLow) == 1552);
static_assert(offsetof(FileRecord, FileOmitFlag) == 1556);
static_assert(offsetof(FileRecord, FromBundle) == 1560);
static_assert(offsetof(FileRecord, BundleOffset) == 1564);
static_assert(offsetof(FileRecord, Reserved) == 1568);

#endif
