// md5 FILE [CHUNK_KIB]: digests FILE with CMd5 as it reads it through the
// platform layer, chunk by chunk into one page-aligned buffer, as md5sum reads
// its file. Prints the digest; nothing else.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/BenchHost.h"
#include "platform/Platform.h"
#include "support/Md5.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: md5 FILE [CHUNK_KIB]\n");
        return 2;
    }
    const uint32_t chunk = uint32_t(argc == 3 ? std::atoi(argv[2]) : 256) * 1024;
    plat::OwnedFile file(plat::OpenForRead(benchhost::Widen(argv[1]).c_str()));
    plat::AlignedBuffer buffer;
    if (!file.IsOpen() || chunk == 0 || !buffer.Allocate(chunk)) {
        std::fprintf(stderr, "md5: can't read %s\n", argv[1]);
        return 1;
    }
    CMd5 md5(nullptr, 0);
    for (;;) {
        uint32_t moved = 0;
        if (!plat::ReadFile(file.Get(), buffer.Data(), chunk, &moved)) {
            std::fprintf(stderr, "md5: read of %s failed\n", argv[1]);
            return 1;
        }
        md5.Update(buffer.Data(), moved);
        if (moved < chunk) break;
    }
    std::printf("%s\n", md5.HexDigest().c_str());
    return 0;
}
