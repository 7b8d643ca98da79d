// md5 FILE: loads FILE into memory, then digests it there with CMd5.
// Prints the seconds the digest took and the digest; nothing else.
#include <chrono>
#include <cstdio>
#include <string>

#include "support/Md5.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: md5 FILE\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in) {
        std::perror(argv[1]);
        return 1;
    }
    std::string data;
    char chunk[1 << 16];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) data.append(chunk, n);
    std::fclose(in);

    const auto start = std::chrono::steady_clock::now();
    CMd5 md5(data.data(), data.size());
    const std::string digest = md5.HexDigest();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.6f %s\n", took.count(), digest.c_str());
    return 0;
}
