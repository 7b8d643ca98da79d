#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "common/Child.h"
#include "platform/Platform.h"

namespace {

using testproc::InChild;

TEST(NamedMutex, NamesThatCantBeUsedGiveNoHandle) {
    for (const std::u16string& name : {std::u16string(), std::u16string(u"a/b"), std::u16string(300, u'n'),
                                       std::u16string(1, char16_t(0xD800))})
        EXPECT_EQ(plat::CreateNamedMutex(name), nullptr);
    EXPECT_EQ(plat::WaitNamedMutex(nullptr), plat::MutexWait::Failed);
    EXPECT_FALSE(plat::ReleaseNamedMutex(nullptr));
    plat::CloseNamedMutex(nullptr);
}

// A name of this test alone; its object goes when the test ends.
class NamedMutexObject : public ::testing::Test {
protected:
    NamedMutexObject()
        : m_name("TavrinTest." + std::to_string(::getpid()) + "." +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
    ~NamedMutexObject() override { ::shm_unlink(Object().c_str()); }

    std::u16string Name() const { return std::u16string(m_name.begin(), m_name.end()); }
    std::string Object() const { return "/" + m_name; }
    bool ObjectExists() const {
        const int fd = ::shm_open(Object().c_str(), O_RDONLY, 0);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    }
    plat::NamedMutex* Create() const { return plat::CreateNamedMutex(Name()); }

private:
    std::string m_name;
};

// The mutex lives as long as some handle on it, in any process: the last
// close removes the object, whoever makes it, and a process that dies drops
// its part with it.
TEST_F(NamedMutexObject, LastCloseInAnyProcessRemovesTheObject) {
    plat::NamedMutex* first = Create();
    plat::NamedMutex* second = Create();
    ASSERT_TRUE(first && second);
    plat::CloseNamedMutex(first);
    EXPECT_TRUE(ObjectExists());
    EXPECT_EQ(InChild([&] {
                  plat::NamedMutex* theirs = Create();
                  plat::CloseNamedMutex(theirs);
                  return theirs ? 0 : 1;
              }),
              0);
    EXPECT_EQ(InChild([&] { return Create() ? ::raise(SIGKILL) : 1; }), -SIGKILL);
    EXPECT_TRUE(ObjectExists());
    plat::CloseNamedMutex(second);
    EXPECT_FALSE(ObjectExists());

    // Now the child closes last.
    int toChild[2], toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    plat::NamedMutex* mine = Create();
    ASSERT_NE(mine, nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        plat::NamedMutex* theirs = Create();
        char byte = theirs ? 'o' : 'x';
        if (::write(toParent[1], &byte, 1) != 1 || ::read(toChild[0], &byte, 1) != 1) ::_exit(2);
        plat::CloseNamedMutex(theirs);
        ::_exit(ObjectExists() ? 1 : 0);
    }
    char byte = 0;
    ASSERT_EQ(::read(toParent[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'o');
    plat::CloseNamedMutex(mine);
    EXPECT_TRUE(ObjectExists());
    ASSERT_EQ(::write(toChild[1], "g", 1), 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the object outlived the last close";
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
}

// Whatever a process that died left in the object, nobody else holding it,
// the next opener initialises it at once: a fresh mutex, as a mutex whose last
// handle closed is gone.
TEST_F(NamedMutexObject, WhatADeadProcessLeftIsInitialisedAtOnce) {
    struct Case {
        const char* what;
        std::function<int()> child;
        int death;
    };
    const Case cases[] = {
        {"killed reserving the space",
         [&] {
             const rlimit noGrowth{0, RLIM_INFINITY};
             ::setrlimit(RLIMIT_FSIZE, &noGrowth);
             return Create() ? 0 : 1;
         },
         -SIGXFSZ},
        {"killed while initialising",
         [&] {
             const int fd = ::shm_open(Object().c_str(), O_RDWR | O_CREAT, 0600);
             char junk[128];
             std::memset(junk, 0x5A, sizeof junk);
             if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(fd, junk, sizeof junk) != ssize_t(sizeof junk))
                 return 1;
             return ::raise(SIGKILL);
         },
         -SIGKILL},
        {"killed holding the mutex",
         [&] {
             plat::NamedMutex* theirs = Create();
             if (!theirs || plat::WaitNamedMutex(theirs) != plat::MutexWait::Acquired) return 1;
             return ::raise(SIGKILL);
         },
         -SIGKILL},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(InChild(c.child), c.death) << c.what;
        ASSERT_TRUE(ObjectExists()) << c.what;
        const auto start = std::chrono::steady_clock::now();
        plat::NamedMutex* mine = Create();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.what;
        ASSERT_NE(mine, nullptr) << c.what;
        EXPECT_EQ(plat::WaitNamedMutex(mine), plat::MutexWait::Acquired) << c.what;
        EXPECT_TRUE(plat::ReleaseNamedMutex(mine)) << c.what;
        plat::CloseNamedMutex(mine);
        EXPECT_FALSE(ObjectExists()) << c.what;
    }
}

// Writing to the mapping of an object whose space /dev/shm can't supply is a
// SIGBUS; the reservation fails first, and nothing is left behind.
TEST_F(NamedMutexObject, FullSharedMemoryGivesNoHandle) {
    const int result = InChild([&] {
        if (!testproc::MountFullSharedMemory()) return testproc::kCantSetUp;
        plat::NamedMutex* mutex = Create();
        if (mutex) return 1;
        return ObjectExists() ? 2 : 0;
    });
    if (result == testproc::kCantSetUp) GTEST_SKIP() << "no mount namespace for a full /dev/shm";
    EXPECT_EQ(result, 0) << (result == -SIGBUS ? "SIGBUS" : "");
}

// Another user could hold its lock for good, and its mutex is not ours to
// trust: an object the effective user doesn't own gives no handle.
TEST_F(NamedMutexObject, ObjectOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give an object to another user";
    const int fd = ::shm_open(Object().c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fchown(fd, 64123, 64123), 0);
    ::close(fd);
    EXPECT_EQ(Create(), nullptr);
    EXPECT_TRUE(ObjectExists());
}

}  // namespace
