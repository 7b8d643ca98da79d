#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/Platform.h"

namespace {

TEST(NamedMutex, NamesThatCantBeUsedGiveNoHandle) {
    for (const std::u16string& name : {std::u16string(), std::u16string(u"a/b"), std::u16string(300, u'n'),
                                       std::u16string(1, char16_t(0xD800))})
        EXPECT_EQ(plat::CreateNamedMutex(name), nullptr);
    EXPECT_EQ(plat::WaitNamedMutex(nullptr), plat::MutexWait::Failed);
    EXPECT_FALSE(plat::ReleaseNamedMutex(nullptr));
    plat::CloseNamedMutex(nullptr);
}

TEST(NamedMutex, ObjectOfThatNameThatIsNoMutexIsRefused) {
    const std::string name = "TavrinTest.foreign." + std::to_string(::getpid());
    const int fd = ::shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    char junk[128];
    std::memset(junk, 0x5A, sizeof junk);
    ASSERT_EQ(::write(fd, junk, sizeof junk), static_cast<ssize_t>(sizeof junk));
    ::close(fd);
    EXPECT_EQ(plat::CreateNamedMutex(std::u16string(name.begin(), name.end())), nullptr);
    ::shm_unlink(("/" + name).c_str());
}

}  // namespace
