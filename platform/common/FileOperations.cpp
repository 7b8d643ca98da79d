// The file operations that go through a replaceable table: the create of a
// file by path or inside a held folder, reads and writes.
#include <atomic>

#include "platform/common/Backend.h"

namespace plat {

namespace {

constexpr FileOperations kSystemOperations = {backend::CreateForWrite, FolderHandle::SystemCreateFile,
                                              backend::Read, backend::Write};
std::atomic<const FileOperations*> g_operations{&kSystemOperations};

const FileOperations& InUse() { return *g_operations.load(std::memory_order_acquire); }

}  // namespace

const FileOperations& SystemFileOperations() { return kSystemOperations; }

const FileOperations* SetFileOperations(const FileOperations* ops) {
    return g_operations.exchange(ops ? ops : &kSystemOperations, std::memory_order_acq_rel);
}

FileHandle CreateForWrite(const TvChar* path) { return InUse().createForWrite(path); }

FileHandle FolderHandle::CreateFile(std::u16string_view name) const {
    return InUse().createInFolder(*this, name);
}

bool ReadFile(FileHandle file, void* buffer, uint32_t n, uint32_t* moved) {
    return InUse().read(file, buffer, n, moved);
}

bool WriteFile(FileHandle file, const void* buffer, uint32_t n, uint32_t* moved) {
    return InUse().write(file, buffer, n, moved);
}

}  // namespace plat
