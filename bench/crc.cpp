// crc [rounds]: Crc16 against zlib's crc32 over the same 256 MiB buffer in
// memory. Rounds alternate which of the two goes first; each round's ratio is
// crc32's time over Crc16's (Crc16's speed as a fraction of crc32's), and the
// median of them is printed: crc16_vs_zlib_crc32 for Crc16 as it runs on this
// processor, crc16_table_vs_zlib_crc32 for its table method alone. Progress
// goes to stderr.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "engine/Crc16.h"

namespace {

constexpr size_t kBufferBytes = size_t(256) << 20;
constexpr size_t kCheckedBytes = size_t(1) << 20;

template <typename F>
double Seconds(F run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return took.count();
}

// The one-table, one-byte-per-step form of CRC-16/ARC, to check the fast one.
WORD Crc16Bytewise(const uint8_t* p, size_t n) {
    unsigned c = 0;
    while (n--) {
        c ^= *p++;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (c >> 1) ^ 0xA001u : c >> 1;
    }
    return WORD(c);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::vector<uint8_t> buffer(kBufferBytes);
    std::mt19937_64 gen(12345);
    for (size_t i = 0; i < buffer.size(); i += 8) {
        const uint64_t v = gen();
        for (size_t b = 0; b < 8; ++b) buffer[i + b] = uint8_t(v >> (8 * b));
    }
    if (Crc16(0, buffer.data(), DWORD(kCheckedBytes)) != Crc16Bytewise(buffer.data(), kCheckedBytes)) {
        std::fprintf(stderr, "crc: Crc16 disagrees with the bytewise rule\n");
        return 1;
    }

    volatile unsigned sink = 0;  // keeps both computations alive
    const auto ours = [&] { sink = sink + Crc16(0, buffer.data(), DWORD(buffer.size())); };
    const auto theirs = [&] { sink = sink + unsigned(crc32(0L, buffer.data(), uInt(buffer.size()))); };

    // Crc16 as it runs, then held to its table method, which every processor has.
    const struct {
        const char* figure;
        Crc16Method widest;
    } variants[] = {{"crc16_vs_zlib_crc32", Crc16Method::WideFold},
                    {"crc16_table_vs_zlib_crc32", Crc16Method::Table}};
    for (const auto& variant : variants) {
        LimitCrc16Method(variant.widest);
        std::vector<double> ratios;
        for (int i = 0; i < rounds; ++i) {
            double oursSeconds, theirsSeconds;
            if (i % 2) {
                theirsSeconds = Seconds(theirs);
                oursSeconds = Seconds(ours);
            } else {
                oursSeconds = Seconds(ours);
                theirsSeconds = Seconds(theirs);
            }
            ratios.push_back(theirsSeconds / oursSeconds);
            std::fprintf(stderr, "crc: %s round %d: Crc16 %.3fs, crc32 %.3fs, ratio %.3f\n",
                         variant.figure, i + 1, oursSeconds, theirsSeconds, ratios.back());
        }
        std::sort(ratios.begin(), ratios.end());
        const size_t n = ratios.size();
        const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
        std::printf("%s=%.3f\n", variant.figure, median);
    }
    return 0;
}
