// Tavrin: the interface a host compiles against.
//
// A host creates a parser object with CreateTavrinParse and drives it through
// IZelkor. It hands over its own three objects (log, settings, progress) in a
// CreationRecord, which must outlive every parser object made from it.
#ifndef TAVRIN_TAVRIN_H
#define TAVRIN_TAVRIN_H

#include "tavrin/PacketFormat.h"

#if defined(_WIN32) && defined(TAVRIN_BUILDING_LIBRARY)
#define TAVRIN_API __declspec(dllexport)
#elif defined(_WIN32)
#define TAVRIN_API __declspec(dllimport)
#else
#define TAVRIN_API __attribute__((visibility("default")))
#endif

// A GNU compiler on 32-bit Windows gives a virtual destructor two vtable
// slots; MSVC, whose layout every Windows host expects, gives it one: a scalar
// deleting destructor taking a flags word (bit 0: free the memory). There
// slot 0 is declared as that function instead. Member calls are thiscall with
// both compilers.
#if defined(_WIN32) && !defined(_MSC_VER)
#define TAVRIN_MSVC_DELETING_DESTRUCTOR 1
#endif

// Result codes of LoadPacket and BuildPacket; GetErrorText gives their texts.
enum PK_ERROR_CODE : int32_t {
    PK_SUCCEED = 0,
    PK_ERR_LOAD_PACKET = 3100,
    PK_ERR_PACKET_TOO_SMALL = 3101,
    PK_ERR_CRC = 3102,
    PK_ERR_VERSION_NOT_SUPPORTED = 3103,
    PK_ERR_PACKET_SIZE = 3104,
    PK_ERR_NO_FILES = 3105,
    PK_ERR_READ_PACKET = 3106,
    PK_ERR_PARSE_INFO = 3107,
    PK_ERR_ENCRYPT = 3120,
    PK_ERR_DECRYPT = 3121,
    PK_ERR_ENCRYPTED_SIZE = 3122,
    PK_ERR_INVALID_DECRYPTED_DATA = 3123,
    PK_ERR_UNDEFINED = 3124,
    PK_ERR_NO_MEMORY = 3500,
    PK_ERR_INVALID_PARAMETERS = 3501,
    PK_ERR_LOAD_FILE = 3502,
    PK_ERR_OPEN_FILE = 3503,
    PK_ERR_READ_FILE = 3504,
    PK_ERR_TEMP_PATH = 3505,
    PK_ERR_CREATE_DIRECTORY = 3506,
    PK_ERR_CREATE_FILE = 3507,
    PK_ERR_WRITE_FILE = 3508,
    PK_ERR_SEEK_FILE = 3509,
    PK_ERR_OPEN_SOURCE_PKT = 3510,
};

// Progress kinds sent to IProgressNotifier::Notify.
inline constexpr int PROGRESS_BEGIN = 0;
inline constexpr int PROGRESS_STEP = 1;
inline constexpr int PROGRESS_END = 2;

// Log levels sent to IKvLog::LogW.
inline constexpr int LOG_LEVEL_ERROR = 1;
inline constexpr int LOG_LEVEL_INFO = 3;

// The block the trace channel hands to IKvLog::Open; its fields are the host's
// business. 556 bytes, little-endian words.
struct LogOpenParam {
    DWORD dwSize;       // 556
    DWORD dwValue[6];   // 0, 0, 0, 1, 1, 1
    BYTE abyName[520];  // zero
    DWORD dwMode;       // 0x5001
    DWORD dwMask;       // 0xFFFFFFFF
};
static_assert(sizeof(LogOpenParam) == 556);
static_assert(offsetof(LogOpenParam, abyName) == 28);
static_assert(offsetof(LogOpenParam, dwMode) == 548);
static_assert(offsetof(LogOpenParam, dwMask) == 552);

