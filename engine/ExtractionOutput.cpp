// Extraction outputs: the per-load folder, PackInfo.csv and the ".flag"
// placeholders of held-back files.
#include <cstdio>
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

constexpr TvChar kBaseFolderFormat[] = u"%s/_DLFiles_%X_%X_%X";
constexpr TvChar kTempFolderFormat[] = u"%s_DLFiles_%X_%X_%X";
constexpr TvChar kPackInfoFormat[] = u"%s/PackInfo.csv";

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

std::u16string Numbered(const std::u16string& prefix, const std::u16string& name, int n) {
    const std::string digits = std::to_string(n);
    return prefix + name + u'(' + std::u16string(digits.begin(), digits.end()) + u')';
}

// A real folder (not a file, not a link) of that name.
bool IsRealFolder(const TvChar* path) {
    plat::FolderSearch probe;
    plat::FindEntry entry;
    return probe.First(path, entry) && entry.isDirectory;
}

// A link is never entered: only a real folder is listed, and what the listing
// shows as a folder is one (links never are). A file that can't be deleted (a
// read-only one) stays, and with it every folder above it.
void DeleteTree(const std::u16string& path, bool isFolder) {
    if (isFolder) {
        std::vector<plat::FindEntry> entries;
        {
            plat::FolderSearch search;
            plat::FindEntry entry;
            const std::u16string pattern = path + plat::kPathSeparator + u"*.*";
            for (bool more = search.First(pattern.c_str(), entry); more; more = search.Next(entry)) {
                if (entry.name != u"." && entry.name != u"..") entries.push_back(entry);
            }
        }
        for (const plat::FindEntry& e : entries) {
            const std::u16string child = path + plat::kPathSeparator + e.name;
            if (e.isDirectory) {
                DeleteTree(child, true);
            } else {
                plat::DeleteFilePath(child.c_str());
            }
        }
    }
    plat::RemoveEmptyFolder(path.c_str());
}

}  // namespace

PK_ERROR_CODE CTavrinImp::MakeExtractionFolder(const TvChar* baseFolder) {
    std::u16string root;
    const TvChar* format;
    if (baseFolder && plat::WideLength(baseFolder) >= 2) {
        root = baseFolder;
        while (!root.empty() && plat::IsPathSeparator(root.back())) root.pop_back();
        format = kBaseFolderFormat;
    } else {
        // A temp path that would not fit the 260-character buffer counts as none.
        root = plat::GetTempFolder();
        if (root.empty() || root.size() >= kMaxPathChars) return PK_ERR_TEMP_PATH;
        format = kTempFolderFormat;
    }

    {
        // Names formed one after another in this object lie at least 200 ms
        // apart in their tick count, so they can't repeat even when the
        // counter wraps.
        CsLock lock(m_cs);
        const uint32_t counter = g_nFolderCounter.fetch_add(1);
        std::u16string name;
        if (!plat::FormatWString(name, format, root.c_str(), plat::CurrentThreadId(),
                                 plat::TickCount(), counter)) {
            return PK_ERR_CREATE_DIRECTORY;
        }
        m_strOutputFolder = std::move(name);
        plat::SleepMs(200);
    }

    const TvChar* folder = m_strOutputFolder.c_str();
    if (plat::PathExists(folder)) DeleteFolder(folder);

    switch (plat::CreateFolder(folder)) {
    case plat::CreateFolderResult::Created:
        return PK_SUCCEED;
    case plat::CreateFolderResult::AlreadyExists:
        // What stayed of an old folder is used as it is; a file or a link of
        // that name is not, since writing through it could land elsewhere.
        return IsRealFolder(folder) ? PK_SUCCEED : PK_ERR_CREATE_DIRECTORY;
    case plat::CreateFolderResult::Failed:
        break;
    }
    return PK_ERR_CREATE_DIRECTORY;
}

BOOL CTavrinImp::DeleteFolder(const TvChar* path) {
    if (!path) return 1;
    try {
        plat::FindEntry entry;
        {
            plat::FolderSearch probe;
            if (!probe.First(path, entry)) return 1;
        }
        DeleteTree(path, entry.isDirectory);
    } catch (const std::bad_alloc&) {
        // Deleted as far as memory allowed.
    }
    return 1;
}

