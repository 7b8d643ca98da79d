// The smallest host: three do-nothing host objects, one parser object, one
// result text. Prints the text of 3102 and exits 0 when all went well.
#include <cstdio>
#include <string>

#include "tavrin/Tavrin.h"

namespace {

class Log final : public IKvLog {
public:
    BOOL Open(const LogOpenParam*) override { return 1; }
    BOOL Close(BOOL) override { return 1; }
    int LogA(int, const char*, const char*) override { return 1; }
    int LogW(int, const TvChar*, const char*) override { return 1; }
    int LogData(DWORD, DWORD, DWORD, DWORD, DWORD, const char*) override { return 1; }
    int Query(int, int, DWORD* result) override {
        *result = 0;
        return 1;
    }
};

class Settings final : public ISettingsProvider {
public:
    int GetInt(int, const TvChar*, const TvChar*, int defaultValue) override { return defaultValue; }
};

class Progress final : public IProgressNotifier {
public:
    int Notify(int, int) override { return 1; }
};

}  // namespace

int main() {
    Log log;
    Settings settings;
    Progress progress;
    CreationRecord record{nullptr, &settings, &log, &progress};
    IZelkor* parser = nullptr;
    if (CreateTavrinParse(&parser, &record) != 1 || !parser) return 1;
    TvChar text[256] = {};
    parser->GetErrorText(PK_ERR_CRC, text, 255);
    parser->Release();
    std::string ascii;
    for (const TvChar* p = text; *p; ++p) ascii.push_back(*p < 0x80 ? char(*p) : '?');
    std::puts(ascii.c_str());
    return 0;
}
