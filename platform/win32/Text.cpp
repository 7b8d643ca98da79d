// UTF-16 <-> the ANSI code page, the system's 8-bit text here.
#include <new>

#include "platform/win32/Win32.h"

namespace plat {

// A character the code page lacks is no conversion: the text keeps the code
// page's default character in its place and the result is false.
bool Utf16ToNarrow(std::u16string_view in, std::string& out) {
    out.clear();
    if (in.empty()) return true;
    if (in.size() > 0x7FFFFFFF / 4) return false;
    const int units = static_cast<int>(in.size());
    const wchar_t* text = win32::Wide(in).data();
    // The UTF-8 code page takes neither the best-fit flag nor a default character.
    const bool utf8 = ::GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* askDefault = utf8 ? nullptr : &usedDefault;
    int n = ::WideCharToMultiByte(CP_ACP, flags, text, units, nullptr, 0, nullptr, askDefault);
    if (n <= 0) return false;
    out.resize(static_cast<size_t>(n));
    n = ::WideCharToMultiByte(CP_ACP, flags, text, units, out.data(), n, nullptr, askDefault);
    if (n <= 0) {
        out.clear();
        return false;
    }
    out.resize(static_cast<size_t>(n));
    return !usedDefault;
}

bool NarrowToUtf16(std::string_view in, std::u16string& out) {
    out.clear();
    if (in.empty()) return true;
    if (in.size() > 0x7FFFFFFF) return false;
    const int bytes = static_cast<int>(in.size());
    bool valid = true;
    int n = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, in.data(), bytes, nullptr, 0);
    DWORD flags = MB_ERR_INVALID_CHARS;
    if (n <= 0) {
        // Not valid in the code page: convert what can be, and say so.
        valid = false;
        flags = 0;
        n = ::MultiByteToWideChar(CP_ACP, 0, in.data(), bytes, nullptr, 0);
        if (n <= 0) return false;
    }
    out.resize(static_cast<size_t>(n));
    n = ::MultiByteToWideChar(CP_ACP, flags, in.data(), bytes, reinterpret_cast<wchar_t*>(out.data()), n);
    if (n <= 0) {
        out.clear();
        return false;
    }
    out.resize(static_cast<size_t>(n));
    return valid;
}

}  // namespace plat
