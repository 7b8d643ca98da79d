// CTavrinImp: the parser object behind IZelkor.
#ifndef TAVRIN_ENGINE_TAVRIN_IMP_H
#define TAVRIN_ENGINE_TAVRIN_IMP_H

#include <string>
#include <vector>

#include "engine/ConfigXml.h"
#include "engine/ExtractionOutput.h"
#include "engine/Readers.h"
#include "platform/Platform.h"
#include "support/ProcessMutex.h"
#include "support/Trace.h"
#include "tavrin/Tavrin.h"

class CTavrinImp : public IZelkor, public CTr {
public:
    explicit CTavrinImp(CreationRecord* record);
    ~CTavrinImp() override;
    CTavrinImp(const CTavrinImp&) = delete;
    CTavrinImp& operator=(const CTavrinImp&) = delete;

    // IZelkor, in its order.
    void SetKey(DWORD key) override;
    void SetCallerValue(DWORD value, BOOL which) override;
    BOOL Open(const TvChar* path, BOOL forRead) override;
    PK_ERROR_CODE BuildPacket(const PacketHeader* header, const TvChar* configPath,
                              FileRecord* records, const TvChar* sourcePacketPath,
                              BOOL secure) override;
    PK_ERROR_CODE LoadPacket(const TvChar* baseFolder, PacketHeader* header,
                             FileRecord** records, BOOL flag) override;
    void Close() override;
    // Frees a record array made with new FileRecord[n] (nothrow or not).
    void FreeBuffer(void* buffer) override;
    void GetOutputFolder(TvChar* buffer, int count) override;
    void GetConfigPath(TvChar* buffer, int count) override;
    void GetProductVersion(TvChar** buffer, int* length) override;
    BOOL HasProductVersion() override;
    void Release() override;
    int GetEmptyRequiredFlag() override;
    BOOL IsFlagFile(const TvChar* name) override;
    void GetErrorText(int code, TvChar* buffer, int count) override;
    void SetPacketVersion(const TvChar* version) override;
    // Slot 0 where hosts expect MSVC's vtable layout, which overrides it
    // there; an ordinary member elsewhere. Destroys, and frees on bit 0.
    void* DeletingDestructor(unsigned int flags);

    // The operations below are not part of IZelkor; a host can't reach them.
    // They are public so that the engine's unit tests can drive each one.

    static unsigned QueryImageSizeThread(void* self);
    void ReadSettings();
    // What every unpack does first (product version cleared, wait cursor,
    // settings read afresh, PROGRESS_BEGIN) and last (PROGRESS_END, cursor ended).
    void BeginUnpack();
    void EndUnpack();

    // Readers: each runs between BeginUnpack and EndUnpack on what Inputs
    // gives it, and the object keeps what it produced.
    PK_ERROR_CODE LoadStandardPacket(const TvChar* baseFolder, PacketHeader* header,
                                     FileRecord** records, BOOL flag);
    PK_ERROR_CODE LoadDigestBundle(const TvChar* baseFolder, PacketHeader* header,
                                   FileRecord** records, BOOL flag);

    // Extraction outputs, over the extraction sink. The writes report
    // whether the whole block reached the file.
    PK_ERROR_CODE MakeExtractionFolder(const TvChar* baseFolder);
    BOOL DeleteFolder(const TvChar* path);
    plat::FileHandle CreatePackInfoFile(const TvChar* folder);
    bool AppendText(plat::FileHandle file, const TvChar* text, DWORD bytes);
    bool WritePackInfoHeader(plat::FileHandle file, const PacketHeader& header);
    bool WritePackInfoRecord(plat::FileHandle file, const FileRecord& record);
    bool IsHeldBack(const FileRecord& record) const;
    std::u16string MakeOutputPath(const std::u16string& folderPrefix, const FileRecord& record,
                                  bool heldBack) const;
    // Adds the hidden attribute to a closed placeholder, keeping the others.
    void HidePlaceholder(const std::u16string& path);

    // Configuration document of a digest bundle, written to m_strConfigPath;
    // false when it isn't written whole.
    bool WriteConfigXml(std::vector<XmlFileEntry> entries);
    std::string ReplaceAll(std::string text, std::string from, std::string to);

    // Builder.
    BOOL ReadWholeFile(const TvChar* path, BYTE** data, int* size);

    // State readable by tests.
    const std::u16string& OutputFolder() const { return m_strOutputFolder; }
    const std::u16string& ConfigPath() const { return m_strConfigPath; }
    DWORD TableKey() const { return m_dwTableKey; }
    const std::u16string& PacketPath() const { return m_strPacketPath; }
    const std::u16string& ExtraVersion() const { return m_strExtraVersion; }
    plat::FileHandle PacketFile() const { return m_hPacketFile; }
    int LoadPolicy() const { return m_nLoadPolicy; }
    int MaxDataLength() const { return m_nMaxDataLength; }
    const CProcessMutex& Mutex() const { return m_mutex; }

private:
    LoadInputs Inputs();
    void Keep(LoadOutputs& out) noexcept;
    using Reader = PK_ERROR_CODE (*)(const LoadInputs&, const LoadArguments&, LoadOutputs&);
    PK_ERROR_CODE RunReader(Reader reader, const LoadArguments& args);

    DWORD m_dwCallerValueA;
    DWORD m_dwCallerValueB;
    int m_nCallerWhich;
    plat::FileHandle m_hPacketFile;
    std::u16string m_strPacketPath;
    std::u16string m_strOutputFolder;
    std::u16string m_strConfigPath;
    std::u16string m_strExtraVersion;
    int m_bEmptyRequired;
    DWORD m_dwTableKey;
    int m_nLoadPolicy;
    int m_nMaxDataLength;
    CProcessMutex m_mutex;
    plat::CriticalSection m_cs;
    plat::Event* m_hImageEvent;
    void* m_pImageArg;
    uint64_t m_ullImageSize;
    TvChar m_szProductVersion[PRODUCT_VERSION_BUFFER_CHARS];
    int m_nProductVersionLen;
    CreationRecord* m_pCreation;
};

#endif