// Host interfaces. The library calls only the named operations; the
// placeholders keep every called operation at its fixed position. The library
// never deletes a host object, so there is no virtual destructor.
class IKvLog {
public:
    virtual void Reserved0() {}
    virtual void Reserved1() {}
    virtual BOOL Open(const LogOpenParam* param) = 0;                        // 2
    virtual BOOL Close(BOOL flag) = 0;                                       // 3
    virtual void Reserved4() {}
    virtual int LogA(int level, const char* text, const char* module) = 0;   // 5
    virtual int LogW(int level, const TvChar* text, const char* module) = 0; // 6
    virtual void Reserved7() {}
    virtual void Reserved8() {}
    virtual void Reserved9() {}
    virtual void Reserved10() {}
    virtual int LogData(DWORD v1, DWORD v2, DWORD v3, DWORD v4, DWORD v5, const char* module) = 0; // 11
    virtual void Reserved12() {}
    virtual int Query(int what, int arg, DWORD* result) = 0;                 // 13

protected:
    ~IKvLog() = default;
};

class ISettingsProvider {
public:
    virtual void Reserved0() {}
    virtual void Reserved1() {}
    virtual void Reserved2() {}
    virtual void Reserved3() {}
    virtual void Reserved4() {}
    virtual void Reserved5() {}
    virtual void Reserved6() {}
    virtual void Reserved7() {}
    virtual void Reserved8() {}
    virtual int GetInt(int kind, const TvChar* section, const TvChar* key, int defaultValue) = 0; // 9

protected:
    ~ISettingsProvider() = default;
};

class IProgressNotifier {
public:
    virtual void Reserved0() {}
    virtual int Notify(int kind, int value) = 0; // 1

protected:
    ~IProgressNotifier() = default;
};

struct CreationRecord {
    void* pReserved;                // never read by the library
    ISettingsProvider* pSettings;   // called without a NULL test
    IKvLog* pLog;                   // may be NULL: nothing is logged
    IProgressNotifier* pProgress;   // called without a NULL test
};

// The parser object's interface. Operations stand in this fixed order.
class IZelkor {
public:
#ifdef TAVRIN_MSVC_DELETING_DESTRUCTOR
    // Destroys the object, then frees it when bit 0 of flags is set; returns
    // the object's address, as MSVC's does.
    virtual void* DeletingDestructor(unsigned int flags) = 0;
#else
    virtual ~IZelkor() = 0;
#endif
    virtual void SetKey(DWORD key) = 0;
    virtual void SetCallerValue(DWORD value, BOOL which) = 0;
    virtual BOOL Open(const TvChar* path, BOOL forRead) = 0;
    virtual PK_ERROR_CODE BuildPacket(const PacketHeader* header, const TvChar* configPath,
                                      FileRecord* records, const TvChar* sourcePacketPath,
                                      BOOL secure) = 0;
    virtual PK_ERROR_CODE LoadPacket(const TvChar* baseFolder, PacketHeader* header,
                                     FileRecord** records, BOOL flag) = 0;
    virtual void Close() = 0;
    virtual void FreeBuffer(void* buffer) = 0;
    virtual void GetOutputFolder(TvChar* buffer, int count) = 0;
    virtual void GetConfigPath(TvChar* buffer, int count) = 0;
    // Copies all 512 characters of the product version into *buffer.
    virtual void GetProductVersion(TvChar** buffer, int* length) = 0;
    virtual BOOL HasProductVersion() = 0;
    virtual void Release() = 0;
    virtual int GetEmptyRequiredFlag() = 0;
    virtual BOOL IsFlagFile(const TvChar* name) = 0;
    virtual void GetErrorText(int code, TvChar* buffer, int count) = 0;
    virtual void SetPacketVersion(const TvChar* version) = 0;
#ifdef TAVRIN_MSVC_DELETING_DESTRUCTOR

protected:
    ~IZelkor() = default;
#endif
};
#ifndef TAVRIN_MSVC_DELETING_DESTRUCTOR
inline IZelkor::~IZelkor() {}
#endif

inline constexpr int PRODUCT_VERSION_BUFFER_CHARS = 512;

extern "C" {
// Creates a parser object: 1 and *out set, or 0 and *out NULL.
TAVRIN_API int CreateTavrinParse(IZelkor** out, CreationRecord* record);
typedef int (*CreateTavrinParseFn)(IZelkor** out, CreationRecord* record);
}

#endif
