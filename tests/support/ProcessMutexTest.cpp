#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/Child.h"
#include "common/TempFolder.h"
#include "support/ProcessMutex.h"

namespace {

#if defined(_WIN32)
int ProcessId() { return static_cast<int>(::GetCurrentProcessId()); }
// A kernel object goes with its last handle.
void Unlink(const std::string&) {}
// A backslash names an object namespace, and none of that name exists.
constexpr char kSeparatedName[] = "a\\b";
// Unless the code page is UTF-8, every byte is a character.
bool NarrowIsUtf8() { return ::GetACP() == CP_UTF8; }
#else
int ProcessId() { return static_cast<int>(::getpid()); }
void Unlink(const std::string& name) { ::shm_unlink(("/" + name).c_str()); }
constexpr char kSeparatedName[] = "a/b";
bool NarrowIsUtf8() { return true; }
#endif

// A name of this test run alone; its shared object goes when the test ends.
class ProcessMutexTest : public ::testing::Test {
protected:
    ProcessMutexTest()
        : m_name("TavrinTest." + std::to_string(ProcessId()) + "." +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
    ~ProcessMutexTest() override { Unlink(m_name); }
    const char* Name() const { return m_name.c_str(); }

private:
    std::string m_name;
};

TEST_F(ProcessMutexTest, DefaultNameIsTavrin) {
    CProcessMutex m;
    EXPECT_EQ(m.Name(), u"Tavrin");
    EXPECT_TRUE(m.HasHandle());
}

TEST_F(ProcessMutexTest, UnusableNameGivesNoHandle) {
    std::vector<const char*> names{"", kSeparatedName};
    // Not UTF-8; in a single-byte code page, though, just two characters.
    if (NarrowIsUtf8()) names.push_back("\xff\xfe");
    for (const char* name : names) {
        CProcessMutex m(name);
        EXPECT_FALSE(m.HasHandle()) << name;
        EXPECT_EQ(m.Lock(), 0);
        EXPECT_EQ(m.Unlock(), 0);
    }
    EXPECT_TRUE(CProcessMutex("").Name().empty());
    if (NarrowIsUtf8()) {
        EXPECT_TRUE(CProcessMutex("\xff\xfe").Name().empty());
    }
}

TEST_F(ProcessMutexTest, NameIsConvertedFromTheEightBitText) {
    const std::string cafe = testfs::NarrowCafe();
    if (cafe.empty()) GTEST_SKIP() << "the 8-bit text has no \u00e9";
    const std::string name = std::string(Name()) + cafe;
    {
        CProcessMutex m(name.c_str());
        EXPECT_TRUE(m.HasHandle());
        EXPECT_EQ(m.Name().substr(m.Name().size() - 4), u"caf\u00e9");
    }
    Unlink(name);
}

TEST_F(ProcessMutexTest, RecursiveLockNeedsAsManyUnlocks) {
    CProcessMutex m(Name());
    EXPECT_EQ(m.Unlock(), 0);  // never locked
    EXPECT_EQ(m.Lock(), 1);
    EXPECT_EQ(m.Lock(), 1);
    EXPECT_EQ(m.Unlock(), 1);
    EXPECT_EQ(m.Unlock(), 1);
    EXPECT_EQ(m.Unlock(), 0);
}

TEST_F(ProcessMutexTest, SameNameInOneProcessIsOneMutexAcrossThreads) {
    CProcessMutex first(Name());
    CProcessMutex second(Name());
    ASSERT_EQ(first.Lock(), 1);
    std::atomic<bool> acquired{false};
    BOOL unlockByOther = 1;
    std::thread other([&] {
        unlockByOther = second.Unlock();  // owned by the main thread, not this one
        acquired = second.Lock() == 1;
        second.Unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(acquired);
    EXPECT_EQ(first.Unlock(), 1);
    other.join();
    EXPECT_TRUE(acquired);
    EXPECT_EQ(unlockByOther, 0);
}

TEST_F(ProcessMutexTest, SameNameInTwoProcessesIsOneMutex) {
    CProcessMutex mine(Name());
    ASSERT_EQ(mine.Lock(), 1);
    const int code = testproc::Alongside(
        [&](auto say) {
            CProcessMutex theirs(Name());
            say(theirs.Lock() == 1 ? 'L' : 'F');
            return theirs.Unlock() == 1 ? 0 : 1;
        },
        [&](auto heard) {
            EXPECT_EQ(heard(300), '\0') << "the child got the lock while we held it";
            EXPECT_EQ(mine.Unlock(), 1);
            EXPECT_EQ(heard(30000), 'L');
        });
    EXPECT_EQ(code, 0);
}

// Our handle keeps the mutex alive while its owner dies: with nobody else
// holding it, it would go with the owner's handle.
TEST_F(ProcessMutexTest, OwnerThatDiesLeavesItAbandoned) {
    CProcessMutex mine(Name());
    for (bool closesFirst : {true, false}) {
        ASSERT_EQ(testproc::InChild([&] {
                      CProcessMutex theirs(Name());
                      if (theirs.Lock() != 1) return 1;
                      return closesFirst ? 0 : testproc::Die();  // exits still holding it
                  }),
                  closesFirst ? 0 : testproc::kDied);
        EXPECT_EQ(mine.Lock(), 0);    // abandoned: reported as no normal acquisition...
        EXPECT_EQ(mine.Unlock(), 1);  // ...but the lock was taken all the same
        EXPECT_EQ(mine.Lock(), 1);    // and the mutex is usable again
        EXPECT_EQ(mine.Unlock(), 1);
    }
}

// Reserving the object's space fails on a full /dev/shm: no handle, and the
// object still works as one without.
TEST_F(ProcessMutexTest, FullSharedMemoryGivesNoHandle) {
    const int result = testproc::InChild([&] {
        if (!testproc::MountFullSharedMemory()) return testproc::kCantSetUp;
        CProcessMutex m(Name());
        return !m.HasHandle() && m.Lock() == 0 && m.Unlock() == 0 ? 0 : 1;
    });
    if (result == testproc::kCantSetUp) GTEST_SKIP() << "no mount namespace for a full /dev/shm";
    EXPECT_EQ(result, 0);
}

}  // namespace
