// Many parser objects on many threads, and several processes, unpacking one
// packet into one base folder: each load must get a folder of its own with
// the right files in it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/FakeHost.h"
#include "common/PacketWriter.h"
#include "common/TempFolder.h"
#include "engine/TavrinImp.h"

namespace fs = std::filesystem;

namespace {

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

class ConcurrentLoad : public ::testing::Test {
protected:
    void SetUp() override {
        root = tmp.Path();
        base = root / "base";
        fs::create_directories(base);
        packet = root / "packet.bin";
        testpkt::WriteFile(packet.string(), testpkt::Packet::Sample().Bytes());
    }

    // One object, `loads` unpacks one after another. Returns the folders, or
    // an empty string for a load that failed.
    std::vector<std::string> LoadSeveral(int loads) const {
        fake::Host host;
        CTavrinImp imp(&host.record);
        std::vector<std::string> folders;
        const std::u16string path = U16(packet.string()), baseFolder = U16(base.string());
        for (int i = 0; i < loads; ++i) {
            PacketHeader header;
            FileRecord* records = nullptr;
            std::string folder;
            if (imp.Open(path.c_str(), 1) &&
                imp.LoadPacket(baseFolder.c_str(), &header, &records, 0) == PK_SUCCEED && records) {
                folder = Narrow(imp.OutputFolder());
                // The returned names are the extracted paths in this load's folder.
                if (Narrow(records[0].FileName) != folder + "/boot.img" ||
                    Narrow(records[1].FileName) != folder + "/nv.bin")
                    folder.clear();
            }
            if (records) imp.FreeBuffer(records);
            imp.Close();
            folders.push_back(folder);
        }
        return folders;
    }

    // The folder holds exactly what the sample packet unpacks to.
    static void ExpectUnpacked(const fs::path& folder) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"ABC.xml", "PackInfo.csv", "boot.img", "nv.bin"})) << folder;
        EXPECT_EQ(testpkt::ReadFile((folder / "boot.img").string()), "boot-image-bytes") << folder;
        EXPECT_EQ(testpkt::ReadFile((folder / "nv.bin").string()), std::string("\x01\x02\x00\x03", 4)) << folder;
        EXPECT_EQ(testpkt::ReadFile((folder / "ABC.xml").string()), "<cfg/>") << folder;
        EXPECT_NE(testpkt::ReadFile((folder / "PackInfo.csv").string()).find("FileName,boot.img"),
                  std::string::npos)
            << folder;
    }

    // Every load succeeded, no two share a folder, and the base folder holds
    // those folders and nothing else.
    void ExpectDistinctFolders(const std::vector<std::string>& folders) const {
        std::set<std::string> distinct;
        for (const std::string& f : folders) {
            ASSERT_FALSE(f.empty()) << "a load failed";
            EXPECT_TRUE(distinct.insert(f).second) << "two loads share " << f;
        }
        std::set<std::string> present;
        for (const auto& e : fs::directory_iterator(base)) present.insert(e.path().string());
        EXPECT_EQ(present, distinct);
        for (const std::string& f : distinct) ExpectUnpacked(f);
    }

    testfs::TempFolder tmp;
    fs::path root, base, packet;
};

TEST_F(ConcurrentLoad, ManyObjectsOnManyThreads) {
    constexpr int kThreads = 16, kObjectsPerThread = 2, kLoadsPerObject = 2;
    std::vector<std::vector<std::string>> perThread(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, &perThread, t] {
            // Two objects of one thread work side by side, each on a thread of its own.
            std::vector<std::string> a, b;
            std::thread second([&] { b = LoadSeveral(kLoadsPerObject); });
            a = LoadSeveral(kLoadsPerObject);
            second.join();
            perThread[t] = a;
            perThread[t].insert(perThread[t].end(), b.begin(), b.end());
        });
    for (std::thread& th : threads) th.join();

    std::vector<std::string> all;
    for (const auto& v : perThread) all.insert(all.end(), v.begin(), v.end());
    ASSERT_EQ(all.size(), size_t(kThreads * kObjectsPerThread * kLoadsPerObject));
    ExpectDistinctFolders(all);
}

TEST_F(ConcurrentLoad, SeveralProcessesAtOnce) {
    constexpr int kProcesses = 4, kThreadsPerProcess = 3, kLoadsPerObject = 2;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child reports its folders in a file and by its exit status.
            std::vector<std::vector<std::string>> perThread(kThreadsPerProcess);
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreadsPerProcess; ++t)
                threads.emplace_back([this, &perThread, t] { perThread[t] = LoadSeveral(kLoadsPerObject); });
            for (std::thread& th : threads) th.join();
            std::ofstream out(root / ("folders-" + std::to_string(p)));
            for (const auto& v : perThread)
                for (const std::string& f : v) out << f << '\n';
            out.close();
            _exit(out ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::vector<std::string> all;
    for (int p = 0; p < kProcesses; ++p) {
        std::ifstream in(root / ("folders-" + std::to_string(p)));
        for (std::string line; std::getline(in, line);) all.push_back(line);
    }
    ASSERT_EQ(all.size(), size_t(kProcesses * kThreadsPerProcess * kLoadsPerObject));
    ExpectDistinctFolders(all);
}

}  // namespace
