// Recording fakes of the three host objects: they keep every call so that
// tests can assert on what the host heard. Placeholder slots fail the test.
#ifndef TAVRIN_TESTS_FAKE_HOST_H
#define TAVRIN_TESTS_FAKE_HOST_H

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tavrin/Tavrin.h"

namespace fake {

inline std::u16string U16(const TvChar* s) { return s ? std::u16string(s) : std::u16string(); }

struct LogLine {
    int level;
    std::u16string text;
    std::string module;
};

class Log : public IKvLog {
public:
    virtual ~Log() = default;  // the fakes are owned and deleted by tests
    void Reserved0() override { ADD_FAILURE() << "IKvLog slot 0 called"; }
    void Reserved1() override { ADD_FAILURE() << "IKvLog slot 1 called"; }
    BOOL Open(const LogOpenParam* param) override {
        ++opens;
        lastOpenParam = param;
        return openResult;
    }
    BOOL Close(BOOL flag) override {
        closes.push_back(flag);
        return 1;
    }
    void Reserved4() override { ADD_FAILURE() << "IKvLog slot 4 called"; }
    int LogA(int level, const char* text, const char* module) override {
        narrow.push_back({level, text ? text : "", module ? module : ""});
        return result;
    }
    int LogW(int level, const TvChar* text, const char* module) override {
        lines.push_back({level, U16(text), module ? module : ""});
        return result;
    }
    void Reserved7() override { ADD_FAILURE() << "IKvLog slot 7 called"; }
    void Reserved8() override { ADD_FAILURE() << "IKvLog slot 8 called"; }
    void Reserved9() override { ADD_FAILURE() << "IKvLog slot 9 called"; }
    void Reserved10() override { ADD_FAILURE() << "IKvLog slot 10 called"; }
    int LogData(DWORD v1, DWORD v2, DWORD v3, DWORD v4, DWORD v5, const char* module) override {
        data.push_back({{v1, v2, v3, v4, v5}, module ? module : ""});
        return result;
    }
    void Reserved12() override { ADD_FAILURE() << "IKvLog slot 12 called"; }
    int Query(int what, int arg, DWORD* out) override {
        queries.push_back({what, arg});
        if (out) *out = queryAnswer;
        return 1;
    }

    struct NarrowLine {
        int level;
        std::string text;
        std::string module;
    };
    struct DataCall {
        std::vector<DWORD> values;
        std::string module;
    };
    std::vector<LogLine> lines;
    std::vector<NarrowLine> narrow;
    std::vector<DataCall> data;
    std::vector<BOOL> closes;
    std::vector<std::pair<int, int>> queries;
    const LogOpenParam* lastOpenParam = nullptr;
    int opens = 0;
    int result = 1;
    BOOL openResult = 1;
    DWORD queryAnswer = 0;
};

struct SettingsQuery {
    int kind;
    std::u16string section;
    std::u16string key;
    int defaultValue;
};

class Settings : public ISettingsProvider {
public:
    virtual ~Settings() = default;  // the fakes are owned and deleted by tests
    void Reserved0() override { ADD_FAILURE() << "ISettingsProvider slot 0 called"; }
    void Reserved1() override { ADD_FAILURE() << "ISettingsProvider slot 1 called"; }
    void Reserved2() override { ADD_FAILURE() << "ISettingsProvider slot 2 called"; }
    void Reserved3() override { ADD_FAILURE() << "ISettingsProvider slot 3 called"; }
    void Reserved4() override { ADD_FAILURE() << "ISettingsProvider slot 4 called"; }
    void Reserved5() override { ADD_FAILURE() << "ISettingsProvider slot 5 called"; }
    void Reserved6() override { ADD_FAILURE() << "ISettingsProvider slot 6 called"; }
    void Reserved7() override { ADD_FAILURE() << "ISettingsProvider slot 7 called"; }
    void Reserved8() override { ADD_FAILURE() << "ISettingsProvider slot 8 called"; }
    int GetInt(int kind, const TvChar* section, const TvChar* key, int defaultValue) override {
        queries.push_back({kind, U16(section), U16(key), defaultValue});
        auto it = values.find(U16(key));
        return it == values.end() ? defaultValue : it->second;
    }

    std::map<std::u16string, int> values;  // by key
    std::vector<SettingsQuery> queries;
};

class Progress : public IProgressNotifier {
public:
    virtual ~Progress() = default;  // the fakes are owned and deleted by tests
    void Reserved0() override { ADD_FAILURE() << "IProgressNotifier slot 0 called"; }
    int Notify(int kind, int value) override {
        calls.push_back({kind, value});
        if (onNotify) onNotify(kind, value);
        return 1;
    }
    std::vector<std::pair<int, int>> calls;
    std::function<void(int, int)> onNotify;  // runs inside the load, as a host's code would
};

// All three objects and the record that names them.
struct Host {
    Log log;
    Settings settings;
    Progress progress;
    CreationRecord record{nullptr, &settings, &log, &progress};

    void Set(int maxDataLength, int loadPolicy) {
        settings.values[u"MaxDataLength"] = maxDataLength;
        settings.values[u"LoadPolicy"] = loadPolicy;
    }
};

// Deletes a parser object through IZelkor as a host does: by its virtual
// destructor, or where the vtable has MSVC's layout by slot 0 with flags 1.
inline void DeleteThroughInterface(IZelkor* z) {
#ifdef TAVRIN_MSVC_DELETING_DESTRUCTOR
    z->DeletingDestructor(1);
#else
    delete z;
#endif
}

}  // namespace fake

#endif
