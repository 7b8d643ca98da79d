#include "engine/ErrorText.h"

#include <string>

#include "tavrin/Tavrin.h"

namespace {

struct ResultText {
    PK_ERROR_CODE code;
    const char* name;
    const TvChar* text;
};

// The texts are the host's to show and match; most end with a blank of their
// own. 3103's tag reads 3035: hosts match the text as it stands.
constexpr ResultText kResultTexts[] = {
    {PK_SUCCEED, "PK_SUCCEED", u"SUCCEED"},
    {PK_ERR_LOAD_PACKET, "PK_ERR_LOAD_PACKET", u"[PK3100]Failure to LoadPacket. "},
    {PK_ERR_PACKET_TOO_SMALL, "PK_ERR_PACKET_TOO_SMALL",
     u"[PK3101]Bin packet's size is too small,maybe it has been destructed! "},
    {PK_ERR_CRC, "PK_ERR_CRC", u"[PK3102]CRC Error! PKT file may be damaged! "},
    {PK_ERR_VERSION_NOT_SUPPORTED, "PK_ERR_VERSION_NOT_SUPPORTED",
     u"[PK3035]Bin packet version is not support! "},
    {PK_ERR_PACKET_SIZE, "PK_ERR_PACKET_SIZE",
     u"[PK3104]Bin packet's size is not correct,maybe it has been destructed! "},
    {PK_ERR_NO_FILES, "PK_ERR_NO_FILES", u"[PK3105]There is no files in packet! "},
    {PK_ERR_READ_PACKET, "PK_ERR_READ_PACKET",
     u"[PK3106]Read pakcet failed,maybe it has been destructed! "},
    {PK_ERR_PARSE_INFO, "PK_ERR_PARSE_INFO", u"[PK3107]Failure to parse pkt file info. "},
    {PK_ERR_ENCRYPT, "PK_ERR_ENCRYPT", u"[PK3120]Failure to encrypt. "},
    {PK_ERR_DECRYPT, "PK_ERR_DECRYPT", u"[PK3121]Failure to decrypt. "},
    {PK_ERR_ENCRYPTED_SIZE, "PK_ERR_ENCRYPTED_SIZE", u"[PK3122]Failure to get encrypted size. "},
    {PK_ERR_INVALID_DECRYPTED_DATA, "PK_ERR_INVALID_DECRYPTED_DATA",
     u"[PK3123]Invalid decrypted data.maybe is password error."},
    {PK_ERR_NO_MEMORY, "PK_ERR_NO_MEMORY", u"[PK3500]Insufficient memory. "},
    {PK_ERR_INVALID_PARAMETERS, "PK_ERR_INVALID_PARAMETERS", u"[PK3501]Invalid parameters. "},
    {PK_ERR_LOAD_FILE, "PK_ERR_LOAD_FILE", u"[PK3502]Failure to load file. "},
    {PK_ERR_OPEN_FILE, "PK_ERR_OPEN_FILE", u"[PK3503]Failure to open file. "},
    {PK_ERR_READ_FILE, "PK_ERR_READ_FILE", u"[PK3504]Failure to read file. "},
    {PK_ERR_TEMP_PATH, "PK_ERR_TEMP_PATH", u"[PK3505]Failure to get temp path. "},
    {PK_ERR_CREATE_DIRECTORY, "PK_ERR_CREATE_DIRECTORY", u"[PK3506]Failure to create directory. "},
    {PK_ERR_CREATE_FILE, "PK_ERR_CREATE_FILE", u"[PK3507]Failure to create file. "},
    {PK_ERR_WRITE_FILE, "PK_ERR_WRITE_FILE", u"[PK3508]Failure to write file. "},
    {PK_ERR_SEEK_FILE, "PK_ERR_SEEK_FILE", u"[PK3509]Failure to seek file. "},
    {PK_ERR_OPEN_SOURCE_PKT, "PK_ERR_OPEN_SOURCE_PKT", u"[PK3510]Failure to open original pkt. "},
};

// Every code without a text of its own, PK_ERR_UNDEFINED included.
constexpr const TvChar* kDefaultText = u"[PK3124]Tavrin undefined error. ";

const ResultText* Find(int code) {
    for (const ResultText& entry : kResultTexts)
        if (entry.code == code) return &entry;
    return nullptr;
}

}  // namespace

std::u16string GetErrorCodeText(int code) {
    const ResultText* entry = Find(code);
    std::u16string text = entry ? entry->text : kDefaultText;
    text += u" (Error code = ";
    for (char c : std::to_string(code)) text.push_back(TvChar(c));
    text += u')';
    return text;
}

bool IsKnownResultCode(int code) { return Find(code) != nullptr; }
