// Shared pieces of the Win32 backend; nothing outside platform/win32 includes this.
#ifndef TAVRIN_PLATFORM_WIN32_WIN32_H
#define TAVRIN_PLATFORM_WIN32_WIN32_H

#include <windows.h>
// <windows.h> maps CreateFile to CreateFileW; FolderHandle::CreateFile must
// keep its own name here, as callers without that header see it.
#undef CreateFile

#include <string>
#include <string_view>

#include "platform/Platform.h"

namespace plat::win32 {

// The library's UTF-16 text is the system's wide text, unit for unit.
inline const wchar_t* Wide(const TvChar* text) { return reinterpret_cast<const wchar_t*>(text); }
inline const TvChar* FromWide(const wchar_t* text) { return reinterpret_cast<const TvChar*>(text); }
inline std::wstring_view Wide(std::u16string_view text) {
    return std::wstring_view(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

inline HANDLE ToHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
inline FileHandle FromHandle(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }
static_assert(kInvalidFile == -1, "INVALID_HANDLE_VALUE is the handle -1");

// Opens path for reading or writing as CreateFileW does, then keeps the
// handle only for a file on disk that is no link: a device name (CON, NUL)
// or a reparse point is closed again. INVALID_HANDLE_VALUE when refused.
HANDLE OpenDiskFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags);

// A path of that folder and name: folder, one backslash, name.
std::wstring Join(std::wstring_view folder, std::wstring_view name);

}  // namespace plat::win32

#endif
