#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/BundleWriter.h"
#include "common/FakeHost.h"
#include "common/PacketWriter.h"
#include "common/TempFolder.h"
#include "engine/OutputTestUtil.h"
#include "engine/TavrinImp.h"

namespace {

using testfs::Widen;

std::string Tabs(int n) { return std::string(size_t(n), '\t'); }

// One line of the document: indent, text, trailing white space, and the
// length the line must have without its line end.
struct Line {
    std::string indent;
    std::string text;
    std::string trailing;
    size_t chars;
};

const std::vector<Line>& PrologueAndFixedFiles() {
    static const std::vector<Line> lines = {
        {"", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "", 38},
        {"", "<!--  FlashTypeID: 0, means Nor Flash;1, means Nand Flash       -->", "", 67},
        {"", "<!--  File-Flag: 0, means this file need not  input file path   -->", "", 67},
        {"", "<!--             1, means this file need input file path        -->", "", 67},
        {"", "<!--  File-CheckFlag: 0, this file is optional                  -->", "", 67},
        {"", "<!--                  1, must select this file                  -->", "", 67},
        {"", "<!--                  2, means not check this file in pack      -->", "", 67},
        {"", "<!--  Mode: 0, means single mode; 1, means DualMode             -->", "", 67},
        {"", "<!--  File-Type: MasterImage,means it will add BOOT_PARAM       -->", "", 67},
        {"", "<!--             and OS_INFO information to file                -->", "", 67},
        {"", "<!--  File-ID: Can not be changed,it is used by tools           -->", "", 67},
        {"", "<!--  File-IDAlias: This is  for GUI display can be changed     -->", "", 67},
        {"", "<QDSConfig>", "", 11},
        {Tabs(1), "<ProductList>", "", 14},
        {std::string(8, ' '), "<Product name=\"KMX7731\">", "", 32},
        {Tabs(3), "<SchemeName>KMX7731</SchemeName>", "", 35},
        {Tabs(3), "<FlashTypeID>0</FlashTypeID>", "", 31},
        {Tabs(3), "<Mode>0</Mode>", "", 17},
        {Tabs(3), "<NVBackup backup=\"0\"/>", "", 25},
        {Tabs(3), "<ProductComment/>", "", 20},
        {Tabs(3), "<Chips enable=\"0\"/>", "", 22},
        {Tabs(2), "</Product>", Tabs(2), 14},
        {Tabs(1), "</ProductList>", "", 15},
        {Tabs(1), "<SchemeList>", Tabs(2), 15},
        {Tabs(2), "<Scheme name=\"KMX7731\">", "", 25},
        // Fixed File block.
        {Tabs(3), "<File>", "", 9},
        {Tabs(4), "<ID>mbl.bin</ID>", "", 20},
        {Tabs(4), "<IDAlias>mbl.bin</IDAlias>", "", 30},
        {Tabs(4), "<Type>KMX7731LDR1</Type>", "", 28},
        {Tabs(4), "<Block>", "", 11},
        {Tabs(5), "<Base>0xC0247000</Base>", "", 28},
        {Tabs(5), "<Size>0x0</Size>", "", 21},
        {Tabs(4), "</Block>", "", 12},
        {Tabs(4), "<Flag>1</Flag>", "", 18},
        {Tabs(4), "<CheckFlag>1</CheckFlag>", "", 28},
        {Tabs(4), "<Description>mbl</Description>", "", 34},
        {Tabs(3), "</File>", "", 10},
        {Tabs(3), "<File>", "", 9},
        {Tabs(4), "<ID>xboot.bin</ID>", "", 22},
        {Tabs(4), "<IDAlias>xboot.bin</IDAlias>", Tabs(4), 36},
        {Tabs(4), "<Type>KMX7731LDR2</Type>", "", 28},
        {Tabs(4), "<Block>", "", 11},
        {Tabs(5), "<Base>0x80000000</Base>", "", 28},
        {Tabs(5), "<Size>0x0</Size>", "", 21},
        {Tabs(4), "</Block>", "", 12},
        {Tabs(4), "<Flag>1</Flag>", "", 18},
        {Tabs(4), "<CheckFlag>1</CheckFlag>", "", 28},
        {Tabs(4), "<Description>xboot</Description>", "", 36},
        {Tabs(3), "</File>", "", 10},
    };
    return lines;
}

// An entry as the document must show it: its texts already in their escaped
// form, its numbers as hexadecimal digits.
struct ShownEntry {
    std::string id, idAlias, type, base, size;
};

std::vector<Line> EntryLines(const ShownEntry& e) {
    const std::string id = "<ID>" + e.id + "</ID>";
    const std::string alias = "<IDAlias>" + e.idAlias + "</IDAlias>";
    const std::string type = "<Type>" + e.type + "</Type>";
    const std::string base = "<Base>0x" + e.base + "</Base>";
    const std::string size = "<Size>0x" + e.size + "</Size>";
    return {
        {Tabs(3), "<File>", "", 9},
        {Tabs(4), id, "", 4 + id.size()},
        {Tabs(4), alias, "", 4 + alias.size()},
        {Tabs(4), type, "", 4 + type.size()},
        {Tabs(4), "<Block>", "", 11},
        {Tabs(5), base, "", 5 + base.size()},
        {Tabs(5), size, "", 5 + size.size()},
        {Tabs(4), "</Block>", "", 12},
        {Tabs(4), "<Flag>1</Flag>", "", 18},
        {Tabs(4), "<CheckFlag>1</CheckFlag>", "", 28},
        {Tabs(4), "<Description>image file</Description>", "", 41},
        {Tabs(3), "</File>", "", 10},
    };
}

const std::vector<Line> kClosing = {
    {Tabs(2), "</Scheme>", "", 11},
    {Tabs(1), "</SchemeList>", "", 14},
    {"", "</QDSConfig>", "", 12},
};

// The document composed line by line from the tables, CR LF after each line.
std::string Golden(const std::vector<ShownEntry>& entries) {
    std::vector<Line> lines = PrologueAndFixedFiles();
    for (const ShownEntry& e : entries) {
        const std::vector<Line> more = EntryLines(e);
        lines.insert(lines.end(), more.begin(), more.end());
    }
    lines.insert(lines.end(), kClosing.begin(), kClosing.end());
    std::string doc;
    for (const Line& l : lines) {
        const std::string whole = l.indent + l.text + l.trailing;
        EXPECT_EQ(whole.size(), l.chars) << whole;
        doc += whole + "\r\n";
    }
    return doc;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

XmlFileEntry Entry(const std::string& name, const std::string& type, uint32_t base, uint32_t size) {
    XmlFileEntry e;
    e.ID = name;
    e.IDAlias = name;
    e.Type = type;
    e.Base = base;
    e.Size = size;
    return e;
}

class ConfigXml : public ::testing::Test {
protected:
    // The document goes where a bundle unpack put its own: the sample bundle's.
    void SetUp() override {
        const std::string bundle = temp / "sample.bundle";
        testpkt::WriteFile(bundle, testbundle::Bundle::Sample().Bytes());
        ASSERT_EQ(imp.Open(Widen(bundle).c_str(), 1), 1);
        PacketHeader header;
        FileRecord* records = nullptr;
        ASSERT_EQ(imp.LoadPacket(Widen(temp.Path()).c_str(), &header, &records, 0), PK_SUCCEED);
        imp.FreeBuffer(records);
        imp.Close();
        path = outtest::Narrow(imp.ConfigPath());
    }

    std::string Write(const std::vector<XmlFileEntry>& entries) {
        imp.WriteConfigXml(entries);
        return ReadAll(path);
    }

    testfs::TempFolder temp;
    std::string path;
    fake::Host host;
    CTavrinImp imp{&host.record};
};

TEST_F(ConfigXml, EmptySequenceGivesTheFiftyTwoLineTemplate) {
    const std::string golden = Golden({});
    ASSERT_EQ(golden.size(), 1700u);
    const std::string doc = Write({});
    EXPECT_EQ(doc, golden);
    EXPECT_EQ(doc.size(), 1700u);
    EXPECT_EQ(doc.substr(doc.size() - 14), "</QDSConfig>\r\n");
}

TEST_F(ConfigXml, OneEntryAddsItsTwelveLines) {
    const std::string golden =
        Golden({{"partition.cfg", "partition.cfg", "KMX7731CheckPart", "0", "0"}});
    ASSERT_EQ(golden.size(), 1990u);
    const std::string doc = Write({Entry("partition.cfg", "KMX7731CheckPart", 0, 0)});
    EXPECT_EQ(doc, golden);

    // Lines 55 and 56, counted from 1.
    std::vector<std::string> lines;
    for (size_t at = 0; at < doc.size();) {
        const size_t end = doc.find("\r\n", at);
        lines.push_back(doc.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(lines.size(), 64u);
    EXPECT_EQ(lines[54], "\t\t\t\t\t<Base>0x0</Base>");
    EXPECT_EQ(lines[55], "\t\t\t\t\t<Size>0x0</Size>");
}

// Entries keep their order (Base not ascending here), a repeated ID gets its
// own element, numbers are uppercase hexadecimal without leading zeros, and the
// characters XML reserves are escaped.
TEST_F(ConfigXml, WritesEveryEntryAsGiven) {
    XmlFileEntry odd = Entry("a&b<c>", "T>&", 0x80000, 0x10);
    odd.ID = "n*vx&";
    odd.Flag = 0;
    odd.CheckFlag = 7;  // written as 1 whatever it holds
    const std::string doc = Write({
        Entry("system", "KMX7731CODE", 0xFFFFFFFF, 0xC0247000),
        Entry("boot", "KMX7731CODE", 0xA, 0),
        Entry("boot", "KMX7731CODE", 0xA, 0x1),
        odd,
    });
    EXPECT_EQ(doc, Golden({
                       {"system", "system", "KMX7731CODE", "FFFFFFFF", "C0247000"},
                       {"boot", "boot", "KMX7731CODE", "A", "0"},
                       {"boot", "boot", "KMX7731CODE", "A", "1"},
                       {"n*vx&amp;", "a&amp;b&lt;c&gt;", "T&gt;&amp;", "80000", "10"},
                   }));
}

TEST_F(ConfigXml, ReplacesALongerFileWhole) {
    {
        std::ofstream old(path, std::ios::binary);
        old << std::string(5000, 'x');
    }
    EXPECT_EQ(Write({}), Golden({}));
}

TEST_F(ConfigXml, PathInAMissingFolderCreatesNothing) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::filesystem::remove_all(folder);
    Write({Entry("boot", "KMX7731CODE", 1, 1)});
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(ReplaceAll, RestartsEachSearchAtTheBeginning) {
    fake::Host host;
    CTavrinImp imp(&host.record);
    struct Case {
        const char *text, *from, *to, *result;
    };
    const Case cases[] = {
        {"nvd_full_0x00000000.bin", "nv", "n*v", "n*vd_full_0x00000000.bin"},
        {"nvnv", "nv", "n*v", "n*vn*v"},
        {"system.img", "nv", "n*v", "system.img"},
        {"", "nv", "n*v", ""},
        {"aab", "ab", "b", "b"},  // one left-to-right pass would give "ab"
        {"abc", "", "x", "abc"},  // an empty pattern changes nothing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(imp.ReplaceAll(c.text, c.from, c.to), c.result) << c.text << " " << c.from;
    }
}

}  // namespace
