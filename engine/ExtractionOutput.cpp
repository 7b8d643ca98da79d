// Extraction outputs: the per-load folder, PackInfo.csv and the ".flag"
// placeholders of held-back files, all made through the extraction sink.
#include "engine/ExtractionOutput.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "engine/ExtractionOutput.h"
#include "engine/FieldText.h"
#include "engine/TavrinImp.h"

std::atomic<uint32_t> g_nFolderCounter{0};

namespace {

// Paths of the system the format comes from are held in 260-character buffers.
constexpr size_t kMaxPathChars = 260;
// "/PackInfo.csv" and its NUL still fit behind a folder of this length.
constexpr size_t kMaxPackInfoFolderChars = 246;
// Each further naming costs the 200 ms pause: a few names held by other live
// loads are passed over, a run of them fails the load.
constexpr int kMaxNamings = 8;
// Files are written in pieces: one huge write makes the system find large
// page-cache blocks, which can be slow to come by, and 1 MiB pieces measured
// faster than 64 KiB ones.
constexpr size_t kWritePiece = 1024 * 1024;

// After the base folder and a separator, or after the temp path, which ends
// with one.
constexpr TvChar kFolderNameFormat[] = u"%s_DLFiles_%X_%X_%X";
constexpr TvChar kPackInfoName[] = u"PackInfo.csv";

constexpr TvChar kHeaderBlockFormat[] =
    u"pktVersion,%s\nProductName,%s\npktHighsize,0x%X\npktLowsize,0x%X\nProductVersion,%s\n"
    u"FileCount,%d\nMode,0x%X\nFlashType,0x%X\nRepartitionStrategy,0x%X\nIsNvBackup,0x%X\n"
    u"NandPageType,0x%X\nPrdAlias,%s\nOmaDmProductFlag,0x%X\nIsOmaDM,0x%X\nIsPreload,0x%0X\n\n";
constexpr TvChar kRecordBlockFormat[] =
    u"FileID,%s\nFileName,%s\nFileVersion,%s\nFileFlag,0x%X\nCheckFlag,0x%X\n"
    u"FileOmitFlag,0x%X\nFileSize,%s\nDataOffset,%s\n\n";

class CsLock {
public:
    explicit CsLock(plat::CriticalSection& cs) : m_cs(cs) { m_cs.Enter(); }
    ~CsLock() { m_cs.Leave(); }
    CsLock(const CsLock&) = delete;
    CsLock& operator=(const CsLock&) = delete;

private:
    plat::CriticalSection& m_cs;
};

// "0x", the high word without leading zeros, the low word as eight digits.
std::u16string Hex64(DWORD high, DWORD low) {
    char text[24];
    const int n = std::snprintf(text, sizeof text, "0x%X%08X", unsigned(high), unsigned(low));
    return std::u16string(text, text + (n > 0 ? n : 0));
}

bool EqualsIgnoringAsciiCase(const std::u16string& a, const TvChar* b) {
    const size_t n = plat::WideLength(b);
    if (a.size() != n) return false;
    auto lower = [](TvChar c) { return (c >= u'A' && c <= u'Z') ? TvChar(c + (u'a' - u'A')) : c; };
    for (size_t i = 0; i < n; ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::u16string Numbered(const std::u16string& name, int n) {
    const std::string digits = std::to_string(n);
    return name + u'(' + std::u16string(digits.begin(), digits.end()) + u')';
}

}  // namespace


bool IsHeldBack(const FileRecord& record, const HoldBackSettings& settings) {
    const std::u16string id = FieldText(record.FileID);
    if (EqualsIgnoringAsciiCase(id, u"PS") || EqualsIgnoringAsciiCase(id, u"USERIMG")) return false;
    if (settings.loadPolicy == 0 || settings.maxDataLength == 0) return false;
    const uint64_t threshold = uint64_t(uint32_t(settings.maxDataLength)) * 1048576u;
    return record.FileSize() >= threshold;
}

// The number goes after the whole name, extension included: boot.img(1).
std::u16string UniqueOutputName(const std::u16string& name, bool heldBack,
                                const std::function<bool(const std::u16string&)>& exists) {
    std::u16string out = name;
    for (int n = 1; exists(out); ++n) out = Numbered(name, n);
    if (heldBack) {
        out += kFlagSuffix;
        for (int m = 1; exists(out); ++m) out = Numbered(name, m) + kFlagSuffix;
    }
    return out;
}

// Each character becomes one byte: its own value below 256, '?' above 0xFF, so
// that a block still has as many bytes as characters.
std::string PackInfoBytes(std::u16string_view text) {
    std::string bytes(text.size(), '\0');
    std::transform(text.begin(), text.end(), bytes.begin(),
                   [](TvChar c) { return c <= 0xFF ? char(c) : '?'; });
    return bytes;
}

// Blocks are formatted whole, with no fixed limit: long text fields make a
// block longer than 511 characters, and it is written whole all the same.
std::string PackInfoHeaderBlock(const PacketHeader& header) {
    std::u16string block;
    if (!plat::FormatWString(block, kHeaderBlockFormat, FieldText(header.pktVersion).c_str(),
                             FieldText(header.ProductName).c_str(), header.pktHighsize,
                             header.pktLowsize, FieldText(header.ProductVersion).c_str(),
                             int(header.FileCount), header.Mode, header.FlashType,
                             header.RepartitionStrategy, header.IsNvBackup, header.NandPageType,
                             FieldText(header.PrdAlias).c_str(), header.OmaDmProductFlag,
                             header.IsOmaDM, header.IsPreload)) {
        throw std::bad_alloc();
    }
    return PackInfoBytes(block);
}

std::string PackInfoRecordBlock(const FileRecord& record) {
    const std::u16string size = Hex64(record.FileSizeHigh, record.FileSizeLow);
    const std::u16string offset = Hex64(record.DataOffsetHigh, record.DataOffsetLow);
    std::u16string block;
    if (!plat::FormatWString(block, kRecordBlockFormat, FieldText(record.FileID).c_str(),
                             FieldText(record.FileName).c_str(),
                             FieldText(record.FileVersion).c_str(), record.FileFlag,
                             record.CheckFlag, record.FileOmitFlag, size.c_str(), offset.c_str())) {
        throw std::bad_alloc();
    }
    return PackInfoBytes(block);
}

bool WriteAll(plat::FileHandle file, const void* data, size_t n) {
    const auto* bytes = static_cast<const char*>(data);
    for (size_t done = 0; done < n;) {
        const uint32_t piece = uint32_t(std::min(kWritePiece, n - done));
        uint32_t moved = 0;
        if (!plat::WriteFile(file, bytes + done, piece, &moved) || moved != piece) return false;
        done += piece;
    }
    return true;
}

// ---- The sink -------------------------------------------------------------

PK_ERROR_CODE ExtractionOutput::NameFolder(const TvChar* baseFolder) {
    std::u16string root;
    if (baseFolder && plat::WideLength(baseFolder) >= 2) {
        root = baseFolder;
        while (!root.empty() && plat::IsPathSeparator(root.back())) root.pop_back();
        root += plat::kPathSeparator;
    } else {
        // A temp path that would not fit the 260-character buffer counts as none.
        root = plat::GetTempFolder();
        if (root.empty() || root.size() >= kMaxPathChars) return PK_ERR_TEMP_PATH;
    }
    // Names formed one after another in this object lie at least 200 ms
    // apart in their tick count, so they can't repeat even when the counter
    // wraps.
    CsLock lock(m_namingLock);
    const uint32_t counter = g_nFolderCounter.fetch_add(1);
    std::u16string name;
    if (!plat::FormatWString(name, kFolderNameFormat, root.c_str(), plat::CurrentThreadId(),
                             plat::TickCount(), counter)) {
        return PK_ERR_CREATE_DIRECTORY;
    }
    m_folder = std::move(name);
    m_named = true;
    plat::SleepMs(200);
    return PK_SUCCEED;
}

// What an earlier load of this user left under the name is emptied; a name
// that another live load holds, in any process, is never touched.
PK_ERROR_CODE ExtractionOutput::MakeFolder(const TvChar* baseFolder) {
    m_handle.Close();
    for (int naming = 0; naming < kMaxNamings; ++naming) {
        const PK_ERROR_CODE rc = NameFolder(baseFolder);
        if (rc != PK_SUCCEED) return rc;
        bool created = false;
        switch (m_handle.CreateAndLock(m_folder.c_str(), &created)) {
        case plat::FolderHandle::Result::Ready:
            if (!created) m_handle.DeleteContents();
            return PK_SUCCEED;
        case plat::FolderHandle::Result::Locked:
            continue;
        case plat::FolderHandle::Result::Foreign:
        case plat::FolderHandle::Result::Failed:
            return PK_ERR_CREATE_DIRECTORY;
        }
    }
    return PK_ERR_CREATE_DIRECTORY;
}

std::u16string ExtractionOutput::PathOf(std::u16string_view name) const {
    std::u16string path = m_folder;
    path += plat::kPathSeparator;
    path += name;
    return path;
}

std::u16string ExtractionOutput::OutputName(const std::u16string& fileName, bool heldBack) const {
    return UniqueOutputName(fileName, heldBack,
                            [this](const std::u16string& name) { return m_handle.Exists(name); });
}

PK_ERROR_CODE ExtractionOutput::Create(std::u16string_view name, File& file) const {
    if (LeavesFolder(name)) return PK_ERR_CREATE_FILE;
    file.m_file.Reset(m_handle.CreateFile(name));
    return file.m_file.IsOpen() ? PK_SUCCEED : PK_ERR_CREATE_FILE;
}

// Bytes whose place in memory would make the copy into the file a slow one
// go through a buffer placed clear of that; without one they are written
// from where they lie all the same.
PK_ERROR_CODE ExtractionOutput::WriteFile(std::u16string_view name, std::string_view bytes) {
    File file;
    const PK_ERROR_CODE rc = Create(name, file);
    if (rc != PK_SUCCEED) return rc;
    const bool bounce = !bytes.empty() && plat::IsSlowCopy(uintptr_t(bytes.data()), 0) &&
                        (m_bounce || m_bounce.Allocate(kWritePiece + plat::kCopyPhaseSlack));
    if (!bounce) return file.Write(bytes.data(), bytes.size()) ? PK_SUCCEED : PK_ERR_WRITE_FILE;
    for (size_t done = 0; done < bytes.size();) {
        const size_t n = std::min(kWritePiece, bytes.size() - done);
        const char* piece = bytes.data() + done;
        BYTE* const to = m_bounce.Data() + plat::CopyPhase(uintptr_t(piece), done);
        std::memcpy(to, piece, n);
        if (!file.Write(to, n)) return PK_ERR_WRITE_FILE;
        done += n;
    }
    return PK_SUCCEED;
}

// Attributes that can't be read leave the placeholder hidden and nothing else.
void ExtractionOutput::Hide(std::u16string_view name) const { m_handle.AddHidden(name); }

bool ExtractionOutput::OpenPackInfo() {
    if (m_folder.size() > kMaxPackInfoFolderChars) return false;
    return Create(kPackInfoName, m_packInfo) == PK_SUCCEED;
}

PK_ERROR_CODE ExtractionOutput::AppendPackInfo(const std::string& block) {
    return m_packInfo.Write(block.data(), block.size()) ? PK_SUCCEED : PK_ERR_WRITE_FILE;
}

// ---- The parser object's extraction-output operations -----------------------
// Thin entries over the sink and the rules above; the readers use the sink.

PK_ERROR_CODE CTavrinImp::MakeExtractionFolder(const TvChar* baseFolder) {
    ExtractionOutput output(m_cs);
    const PK_ERROR_CODE rc = output.MakeFolder(baseFolder);
    if (output.Named()) m_strOutputFolder = output.Folder();
    return rc;
}

BOOL CTavrinImp::DeleteFolder(const TvChar* path) {
    if (path) plat::DeleteFolderTree(path);
    return 1;
}

plat::FileHandle CTavrinImp::CreatePackInfoFile(const TvChar* folder) {
    if (!folder || plat::WideLength(folder) > kMaxPackInfoFolderChars) return plat::kInvalidFile;
    std::u16string path = folder;
    path += plat::kPathSeparator;
    path += kPackInfoName;
    return plat::CreateForWrite(path.c_str());
}

namespace {

// A block goes at the file's end, as each append of the summary does.
bool AppendBytes(plat::FileHandle file, const std::string& bytes, size_t n) {
    uint64_t end = 0;
    return plat::SeekFile(file, 0, plat::SeekFrom::End, &end) && WriteAll(file, bytes.data(), n);
}

}  // namespace

bool CTavrinImp::AppendText(plat::FileHandle file, const TvChar* text, DWORD bytes) {
    std::string narrow = PackInfoBytes(std::u16string_view(text, plat::WideLength(text)));
    if (narrow.size() < bytes) narrow.resize(bytes, '\0');
    return AppendBytes(file, narrow, bytes);
}

bool CTavrinImp::WritePackInfoHeader(plat::FileHandle file, const PacketHeader& header) {
    const std::string block = PackInfoHeaderBlock(header);
    return AppendBytes(file, block, block.size());
}

bool CTavrinImp::WritePackInfoRecord(plat::FileHandle file, const FileRecord& record) {
    const std::string block = PackInfoRecordBlock(record);
    return AppendBytes(file, block, block.size());
}

bool CTavrinImp::IsHeldBack(const FileRecord& record) const {
    return ::IsHeldBack(record, {m_nMaxDataLength, m_nLoadPolicy});
}

std::u16string CTavrinImp::MakeOutputPath(const std::u16string& folderPrefix,
                                          const FileRecord& record, bool heldBack) const {
    return folderPrefix + UniqueOutputName(FieldText(record.FileName), heldBack,
                                           [&folderPrefix](const std::u16string& name) {
                                               return plat::PathExists((folderPrefix + name).c_str());
                                           });
}

// Attributes that can't be read leave the placeholder hidden and nothing else.
void CTavrinImp::HidePlaceholder(const std::u16string& path) {
    DWORD attributes = plat::GetAttributes(path.c_str());
    if (attributes == plat::kInvalidAttributes) attributes = 0;
    plat::SetAttributes(path.c_str(), (attributes & ~plat::kAttrNormal) | plat::kAttrHidden);
}
