// The printf-style formatter for UTF-16 text. The C library's wide printf
// works on wchar_t, which is 32 bits on POSIX, so UTF-16 gets its own: %s takes a
// UTF-16 string, and %d, %u, %x, %X and %% behave as in C, with flags, width
// and precision. Anything else is a format error.
#include <climits>
#include <cstdint>
#include <new>

#include "platform/Platform.h"

namespace plat {

namespace {

// Writes what fits into the caller's buffer and counts everything.
class Sink {
public:
    Sink(TvChar* buffer, size_t cap) : m_buffer(buffer), m_room(cap ? cap - 1 : 0) {}

    void Put(TvChar c) {
        if (m_count < m_room) m_buffer[m_count] = c;
        ++m_count;
    }
    void Repeat(TvChar c, size_t n) {
        for (size_t i = 0; i < n; ++i) Put(c);
    }
    void Terminate(size_t cap) {
        if (cap) m_buffer[m_count < m_room ? m_count : m_room] = 0;
    }
    size_t Count() const { return m_count; }

private:
    TvChar* m_buffer;
    size_t m_room;
    size_t m_count = 0;
};

struct Conversion {
    bool left = false, plus = false, space = false, alternate = false, zero = false;
    size_t width = 0;
    bool hasPrecision = false;
    size_t precision = 0;
};

// Digits of a number, widest case: 64 bits in decimal.
struct Digits {
    TvChar text[24];
    size_t length = 0;
};

Digits ToDigits(uint64_t value, unsigned base, bool upper) {
    const char* table = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    TvChar reversed[24];
    size_t n = 0;
    do {
        reversed[n++] = static_cast<TvChar>(table[value % base]);
        value /= base;
    } while (value);
    Digits d;
    while (n) d.text[d.length++] = reversed[--n];
    return d;
}

void PutPadded(Sink& sink, const Conversion& conv, const TvChar* prefix, size_t prefixLength,
               const TvChar* body, size_t bodyLength, size_t zeros) {
    const size_t length = prefixLength + zeros + bodyLength;
    const size_t pad = conv.width > length ? conv.width - length : 0;
    const bool zeroPad = conv.zero && !conv.left && !conv.hasPrecision;
    if (!conv.left && !zeroPad) sink.Repeat(u' ', pad);
    for (size_t i = 0; i < prefixLength; ++i) sink.Put(prefix[i]);
    if (zeroPad) sink.Repeat(u'0', pad);
    sink.Repeat(u'0', zeros);
    for (size_t i = 0; i < bodyLength; ++i) sink.Put(body[i]);
    if (conv.left) sink.Repeat(u' ', pad);
}

void PutNumber(Sink& sink, const Conversion& conv, uint64_t magnitude, bool negative, unsigned base,
               bool upper, bool isSigned) {
    Digits d = ToDigits(magnitude, base, upper);
    // A precision of 0 prints nothing for the value 0, as in C.
    if (conv.hasPrecision && conv.precision == 0 && magnitude == 0) d.length = 0;
    TvChar prefix[2];
    size_t prefixLength = 0;
    if (isSigned) {
        if (negative) prefix[prefixLength++] = u'-';
        else if (conv.plus) prefix[prefixLength++] = u'+';
        else if (conv.space) prefix[prefixLength++] = u' ';
    } else if (conv.alternate && base == 16 && magnitude != 0) {
        prefix[prefixLength++] = u'0';
        prefix[prefixLength++] = upper ? u'X' : u'x';
    }
    const size_t zeros = conv.hasPrecision && conv.precision > d.length ? conv.precision - d.length : 0;
    PutPadded(sink, conv, prefix, prefixLength, d.text, d.length, zeros);
}

// Reads a decimal count or '*'; false when it doesn't fit an int.
bool ReadCount(const TvChar*& p, va_list& args, size_t& value, bool& negativeStar) {
    negativeStar = false;
    if (*p == u'*') {
        ++p;
        const int v = va_arg(args, int);
        negativeStar = v < 0;
        value = negativeStar ? (v == INT_MIN ? 0 : static_cast<size_t>(-v)) : static_cast<size_t>(v);
        return true;
    }
    value = 0;
    while (*p >= u'0' && *p <= u'9') {
        // Checked before it grows: a 32-bit size_t would wrap first.
        const size_t digit = static_cast<size_t>(*p - u'0');
        if (value > (INT_MAX - digit) / 10) return false;
        value = value * 10 + digit;
        ++p;
    }
    return true;
}

// One conversion after its '%'; false for one we don't know.
bool Convert(Sink& sink, const TvChar*& p, va_list& args) {
    Conversion conv;
    for (;; ++p) {
        if (*p == u'-') conv.left = true;
        else if (*p == u'+') conv.plus = true;
        else if (*p == u' ') conv.space = true;
        else if (*p == u'#') conv.alternate = true;
        else if (*p == u'0') conv.zero = true;
        else break;
    }
    bool negativeStar;
    if (!ReadCount(p, args, conv.width, negativeStar)) return false;
    if (negativeStar) conv.left = true;  // a negative '*' width means left-justified
    if (*p == u'.') {
        ++p;
        if (!ReadCount(p, args, conv.precision, negativeStar)) return false;
        conv.hasPrecision = !negativeStar;  // a negative '*' precision is no precision
    }
    switch (*p++) {
    case u'%':
        sink.Put(u'%');
        return true;
    case u'd': {
        const int v = va_arg(args, int);
        const auto magnitude = v < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
        PutNumber(sink, conv, magnitude, v < 0, 10, false, true);
        return true;
    }
    case u'u':
        PutNumber(sink, conv, va_arg(args, unsigned), false, 10, false, false);
        return true;
    case u'x':
        PutNumber(sink, conv, va_arg(args, unsigned), false, 16, false, false);
        return true;
    case u'X':
        PutNumber(sink, conv, va_arg(args, unsigned), false, 16, true, false);
        return true;
    case u's': {
        static constexpr TvChar kNull[] = u"(null)";
        const TvChar* s = va_arg(args, const TvChar*);
        if (!s) s = kNull;
        const size_t length = conv.hasPrecision ? WideLengthBounded(s, conv.precision) : WideLength(s);
        conv.zero = false;
        PutPadded(sink, conv, nullptr, 0, s, length, 0);
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

int FormatWV(TvChar* buffer, size_t cap, const TvChar* format, va_list args) {
    if (!format || (cap && !buffer)) return -1;
    va_list ap;
    va_copy(ap, args);
    Sink sink(buffer, cap);
    bool ok = true;
    for (const TvChar* p = format; ok && *p;) {
        if (*p != u'%') {
            sink.Put(*p++);
        } else {
            ++p;
            ok = Convert(sink, p, ap);
        }
    }
    va_end(ap);
    sink.Terminate(cap);
    if (!ok || sink.Count() > INT_MAX) return -1;
    return static_cast<int>(sink.Count());
}

int FormatW(TvChar* buffer, size_t cap, const TvChar* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = FormatWV(buffer, cap, format, args);
    va_end(args);
    return n;
}

bool FormatWString(std::u16string& out, const TvChar* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = FormatWV(nullptr, 0, format, args);
    // A text longer than a string can hold is a failure like running out of memory.
    bool ok = n >= 0 && static_cast<size_t>(n) <= out.max_size();
    if (ok) {
        try {
            out.assign(static_cast<size_t>(n), u'\0');
            FormatWV(out.data(), out.size() + 1, format, again);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    va_end(again);
    va_end(args);
    return ok;
}

}  // namespace plat
