#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/Child.h"
#include "support/ProcessMutex.h"

namespace {

// A name of this test run alone; its shared object goes when the test ends.
class ProcessMutexTest : public ::testing::Test {
protected:
    ProcessMutexTest()
        : m_name("TavrinTest." + std::to_string(::getpid()) + "." +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
    ~ProcessMutexTest() override { ::shm_unlink(("/" + m_name).c_str()); }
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
    for (const char* name : {"", "a/b", "\xff\xfe"}) {
        CProcessMutex m(name);
        EXPECT_FALSE(m.HasHandle()) << name;
        EXPECT_EQ(m.Lock(), 0);
        EXPECT_EQ(m.Unlock(), 0);
    }
    EXPECT_TRUE(CProcessMutex("").Name().empty());
    EXPECT_TRUE(CProcessMutex("\xff\xfe").Name().empty());
}

TEST_F(ProcessMutexTest, NameIsConvertedFromUtf8) {
    const std::string name = std::string(Name()) + "caf\xc3\xa9";
    {
        CProcessMutex m(name.c_str());
        EXPECT_TRUE(m.HasHandle());
        EXPECT_EQ(m.Name().substr(m.Name().size() - 4), u"caf\u00e9");
    }
    ::shm_unlink(("/" + name).c_str());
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
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        CProcessMutex theirs(Name());
        const BOOL locked = theirs.Lock();
        const char byte = locked ? 'L' : 'F';
        ssize_t ignored = ::write(pipeFds[1], &byte, 1);
        (void)ignored;
        ::_exit(theirs.Unlock() == 1 ? 0 : 1);
    }
    pollfd waiting{pipeFds[0], POLLIN, 0};
    EXPECT_EQ(::poll(&waiting, 1, 300), 0) << "the child got the lock while we held it";
    EXPECT_EQ(mine.Unlock(), 1);
    char byte = 0;
    EXPECT_EQ(::read(pipeFds[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'L');
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

// Our handle keeps the mutex alive while its owner dies: with nobody else
// holding it, it would go with the owner's handle.
TEST_F(ProcessMutexTest, OwnerThatDiesLeavesItAbandoned) {
    CProcessMutex mine(Name());
    for (bool closesFirst : {true, false}) {
        ASSERT_EQ(testproc::InChild([&] {
                      CProcessMutex theirs(Name());
                      if (theirs.Lock() != 1) return 1;
                      return closesFirst ? 0 : ::raise(SIGKILL);  // exits still holding it
                  }),
                  closesFirst ? 0 : -SIGKILL);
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
