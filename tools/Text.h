// Text at the host's edges: command-line arguments arrive as UTF-8, the
// library speaks UTF-16, and whatever the host prints goes out as UTF-8.
#ifndef TAVRIN_TOOLS_TEXT_H
#define TAVRIN_TOOLS_TEXT_H

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "tavrin/Tavrin.h"

namespace host {

// Strict UTF-8 to UTF-16: nothing when the bytes are not well-formed UTF-8
// (a path that can't be said in UTF-16 must not turn into another path).
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);

// UTF-16 to UTF-8 for printing. An unpaired surrogate becomes U+FFFD and
// control characters become \xHH (\uHHHH for C1), so a packet's text can't
// break a line apart or reach the terminal as an escape sequence.
std::string Printable(std::u16string_view text);
// The same for narrow text (UTF-8 on this platform); a byte that is not part
// of well-formed UTF-8 becomes \xHH.
std::string Printable(std::string_view text);

// Text of a NUL-terminated buffer of at most count units.
std::u16string FromBuffer(const TvChar* buffer, size_t count);

// Writes the bytes as they are: nothing the host prints is a format string.
void Put(std::FILE* stream, std::string_view text);

}  // namespace host

#endif
