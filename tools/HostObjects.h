// The host's three objects as a command-line host implements them: log lines
// and the progress bar go to standard error, settings come from options.
#ifndef TAVRIN_TOOLS_HOST_OBJECTS_H
#define TAVRIN_TOOLS_HOST_OBJECTS_H

#include <optional>
#include <string>

#include "tavrin/Tavrin.h"

namespace host {

// A one-line bar, drawn only when standard error is a terminal.
class Progress final : public IProgressNotifier {
public:
    explicit Progress(bool enabled) : m_enabled(enabled) {}
    int Notify(int kind, int value) override;

    // Log lines call these around their output so that the bar is not torn.
    void Hide();
    void Show();

private:
    void Draw();

    bool m_enabled;
    bool m_active = false;
    int m_percent = 0;
};

// "[ERROR] <module>: <text>" and "[INFO] <module>: <text>" on standard error.
class Log final : public IKvLog {
public:
    Log(bool quiet, Progress* progress) : m_quiet(quiet), m_progress(progress) {}
    BOOL Open(const LogOpenParam* param) override;
    BOOL Close(BOOL flag) override;
    int LogA(int level, const char* text, const char* module) override;
    int LogW(int level, const TvChar* text, const char* module) override;
    int LogData(DWORD v1, DWORD v2, DWORD v3, DWORD v4, DWORD v5, const char* module) override;
    int Query(int what, int arg, DWORD* result) override;

private:
    void Line(int level, const std::string& text, const char* module);

    bool m_quiet;
    Progress* m_progress;
};

// Answers "MaxDataLength" and "LoadPolicy" of section "Setting"; any other
// question gets the caller's default.
class Settings final : public ISettingsProvider {
public:
    Settings(std::optional<int> maxDataLength, std::optional<int> loadPolicy)
        : m_maxDataLength(maxDataLength), m_loadPolicy(loadPolicy) {}
    int GetInt(int kind, const TvChar* section, const TvChar* key, int defaultValue) override;

private:
    std::optional<int> m_maxDataLength;
    std::optional<int> m_loadPolicy;
};

}  // namespace host

#endif
