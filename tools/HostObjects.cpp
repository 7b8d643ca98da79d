#include "tools/HostObjects.h"

#include <cstdio>
#include <string>

#include "tools/Text.h"

namespace host {

namespace {
constexpr int kBarWidth = 40;

std::u16string Text16(const TvChar* text) {
    if (!text) return {};
    size_t n = 0;
    while (text[n] != 0) ++n;
    return std::u16string(text, text + n);
}

}  // namespace

int Progress::Notify(int kind, int value) {
    if (!m_enabled) return 1;
    if (kind == PROGRESS_BEGIN) {
        m_active = true;
        m_percent = 0;
        Draw();
    } else if (kind == PROGRESS_STEP && m_active) {
        const int percent = value < 0 ? 0 : value > 100 ? 100 : value;
        if (percent != m_percent) {
            m_percent = percent;
            Draw();
        }
    } else if (kind == PROGRESS_END && m_active) {
        Hide();
        m_active = false;
    }
    return 1;
}

void Progress::Draw() {
    std::string bar = "\r[";
    const int filled = m_percent * kBarWidth / 100;
    bar.append(size_t(filled), '#');
    bar.append(size_t(kBarWidth - filled), ' ');
    bar += "] " + std::to_string(m_percent) + "%";
    Put(stderr, bar);
}

void Progress::Hide() {
    if (m_active) Put(stderr, "\r\033[K");
}

void Progress::Show() {
    if (m_active) Draw();
}

BOOL Log::Open(const LogOpenParam*) { return 1; }
BOOL Log::Close(BOOL) { return 1; }

int Log::LogA(int level, const char* text, const char* module) {
    Line(level, Printable(std::string_view(text ? text : "")), module);
    return 1;
}

int Log::LogW(int level, const TvChar* text, const char* module) {
    Line(level, Printable(Text16(text)), module);
    return 1;
}

// Raw values, not a line of text: nothing to show.
int Log::LogData(DWORD, DWORD, DWORD, DWORD, DWORD, const char*) { return 1; }

int Log::Query(int, int, DWORD* result) {
    if (result) *result = 0;
    return 1;
}

void Log::Line(int level, const std::string& text, const char* module) {
    const bool error = level == LOG_LEVEL_ERROR;
    if (m_quiet && !error) return;
    std::string line = error ? "[ERROR] " : "[INFO] ";
    line += Printable(std::string_view(module ? module : "")) + ": " + text + "\n";
    if (m_progress) m_progress->Hide();
    Put(stderr, line);
    if (m_progress) m_progress->Show();
}

int Settings::GetInt(int, const TvChar* section, const TvChar* key, int defaultValue) {
    if (Text16(section) != u"Setting") return defaultValue;
    const std::u16string name = Text16(key);
    if (name == u"MaxDataLength") return m_maxDataLength.value_or(defaultValue);
    if (name == u"LoadPolicy") return m_loadPolicy.value_or(defaultValue);
    return defaultValue;
}

}  // namespace host
