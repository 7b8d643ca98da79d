// Benchmark "build": BuildPacket of a 2 GiB packet from twelve input files,
// against cat of the same files into one file. Both run as child processes,
// interleaved, each from a clean page-cache state of its output; the inputs
// stay cached throughout. Prints the medians, the median of the per-pair
// ratios as build_vs_cat and the largest resident set of any build.
//
//   tavrin_build_bench [pairs]               the comparison (default 5 pairs)
//   tavrin_build_bench --build OUT CFG IN... one build, as the child
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tavrin/Tavrin.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kInputs = 12;
constexpr uint64_t kTotal = uint64_t(2) << 30;

class QuietLog : public IKvLog {
public:
    virtual ~QuietLog() = default;
    BOOL Open(const LogOpenParam*) override { return 1; }
    BOOL Close(BOOL) override { return 1; }
    int LogA(int, const char*, const char*) override { return 1; }
    int LogW(int, const TvChar*, const char*) override { return 1; }
    int LogData(DWORD, DWORD, DWORD, DWORD, DWORD, const char*) override { return 1; }
    int Query(int, int, DWORD* result) override {
        if (result) *result = 0;
        return 1;
    }
};

class DefaultSettings : public ISettingsProvider {
public:
    virtual ~DefaultSettings() = default;
    int GetInt(int, const TvChar*, const TvChar*, int defaultValue) override { return defaultValue; }
};

class NoProgress : public IProgressNotifier {
public:
    virtual ~NoProgress() = default;
    int Notify(int, int) override { return 1; }
};

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

int BuildOnce(int argc, char** argv) {
    QuietLog log;
    DefaultSettings settings;
    NoProgress progress;
    CreationRecord record{nullptr, &settings, &log, &progress};
    IZelkor* parser = nullptr;
    if (!CreateTavrinParse(&parser, &record)) return 100;

    const int count = argc - 4;
    PacketHeader header;
    const std::u16string product = u"PKT_BENCH";
    std::copy(product.begin(), product.end(), header.ProductName);
    header.FileCount = count;
    std::vector<FileRecord> records(size_t(std::max(count, 1)));
    for (int i = 0; i < count; ++i) {
        const std::u16string path = Widen(argv[4 + i]);
        std::copy(path.begin(), path.end(), records[size_t(i)].FileName);
    }
    int rc = 101;
    if (parser->Open(Widen(argv[2]).c_str(), 0)) {
        rc = parser->BuildPacket(&header, Widen(argv[3]).c_str(), records.data(), nullptr, 0);
        parser->Close();
    }
    parser->Release();
    return rc;
}

// Pseudo-random bytes, so that nothing on the way can take a short cut.
void WriteInput(const std::string& path, uint64_t size, uint64_t seed) {
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (uint64_t left = size; left > 0;) {
        for (uint64_t& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        const size_t n = size_t(std::min<uint64_t>(left, block.size() * 8));
        std::fwrite(block.data(), 1, n, f);
        left -= n;
    }
    std::fclose(f);
}

struct Run {
    double seconds;
    double peakMiB;
    int status;
};

// Runs argv as a child, its standard output sent to stdoutPath when given.
Run Spawn(const std::vector<std::string>& args, const std::string& stdoutPath) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdoutPath.empty())
        posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawnp");
        std::exit(1);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return {seconds, double(usage.ru_maxrss) / 1024.0, code};
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int Compare(int pairs) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavrin-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = pattern;

    // Twelve inputs of unequal sizes that add up to 2 GiB.
    std::vector<std::string> inputs;
    uint64_t left = kTotal;
    for (int i = 0; i < kInputs; ++i) {
        const uint64_t size = i + 1 < kInputs ? kTotal / 78 * uint64_t(i + 1) : left;
        inputs.push_back(dir + "/input" + std::to_string(i) + ".img");
        WriteInput(inputs.back(), size, uint64_t(i) + 1);
        left -= size;
    }
    const std::string config = dir + "/config.xml";
    WriteInput(config, 4096, 99);
    const std::string packet = dir + "/out.pkt";
    const std::string joined = dir + "/out.cat";

    std::vector<std::string> buildArgs = {"/proc/self/exe", "--build", packet, config};
    buildArgs.insert(buildArgs.end(), inputs.begin(), inputs.end());
    std::vector<std::string> catArgs = {"cat"};
    catArgs.insert(catArgs.end(), inputs.begin(), inputs.end());

    std::vector<double> builds, cats, ratios;
    double peak = 0;
    int failures = 0;
    for (int i = 0; i < pairs; ++i) {
        double b = 0, c = 0;
        for (int k = 0; k < 2; ++k) {
            const bool buildTurn = (k == 0) == (i % 2 == 0);
            fs::remove(packet);
            fs::remove(joined);
            ::sync();
            const Run r = buildTurn ? Spawn(buildArgs, "") : Spawn(catArgs, joined);
            if (r.status != 0) {
                std::fprintf(stderr, "%s exited with %d\n", buildTurn ? "build" : "cat", r.status);
                ++failures;
            }
            if (buildTurn) {
                b = r.seconds;
                peak = std::max(peak, r.peakMiB);
            } else {
                c = r.seconds;
            }
        }
        builds.push_back(b);
        cats.push_back(c);
        ratios.push_back(b / c);
        std::printf("pair %d: build %.3f s, cat %.3f s\n", i + 1, b, c);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (failures) return 1;

    std::printf("build_s=%.3f\ncat_s=%.3f\n", Median(builds), Median(cats));
    std::printf("build_vs_cat=%.2f\n", Median(ratios));
    std::printf("build_peak_rss_mib=%.0f\n", std::ceil(peak));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--build") return BuildOnce(argc, argv);
    const int pairs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 5;
    return Compare(pairs);
}
