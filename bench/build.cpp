// The build benchmark's program.
//   build make FOLDER              twelve input files of unequal sizes adding
//                                  up to 2 GiB, and config.xml, in FOLDER
//   build run PACKET CONFIG IN...  builds PACKET from the inputs (plain table)
//                                  and prints "seconds=<s> peak_rss_kib=<n>"
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchHost.h"
#include "engine/TavrinImp.h"

namespace {

constexpr uint64_t MiB = 1 << 20;
constexpr int kInputs = 12;

// Deterministic bytes that no file system can fold away.
bool WriteInput(const std::string& path, uint64_t size, uint64_t seed) {
    std::vector<uint64_t> block(MiB / 8);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
    bool ok = true;
    for (uint64_t rest = size; ok && rest > 0;) {
        for (uint64_t& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        const size_t n = size_t(std::min<uint64_t>(rest, MiB));
        ok = std::fwrite(block.data(), 1, n, f) == n;
        rest -= n;
    }
    return std::fclose(f) == 0 && ok;
}

// Sizes 1/78, 2/78, ... 11/78 of 2 GiB, and the rest in the twelfth.
int Make(const std::string& folder) {
    uint64_t rest = 2048 * MiB;
    for (int i = 0; i < kInputs; ++i) {
        const uint64_t size = i + 1 < kInputs ? 2048 * MiB / 78 * uint64_t(i + 1) : rest;
        if (!WriteInput(folder + "/input" + std::to_string(i) + ".img", size, uint64_t(i))) return 1;
        rest -= size;
    }
    return WriteInput(folder + "/config.xml", 4096, 99) ? 0 : 1;
}

int Run(int count, char** paths) {
    quiet::Host host;
    CTavrinImp imp(&host.record);

    PacketHeader header;
    const std::u16string product = u"PKT_BENCH";
    std::memcpy(header.ProductName, product.data(), product.size() * sizeof(TvChar));
    header.FileCount = count;
    std::vector<FileRecord> records(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::u16string path = benchhost::Widen(paths[2 + i]);
        if (path.size() >= FILE_NAME_CHARS) return 1;
        std::memcpy(records[size_t(i)].FileName, path.data(), path.size() * sizeof(TvChar));
    }

    const auto start = std::chrono::steady_clock::now();
    if (!imp.Open(benchhost::Widen(paths[0]).c_str(), 0)) return 1;
    const PK_ERROR_CODE rc =
        imp.BuildPacket(&header, benchhost::Widen(paths[1]).c_str(), records.data(), nullptr, 0);
    imp.Close();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;

    return benchhost::ReportRun("build:", rc, seconds.count());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 3) return Make(argv[2]);
    if (mode == "run" && argc >= 5) return Run(argc - 4, argv + 2);
    std::fprintf(stderr, "usage: build make FOLDER | build run PACKET CONFIG INPUT...\n");
    return 2;
}
