// UTF-16 <-> UTF-8, the system's 8-bit text here.
#include <new>

#include "platform/posix/Posix.h"

namespace plat {

namespace {

// Takes a char32_t so that it serves both single UTF-16 units and the code points that
// NarrowToUtf16 decodes.
bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Checks nothing itself: the caller must pass a code point up to 0x10FFFF that is no surrogate.
// U+20AC takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendUtf16(char32_t c, std::u16string& out) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // What is left fits in 20 bits, ten for each half: U+1F600 leaves 0xF600, which gives D83D
        // DE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

}  // namespace

// Strict: an unpaired surrogate fails the whole conversion, and out then holds only the part
// before it. Running out of memory throws instead of returning false.
bool Utf16ToNarrow(std::u16string_view in, std::string& out) {
    out.clear();
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        char32_t c = in[i];
        if (IsHighSurrogate(c)) {
            if (i + 1 >= in.size() || !IsLowSurrogate(in[i + 1])) return false;
            // The ++i consumes the low half, so the loop's own step moves past the pair.
            c = 0x10000 + ((c - 0xD800) << 10) + (in[++i] - 0xDC00);
        } else if (IsLowSurrogate(c)) {
            return false;
        }
        AppendUtf8(c, out);
    }
    return true;
}

bool NarrowToUtf16(std::string_view in, std::u16string& out) {
    out.clear();
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        const auto lead = static_cast<unsigned char>(in[i]);
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        size_t extra;
        char32_t c;
        // The smallest code point that needs this length; C0 80 decodes to 0, below 0x80, and is
        // refused as overlong.
        char32_t least;
        if ((lead & 0xE0) == 0xC0) {
            extra = 1, c = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, c = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, c = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        // The remainder counts the lead byte too, so it must exceed extra; this keeps in[i + k]
        // within the text.
        if (in.size() - i <= extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto cont = static_cast<unsigned char>(in[i + k]);
            if ((cont & 0xC0) != 0x80) return false;
            c = (c << 6) | (cont & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if (c < least || c > 0x10FFFF || IsHighSurrogate(c) || IsLowSurrogate(c)) return false;
        AppendUtf16(c, out);
        i += extra + 1;
    }
    return true;
}

namespace posix {

bool NativePath(const TvChar* path, std::string& out) {
    if (!path) return false;
    // Turns a failed allocation into false, where FolderSearch::First calls Utf16ToNarrow directly
    // to let it through.
    try {
        return Utf16ToNarrow(std::u16string_view(path, WideLength(path)), out);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace posix

}  // namespace plat
