// Writes the sample packet with the library's own builder: two small images
// and a configuration document, plain record table. The output depends on
// nothing but this file, so running it again gives the same bytes.
#include <cstdio>
#include <fstream>
#include <string>

#include "tavrin/Tavrin.h"
#include "tools/HostObjects.h"
#include "tools/HostSystem.h"
#include "tools/Library.h"
#include "tools/Text.h"

namespace {

constexpr char kDocument[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<QDSConfig>\n"
    "\t<ProductList>\n"
    "\t\t<Product name=\"SAMPLE\">\n"
    "\t\t\t<SchemeName>SAMPLE</SchemeName>\n"
    "\t\t\t<FlashTypeID>1</FlashTypeID>\n"
    "\t\t\t<Mode>0</Mode>\n"
    "\t\t</Product>\n"
    "\t</ProductList>\n"
    "\t<SchemeList>\n"
    "\t\t<Scheme name=\"SAMPLE\">\n"
    "\t\t\t<File><ID>BOOT</ID><IDAlias>boot.img</IDAlias><Flag>1</Flag><CheckFlag>1</CheckFlag></File>\n"
    "\t\t\t<File><ID>NV</ID><IDAlias>nv.bin</IDAlias><Flag>0</Flag><CheckFlag>0</CheckFlag></File>\n"
    "\t\t</Scheme>\n"
    "\t</SchemeList>\n"
    "</QDSConfig>\n";

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string BootImage() {
    std::string image;
    for (int line = 0; image.size() < 1536; ++line)
        image += "TAVRIN SAMPLE BOOT IMAGE, LINE " + std::to_string(line) + "\n";
    return image;
}

std::string NvData() {
    std::string nv(128, '\0');
    for (size_t i = 0; i < nv.size(); ++i) nv[i] = char(i * 7);
    return nv;
}

template <size_t N>
void SetText(TvChar (&field)[N], const std::u16string& text) {
    for (size_t i = 0; i < N; ++i) field[i] = i < text.size() ? TvChar(text[i]) : TvChar(0);
}

std::u16string Wide(const std::string& path) { return host::Utf8ToUtf16(path).value_or(u""); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        host::Put(stderr, "usage: tavrin-sample-maker OUTPUT\n");
        return 2;
    }
    const std::string output = argv[1];
    const std::string folder = host::MakeTempFolder("tavrin-sample");
    if (folder.empty()) {
        host::Put(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    WriteBytes(folder + "/boot.img", BootImage());
    WriteBytes(folder + "/nv.bin", NvData());
    WriteBytes(folder + "/SAMPLE.xml", kDocument);

    host::Progress progress(false);
    host::Log log(false, &progress);
    host::Settings settings(std::nullopt, std::nullopt);
    CreationRecord record{nullptr, &settings, &log, &progress};
    host::Library library;
    std::string error;
    IZelkor* parser = nullptr;
    int status = 1;
    if (!library.Load(nullptr, error)) {
        host::Put(stderr, error + "\n");
    } else if (library.Factory()(&parser, &record) == 1 && parser) {
        PacketHeader header;
        SetText(header.ProductName, u"SAMPLE");
        SetText(header.ProductVersion, u"V1.0.0");
        SetText(header.PrdAlias, u"sample");
        header.FileCount = 2;
        header.Mode = 0;
        header.FlashType = 1;
        FileRecord records[2];
        SetText(records[0].FileID, u"BOOT");
        SetText(records[0].FileName, Wide(folder + "/boot.img"));
        SetText(records[0].FileVersion, u"1.0");
        records[0].FileFlag = 1;
        records[0].CheckFlag = 1;
        SetText(records[1].FileID, u"NV");
        SetText(records[1].FileName, Wide(folder + "/nv.bin"));
        SetText(records[1].FileVersion, u"1.0");
        if (parser->Open(Wide(output).c_str(), 0)) {
            const PK_ERROR_CODE result =
                parser->BuildPacket(&header, Wide(folder + "/SAMPLE.xml").c_str(), records, nullptr, 0);
            parser->Close();
            status = result == PK_SUCCEED ? 0 : 1;
            if (result != PK_SUCCEED) host::Put(stderr, "build failed: " + std::to_string(result) + "\n");
        } else {
            host::Put(stderr, "cannot create " + output + "\n");
        }
        parser->Release();
    }
    host::RemoveTree(folder);
    return status;
}
