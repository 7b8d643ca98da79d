// The smallest host: the quiet host objects, one parser object, one result
// text. Prints the text of 3102 and exits 0 when all went well.
#include <cstdio>
#include <string>

#include "common/QuietHost.h"
#include "tavrin/Tavrin.h"

int main() {
    quiet::Host host;
    IZelkor* parser = nullptr;
    if (CreateTavrinParse(&parser, &host.record) != 1 || !parser) return 1;
    TvChar text[256] = {};
    parser->GetErrorText(PK_ERR_CRC, text, 255);
    parser->Release();
    std::string ascii;
    for (const TvChar* p = text; *p; ++p) ascii.push_back(*p < 0x80 ? char(*p) : '?');
    std::puts(ascii.c_str());
    return 0;
}
