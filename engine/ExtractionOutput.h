// The extraction sink: the one place where a load's outputs come into being.
// A load owns one. It names the extraction folder, holds it open and locked
// from naming to the end of the load, and creates every file of the load
// relative to that open folder, so nothing is written outside it and nothing
// another load holds is touched. Readers hand it names and bytes.
#ifndef TAVRIN_ENGINE_EXTRACTION_OUTPUT_H
#define TAVRIN_ENGINE_EXTRACTION_OUTPUT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/Platform.h"
#include "tavrin/Tavrin.h"

// One counter for the whole process: every extraction-folder name takes a value.
extern std::atomic<uint32_t> g_nFolderCounter;

// The suffix of a held-back file's placeholder; the builder strips it again.
inline constexpr TvChar kFlagSuffix[] = u".flag";
inline constexpr size_t kFlagSuffixChars = std::size(kFlagSuffix) - 1;

// The two settings that decide whether a record is held back.
struct HoldBackSettings {
    int maxDataLength = 0;  // MiB, taken as unsigned; 0 holds nothing back
    int loadPolicy = 0;     // 0 holds nothing back
};

// True when the record's data is held back behind a ".flag" placeholder.
bool IsHeldBack(const FileRecord& record, const HoldBackSettings& settings);

// The unique name under which a record's file, or its placeholder, is made:
// boot.img, boot.img(1), ...; held back, boot.img.flag, boot.img(1).flag, ...
// exists tells whether a name is taken.
std::u16string UniqueOutputName(const std::u16string& name, bool heldBack,
                                const std::function<bool(const std::u16string&)>& exists);

// Does a name lead out of its folder? Only a bare name stays inside.
template <typename Char>
bool LeavesFolder(std::basic_string_view<Char> name) {
    for (const Char c : name) {
        if (c == Char('/') || c == Char('\\')) return true;
    }
    return false;
}

// The PackInfo.csv blocks, as the 8-bit bytes they are written as: one byte
// per character, '?' for a character above 0xFF.
std::string PackInfoHeaderBlock(const PacketHeader& header);
std::string PackInfoRecordBlock(const FileRecord& record);
std::string PackInfoBytes(std::u16string_view text);

// Writes all n bytes, in pieces; false on a failed or short write.
bool WriteAll(plat::FileHandle file, const void* data, size_t n);

class ExtractionOutput {
public:
    // namingLock serialises naming within one parser object.
    explicit ExtractionOutput(plat::CriticalSection& namingLock) : m_namingLock(namingLock) {}
    ExtractionOutput(const ExtractionOutput&) = delete;
    ExtractionOutput& operator=(const ExtractionOutput&) = delete;

    // Names the folder under baseFolder (or the temp folder), then creates it,
    // or empties the one of that name this user already has, and holds it.
    // A name held by another live load is passed over for the next one.
    // 0, 3505 (no temp folder: nothing named) or 3506 (named, not made).
    PK_ERROR_CODE MakeFolder(const TvChar* baseFolder);
    bool Named() const { return m_named; }
    const std::u16string& Folder() const { return m_folder; }
    // The path that a name inside the folder has.
    std::u16string PathOf(std::u16string_view name) const;

    // The unique name for a record's file inside the folder.
    std::u16string OutputName(const std::u16string& fileName, bool heldBack) const;

    // One file of the load, open for writing.
    class File {
    public:
        bool Write(const void* data, size_t n) { return WriteAll(m_file.Get(), data, n); }
        void Close() { m_file.Close(); }

    private:
        friend class ExtractionOutput;
        plat::OwnedFile m_file;
    };
    // Creates (or truncates) a file inside: 0, or 3507 for a name that leads
    // out of the folder or a file that can't be created.
    PK_ERROR_CODE Create(std::u16string_view name, File& file) const;
    // Creates a file inside and writes all of bytes to it: 0, 3507 or 3508.
    PK_ERROR_CODE WriteFile(std::u16string_view name, std::string_view bytes);
    // Adds the hidden attribute to a closed placeholder, keeping its others.
    void Hide(std::u16string_view name) const;

    // PackInfo.csv, created once per load, one block at a time. Open: false
    // when it can't be created. Append: 3508 when a block isn't written whole.
    bool OpenPackInfo();
    PK_ERROR_CODE AppendPackInfo(const std::string& block);
    void ClosePackInfo() { m_packInfo.Close(); }

private:
    PK_ERROR_CODE NameFolder(const TvChar* baseFolder);

    plat::CriticalSection& m_namingLock;
    plat::FolderHandle m_handle;
    std::u16string m_folder;
    bool m_named = false;
    File m_packInfo;
    plat::AlignedBuffer m_bounce;  // for bytes in the slow phase; made on first need
};

#endif
