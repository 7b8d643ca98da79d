// Placeholder until the extraction outputs land.
#include "engine/TavrinImp.h"

std::atomic<uint32_t> g_nFolderCounter{0};

PK_ERROR_CODE CTavrinImp::MakeExtractionFolder(const TvChar*) { return PK_ERR_CREATE_DIRECTORY; }
BOOL CTavrinImp::DeleteFolder(const TvChar*) { return 1; }
plat::FileHandle CTavrinImp::CreatePackInfoFile(const TvChar*) { return plat::kInvalidFile; }
void CTavrinImp::AppendText(plat::FileHandle, const TvChar*, DWORD) {}
void CTavrinImp::WritePackInfoHeader(plat::FileHandle, const PacketHeader&) {}
void CTavrinImp::WritePackInfoRecord(plat::FileHandle, const FileRecord&) {}
bool CTavrinImp::IsHeldBack(const FileRecord&) const { return false; }
std::u16string CTavrinImp::MakeOutputPath(const std::u16string& prefix, const FileRecord&, bool) const {
    return prefix;
}
void CTavrinImp::HidePlaceholder(const std::u16string&) {}
