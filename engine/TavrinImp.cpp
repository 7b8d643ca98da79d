#include "engine/TavrinImp.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/ErrorText.h"
#include "engine/ExtractionOutput.h"
#include "engine/InterfaceGuard.h"
#include "platform/flintwell/Flintwell.h"

namespace {

constexpr TvChar kSettingsSection[] = u"Setting";

// wcsncpy: at most count characters, NUL-padded when the text is shorter,
// unterminated when it is not. A missing buffer or a count below 1 writes nothing.
void CopyText(const TvChar* text, TvChar* buffer, int count) {
    if (!buffer || count <= 0) return;
    int i = 0;
    for (; i < count && text[i]; ++i) buffer[i] = text[i];
    std::fill(buffer + i, buffer + count, TvChar(0));
}

}  // namespace

CTavrinImp::CTavrinImp(CreationRecord* record)
    : m_dwCallerValueA(0),
      m_dwCallerValueB(0),
      m_nCallerWhich(1),
      m_hPacketFile(plat::kInvalidFile),
      m_bEmptyRequired(0),
      m_dwTableKey(DEFAULT_TABLE_KEY),
      m_nLoadPolicy(0),
      m_nMaxDataLength(0),
      m_mutex(nullptr),
      m_hImageEvent(nullptr),
      m_pImageArg(nullptr),
      m_ullImageSize(0),
      m_szProductVersion{},
      m_nProductVersionLen(0),
      m_pCreation(record) {
    SetLog(record->pLog, "Zelkor", 0);
    ReadSettings();
}

CTavrinImp::~CTavrinImp() { Close(); }

void CTavrinImp::SetKey(DWORD key) { m_dwTableKey = key ? key : DEFAULT_TABLE_KEY; }

void CTavrinImp::SetCallerValue(DWORD value, BOOL which) {
    m_nCallerWhich = which;
    if (which)
        m_dwCallerValueB = value;
    else
        m_dwCallerValueA = value;
}

BOOL CTavrinImp::Open(const TvChar* path, BOOL forRead) {
    if (!path || !path[0]) return 0;
    return Guarded(BOOL(0), [&] {
        m_strPacketPath = path;
        // One object holds one packet file: a file still open from an earlier
        // Open is let go first.
        if (m_hPacketFile != plat::kInvalidFile) {
            plat::CloseFile(m_hPacketFile);
            m_hPacketFile = plat::kInvalidFile;
        }
        m_hPacketFile = forRead ? plat::OpenForRead(path) : plat::CreateForWrite(path);
        return m_hPacketFile != plat::kInvalidFile ? BOOL(1) : BOOL(0);
    });
}

PK_ERROR_CODE CTavrinImp::LoadPacket(const TvChar* baseFolder, PacketHeader* header,
                                     FileRecord** records, BOOL flag) {
    const PK_ERROR_CODE result =
        GuardedCode([&] { return LoadStandardPacket(baseFolder, header, records, flag); });
    if (result != PK_ERR_VERSION_NOT_SUPPORTED) return result;
    // Not a standard packet: it may be a digest bundle. Whatever that reader
    // reports, the host hears only success or the refused version.
    const PK_ERROR_CODE bundle =
        GuardedCode([&] { return LoadDigestBundle(baseFolder, header, records, flag); });
    return bundle == PK_SUCCEED ? PK_SUCCEED : PK_ERR_VERSION_NOT_SUPPORTED;
}

void CTavrinImp::Close() {
    if (m_hPacketFile != plat::kInvalidFile) {
        plat::CloseFile(m_hPacketFile);
        m_hPacketFile = plat::kInvalidFile;
    }
    if (m_hImageEvent) {
        plat::CloseEvent(m_hImageEvent);
        m_hImageEvent = nullptr;
    }
}

void CTavrinImp::FreeBuffer(void* buffer) { delete[] static_cast<FileRecord*>(buffer); }

void CTavrinImp::GetOutputFolder(TvChar* buffer, int count) {
    CopyText(m_strOutputFolder.c_str(), buffer, count);
}

void CTavrinImp::GetConfigPath(TvChar* buffer, int count) {
    CopyText(m_strConfigPath.c_str(), buffer, count);
}

void CTavrinImp::GetProductVersion(TvChar** buffer, int* length) {
    if (buffer && *buffer) std::memcpy(*buffer, m_szProductVersion, sizeof(m_szProductVersion));
    if (length) *length = m_nProductVersionLen;
}

