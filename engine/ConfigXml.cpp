// The configuration document of a digest bundle: a fixed template with one
// File element per bundle entry.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "engine/ConfigXml.h"
#include "engine/ExtractionOutput.h"
#include "engine/TavrinImp.h"

namespace {

// The texts are composed with single line feeds; each becomes CR LF on disk.
constexpr char kPrologue[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!--  FlashTypeID: 0, means Nor Flash;1, means Nand Flash       -->\n"
    "<!--  File-Flag: 0, means this file need not  input file path   -->\n"
    "<!--             1, means this file need input file path        -->\n"
    "<!--  File-CheckFlag: 0, this file is optional                  -->\n"
    "<!--                  1, must select this file                  -->\n"
    "<!--                  2, means not check this file in pack      -->\n"
    "<!--  Mode: 0, means single mode; 1, means DualMode             -->\n"
    "<!--  File-Type: MasterImage,means it will add BOOT_PARAM       -->\n"
    "<!--             and OS_INFO information to file                -->\n"
    "<!--  File-ID: Can not be changed,it is used by tools           -->\n"
    "<!--  File-IDAlias: This is  for GUI display can be changed     -->\n"
    "<QDSConfig>\n"
    "\t<ProductList>\n"
    "        <Product name=\"KMX7731\">\n"
    "\t\t\t<SchemeName>KMX7731</SchemeName>\n"
    "\t\t\t<FlashTypeID>0</FlashTypeID>\n"
    "\t\t\t<Mode>0</Mode>\n"
    "\t\t\t<NVBackup backup=\"0\"/>\n"
    "\t\t\t<ProductComment/>\n"
    "\t\t\t<Chips enable=\"0\"/>\n"
    "\t\t</Product>\t\t\n"
    "\t</ProductList>\n"
    "\t<SchemeList>\t\t\n"
    "\t\t<Scheme name=\"KMX7731\">";

constexpr char kFixedFiles[] =
    "\n\t\t\t<File>"
    "\n\t\t\t\t<ID>mbl.bin</ID>"
    "\n\t\t\t\t<IDAlias>mbl.bin</IDAlias>"
    "\n\t\t\t\t<Type>KMX7731LDR1</Type>"
    "\n\t\t\t\t<Block>"
    "\n\t\t\t\t\t<Base>0xC0247000</Base>"
    "\n\t\t\t\t\t<Size>0x0</Size>"
    "\n\t\t\t\t</Block>"
    "\n\t\t\t\t<Flag>1</Flag>"
    "\n\t\t\t\t<CheckFlag>1</CheckFlag>"
    "\n\t\t\t\t<Description>mbl</Description>"
    "\n\t\t\t</File>"
    "\n\t\t\t<File>"
    "\n\t\t\t\t<ID>xboot.bin</ID>"
    "\n\t\t\t\t<IDAlias>xboot.bin</IDAlias>\t\t\t\t"
    "\n\t\t\t\t<Type>KMX7731LDR2</Type>"
    "\n\t\t\t\t<Block>"
    "\n\t\t\t\t\t<Base>0x80000000</Base>"
    "\n\t\t\t\t\t<Size>0x0</Size>"
    "\n\t\t\t\t</Block>"
    "\n\t\t\t\t<Flag>1</Flag>"
    "\n\t\t\t\t<CheckFlag>1</CheckFlag>"
    "\n\t\t\t\t<Description>xboot</Description>"
    "\n\t\t\t</File>";

constexpr char kClosing[] =
    "\n\t\t</Scheme>"
    "\n\t</SchemeList>"
    "\n</QDSConfig>\n";

// Names come from the bundle: the characters XML reserves are escaped so that
// any name gives a well-formed document.
void AppendEscaped(std::string& out, const std::string& text) {
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c; break;
        }
    }
}

void AppendHex(std::string& out, uint32_t value) {
    char digits[9];
    const int n = std::snprintf(digits, sizeof digits, "%X", unsigned(value));
    out.append(digits, n > 0 ? size_t(n) : 0);
}

void AppendFileText(std::string& out, const XmlFileEntry& entry) {
    out += "\n\t\t\t<File>\n\t\t\t\t<ID>";
    AppendEscaped(out, entry.ID);
    out += "</ID>\n\t\t\t\t<IDAlias>";
    AppendEscaped(out, entry.IDAlias);
    out += "</IDAlias>\n\t\t\t\t<Type>";
    AppendEscaped(out, entry.Type);
    out += "</Type>\n\t\t\t\t<Block>\n\t\t\t\t\t<Base>0x";
    AppendHex(out, entry.Base);
    out += "</Base>\n\t\t\t\t\t<Size>0x";
    AppendHex(out, entry.Size);
    out += "</Size>\n\t\t\t\t</Block>"
           "\n\t\t\t\t<Flag>1</Flag>"
           "\n\t\t\t\t<CheckFlag>1</CheckFlag>"
           "\n\t\t\t\t<Description>image file</Description>"
           "\n\t\t\t</File>";
}

// Text-mode output: every line feed is stored as CR LF.
std::string WithCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

std::string ConfigXmlDocument(const std::vector<XmlFileEntry>& entries) {
    std::string text = kPrologue;
    text += kFixedFiles;
    for (const XmlFileEntry& entry : entries) AppendFileText(text, entry);
    text += kClosing;
    return WithCrLf(text);
}

// Each search starts again at the beginning, so an occurrence that a
// replacement brings forth is replaced too.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    // An empty pattern would match at every position for ever.
    if (from.empty()) return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from)) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The whole text is built before the file is opened, so running out of memory
// leaves an older document untouched. The loads write the document through
// their extraction sink; this entry writes wherever m_strConfigPath names.
bool CTavrinImp::WriteConfigXml(std::vector<XmlFileEntry> entries) {
    const std::string bytes = ConfigXmlDocument(entries);
    entries = std::vector<XmlFileEntry>();
    const plat::OwnedFile file(plat::CreateForWrite(m_strConfigPath.c_str()));
    return file.IsOpen() && WriteAll(file.Get(), bytes.data(), bytes.size());
}

std::string CTavrinImp::ReplaceAll(std::string text, std::string from, std::string to) {
    return ::ReplaceAll(std::move(text), from, to);
}