plat::FileHandle CTavrinImp::CreatePackInfoFile(const TvChar* folder) {
    if (!folder || plat::WideLength(folder) > kMaxPackInfoFolderChars) return plat::kInvalidFile;
    TvChar path[kMaxPathChars];
    if (plat::FormatW(path, kMaxPathChars, kPackInfoFormat, folder) < 0) return plat::kInvalidFile;
    return plat::CreateForWrite(path);
}

// Each character becomes one byte: its own value below 256, '?' above 0xFF, so
// that a block still has as many bytes as characters. The text is converted
// whole, whatever its length.
void CTavrinImp::AppendText(plat::FileHandle file, const TvChar* text, DWORD bytes) {
    try {
        const size_t chars = plat::WideLength(text);
        std::string narrow(chars > bytes ? chars : bytes, '\0');
        for (size_t i = 0; i < chars; ++i) narrow[i] = text[i] <= 0xFF ? char(text[i]) : '?';
        uint64_t end = 0;
        uint32_t moved = 0;
        plat::SeekFile(file, 0, plat::SeekFrom::End, &end);
        plat::WriteFile(file, narrow.data(), bytes, &moved);
    } catch (const std::bad_alloc&) {
        // Nothing is reported: the summary is left short.
    }
}

// Blocks are formatted whole, with no fixed limit: long text fields make a
// block longer than 511 characters, and it is written whole all the same.
void CTavrinImp::WritePackInfoHeader(plat::FileHandle file, const PacketHeader& header) {
    try {
        std::u16string block;
        if (!plat::FormatWString(block, kHeaderBlockFormat, FieldText(header.pktVersion).c_str(),
                                 FieldText(header.ProductName).c_str(), header.pktHighsize,
                                 header.pktLowsize, FieldText(header.ProductVersion).c_str(),
                                 int(header.FileCount), header.Mode, header.FlashType,
                                 header.RepartitionStrategy, header.IsNvBackup,
                                 header.NandPageType, FieldText(header.PrdAlias).c_str(),
                                 header.OmaDmProductFlag, header.IsOmaDM, header.IsPreload)) {
            return;
        }
        AppendText(file, block.c_str(), DWORD(block.size()));
    } catch (const std::bad_alloc&) {
    }
}

void CTavrinImp::WritePackInfoRecord(plat::FileHandle file, const FileRecord& record) {
    try {
        const std::u16string size = Hex64(record.FileSizeHigh, record.FileSizeLow);
        const std::u16string offset = Hex64(record.DataOffsetHigh, record.DataOffsetLow);
        std::u16string block;
        if (!plat::FormatWString(block, kRecordBlockFormat, FieldText(record.FileID).c_str(),
                                 FieldText(record.FileName).c_str(),
                                 FieldText(record.FileVersion).c_str(), record.FileFlag,
                                 record.CheckFlag, record.FileOmitFlag, size.c_str(),
                                 offset.c_str())) {
            return;
        }
        AppendText(file, block.c_str(), DWORD(block.size()));
    } catch (const std::bad_alloc&) {
    }
}

bool CTavrinImp::IsHeldBack(const FileRecord& record) const {
    const std::u16string id = FieldText(record.FileID);
    if (EqualsIgnoringAsciiCase(id, u"PS") || EqualsIgnoringAsciiCase(id, u"USERIMG")) return false;
    if (m_nLoadPolicy == 0 || m_nMaxDataLength == 0) return false;
    const uint64_t threshold = uint64_t(uint32_t(m_nMaxDataLength)) * 1048576u;
    return record.FileSize() >= threshold;
}

// The number goes after the whole name, extension included: boot.img(1).
std::u16string CTavrinImp::MakeOutputPath(const std::u16string& folderPrefix,
                                          const FileRecord& record, bool heldBack) const {
    const std::u16string name = FieldText(record.FileName);
    std::u16string path = folderPrefix + name;
    for (int n = 1; plat::PathExists(path.c_str()); ++n) path = Numbered(folderPrefix, name, n);
    if (heldBack) {
        path += kFlagSuffix;
        for (int m = 1; plat::PathExists(path.c_str()); ++m) {
            path = Numbered(folderPrefix, name, m) + kFlagSuffix;
        }
    }
    return path;
}

// Attributes that can't be read leave the placeholder hidden and nothing else.
void CTavrinImp::HidePlaceholder(const std::u16string& path) {
    DWORD attributes = plat::GetAttributes(path.c_str());
    if (attributes == plat::kInvalidAttributes) attributes = 0;
    plat::SetAttributes(path.c_str(), (attributes & ~plat::kAttrNormal) | plat::kAttrHidden);
}