BOOL CTavrinImp::HasProductVersion() { return m_nProductVersionLen > 0 ? 1 : 0; }

void CTavrinImp::Release() {
    Close();
    delete this;
}

void* CTavrinImp::DeletingDestructor(unsigned int flags) {
    this->~CTavrinImp();
    if (flags & 1u) ::operator delete(this);
    return this;
}

int CTavrinImp::GetEmptyRequiredFlag() { return m_bEmptyRequired; }

BOOL CTavrinImp::IsFlagFile(const TvChar* name) {
    const size_t length = plat::WideLength(name);
    if (length <= kFlagSuffixChars) return 0;
    return std::char_traits<TvChar>::compare(name + length - kFlagSuffixChars, kFlagSuffix,
                                             kFlagSuffixChars) == 0
               ? 1
               : 0;
}

// No memory for the text: the buffer is left as it was.
void CTavrinImp::GetErrorText(int code, TvChar* buffer, int count) {
    Guarded(false, [&] {
        const std::u16string text = GetErrorCodeText(code);
        CopyText(text.c_str(), buffer, count);
        return true;
    });
}

// No memory for the tag: it stays as it was.
void CTavrinImp::SetPacketVersion(const TvChar* version) {
    if (!version) return;
    Guarded(false, [&] {
        m_strExtraVersion = version;
        return true;
    });
}

void CTavrinImp::ReadSettings() {
    ISettingsProvider* settings = m_pCreation->pSettings;
    m_nMaxDataLength = settings->GetInt(4, kSettingsSection, u"MaxDataLength", 0);
    m_nLoadPolicy = settings->GetInt(4, kSettingsSection, u"LoadPolicy", 0);
}

void CTavrinImp::BeginUnpack() {
    std::memset(m_szProductVersion, 0, sizeof m_szProductVersion);
    m_nProductVersionLen = 0;
    plat::BeginWaitCursor();
    ReadSettings();
    m_pCreation->pProgress->Notify(PROGRESS_BEGIN, 100);
}

void CTavrinImp::EndUnpack() {
    try {
        m_pCreation->pProgress->Notify(PROGRESS_END, 100);
    } catch (...) {
        // The load's result stands; the cursor is ended all the same.
    }
    plat::EndWaitCursor();
}

unsigned CTavrinImp::QueryImageSizeThread(void* self) {
    auto* imp = static_cast<CTavrinImp*>(self);
    CFlintwell flintwell;
    imp->m_ullImageSize = flintwell.GetImgSize(imp->m_pImageArg);
    if (imp->m_hImageEvent) plat::SignalEvent(imp->m_hImageEvent);
    return 0;
}

LoadInputs CTavrinImp::Inputs() {
    return LoadInputs{m_hPacketFile, m_strPacketPath, m_dwTableKey, m_strExtraVersion,
                      HoldBackSettings{m_nMaxDataLength, m_nLoadPolicy}, m_pCreation->pProgress,
                      *this, m_cs};
}

// Moves only, so that keeping can't fail.
void CTavrinImp::Keep(LoadOutputs& out) noexcept {
    if (out.outputFolder) m_strOutputFolder.swap(*out.outputFolder);
    if (out.configPath) m_strConfigPath.swap(*out.configPath);
    const size_t n = std::min(out.productVersion.size(), size_t(PRODUCT_VERSION_BUFFER_CHARS - 1));
    std::copy_n(out.productVersion.data(), n, m_szProductVersion);
    m_szProductVersion[n] = 0;
    m_nProductVersionLen = int(n);
    if (out.emptyRequired) m_bEmptyRequired = 1;
}

// What the reader produced is kept whatever its result: a folder named before
// a failure stays the one GetOutputFolder reports.
PK_ERROR_CODE CTavrinImp::RunReader(Reader reader, const LoadArguments& args) {
    BeginUnpack();
    LoadOutputs out;
    const PK_ERROR_CODE rc = GuardedCode([&] { return reader(Inputs(), args, out); });
    Keep(out);
    EndUnpack();
    return rc;
}

PK_ERROR_CODE CTavrinImp::LoadStandardPacket(const TvChar* baseFolder, PacketHeader* header,
                                             FileRecord** records, BOOL flag) {
    return RunReader(ReadStandardPacket, {baseFolder, header, records, flag});
}

PK_ERROR_CODE CTavrinImp::LoadDigestBundle(const TvChar* baseFolder, PacketHeader* header,
                                           FileRecord** records, BOOL flag) {
    return RunReader(ReadDigestBundle, {baseFolder, header, records, flag});
}
