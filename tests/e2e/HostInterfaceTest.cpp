// A host compiled elsewhere reaches the library only through fixed vtable
// positions, so the test calls each operation by its position, as that host's
// code does, and checks that the right operation answers.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "common/FakeHost.h"
#include "tavrin/Tavrin.h"

namespace {

// A member function called as a plain one: thiscall on 32-bit Windows. GCC
// applies the attribute to a plain function type too, and says so only when
// pedantic.
#if defined(_WIN32)
#pragma GCC diagnostic ignored "-Wattributes"
#define MEMBER_CALL __attribute__((thiscall))
#else
#define MEMBER_CALL
#endif

// The function at a position of an object's vtable (the Itanium C++ ABI's
// layout, and MSVC's for these classes without a destructor).
template <typename Fn, typename T>
Fn Slot(T* object, int position) {
    void** vtable = *reinterpret_cast<void***>(object);
    return reinterpret_cast<Fn>(vtable[position]);
}

TEST(HostInterfaces, CalledOperationsStandAtTheirPositions) {
    fake::Host host;
    IKvLog* log = &host.log;
    const LogOpenParam param{};
    EXPECT_EQ(Slot<BOOL (MEMBER_CALL*)(IKvLog*, const LogOpenParam*)>(log, 2)(log, &param), 1);
    EXPECT_EQ(host.log.lastOpenParam, &param);
    Slot<BOOL (MEMBER_CALL*)(IKvLog*, BOOL)>(log, 3)(log, 7);
    EXPECT_EQ(host.log.closes, std::vector<BOOL>{7});
    Slot<int (MEMBER_CALL*)(IKvLog*, int, const char*, const char*)>(log, 5)(log, 3, "narrow", "M");
    ASSERT_EQ(host.log.narrow.size(), 1u);
    EXPECT_EQ(host.log.narrow[0].text, "narrow");
    Slot<int (MEMBER_CALL*)(IKvLog*, int, const TvChar*, const char*)>(log, 6)(log, 1, u"wide", "M");
    ASSERT_EQ(host.log.lines.size(), 1u);
    EXPECT_EQ(host.log.lines[0].text, u"wide");
    Slot<int (MEMBER_CALL*)(IKvLog*, DWORD, DWORD, DWORD, DWORD, DWORD, const char*)>(log, 11)(log, 1, 2, 3, 4, 5, "M");
    ASSERT_EQ(host.log.data.size(), 1u);
    EXPECT_EQ(host.log.data[0].values, (std::vector<DWORD>{1, 2, 3, 4, 5}));
    DWORD answer = 0;
    host.log.queryAnswer = 9;
    Slot<int (MEMBER_CALL*)(IKvLog*, int, int, DWORD*)>(log, 13)(log, 5, 0, &answer);
    EXPECT_EQ(answer, 9u);

    ISettingsProvider* settings = &host.settings;
    host.settings.values[u"Key"] = 42;
    EXPECT_EQ((Slot<int (MEMBER_CALL*)(ISettingsProvider*, int, const TvChar*, const TvChar*, int)>(settings, 9)(
                  settings, 0, u"Setting", u"Key", 0)),
              42);

    IProgressNotifier* progress = &host.progress;
    Slot<int (MEMBER_CALL*)(IProgressNotifier*, int, int)>(progress, 1)(progress, PROGRESS_STEP, 50);
    EXPECT_EQ(host.progress.calls, (std::vector<std::pair<int, int>>{{PROGRESS_STEP, 50}}));
}

// The placeholders around them are there, and the fakes' placeholders fail a
// test that reaches them.
fake::Host g_host;

TEST(HostInterfaces, PlaceholderPositionsFailWhenCalled) {
    for (int position : {0, 1, 4, 7, 8, 9, 10, 12})
        EXPECT_NONFATAL_FAILURE(Slot<void (MEMBER_CALL*)(IKvLog*)>(static_cast<IKvLog*>(&g_host.log), position)(&g_host.log),
                                "IKvLog slot");
    for (int position = 0; position < 9; ++position)
        EXPECT_NONFATAL_FAILURE(Slot<void (MEMBER_CALL*)(ISettingsProvider*)>(static_cast<ISettingsProvider*>(&g_host.settings),
                                                                   position)(&g_host.settings),
                                "ISettingsProvider slot");
    EXPECT_NONFATAL_FAILURE(
        Slot<void (MEMBER_CALL*)(IProgressNotifier*)>(static_cast<IProgressNotifier*>(&g_host.progress), 0)(&g_host.progress),
        "IProgressNotifier slot");
}

}  // namespace
