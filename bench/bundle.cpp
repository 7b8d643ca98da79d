// The bundle benchmark's program.
//   bundle make BUNDLE   a 512 MiB digest bundle: the three required entries,
//                        three large images and 1000 small files of 64 KiB
// The unpack itself is timed by the unpack program's load mode, which goes
// through LoadPacket as a host does.
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/Md5.h"

namespace {

constexpr uint32_t KiB = 1 << 10;
constexpr uint32_t MiB = 1 << 20;
constexpr uint32_t kBundleSize = 512 * MiB;

struct Entry {
    std::string name;
    uint32_t size;
    std::string data;  // the partition table; the others are generated
};

void PutU32(BYTE* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = BYTE(v >> (8 * i));
}

std::string PartitionTable(const std::vector<std::pair<std::string, uint32_t>>& parts) {
    std::string table;
    for (const auto& [name, base] : parts) {
        BYTE record[28] = {};
        std::memcpy(record, name.data(), std::min<size_t>(name.size(), 16));
        PutU32(record + 16, base);
        PutU32(record + 20, 0x100000);
        table.append(reinterpret_cast<const char*>(record), sizeof record);
    }
    return table;
}

class Writer {
public:
    explicit Writer(std::FILE* f) : m_file(f) {}
    // Everything after the digest text goes through the digest too.
    bool Put(const void* p, size_t n) {
        m_md5.Update(static_cast<const BYTE*>(p), DWORD(n));
        return std::fwrite(p, 1, n, m_file) == n;
    }
    std::string Digest() { return m_md5.HexDigest(); }

private:
    std::FILE* m_file;
    CMd5 m_md5{nullptr, 0};
};

int Make(const char* path) {
    std::vector<Entry> entries = {
        {"mbl.bin", 64 * KiB, {}},
        {"xboot.bin", 256 * KiB, {}},
        {"partition.cfg", 0,
         PartitionTable({{"part_begin", 0}, {"part_tbl", 0x100}, {"boot", 0x1000},
                         {"system", 0x2000}, {"userdata", 0x3000}, {"small", 0x4000},
                         {"part_end", 0}})},
        {"boot.img", 64 * MiB, {}},
        {"userdata.img", 128 * MiB, {}},
        {"system.img", 0, {}},  // takes what the bundle's size leaves
    };
    entries[2].size = uint32_t(entries[2].data.size());
    for (int i = 0; i < 1000; ++i) entries.push_back({"small" + std::to_string(i) + ".bin", 64 * KiB, {}});
    uint64_t used = 36 + 44 * uint64_t(entries.size());
    for (const Entry& e : entries) used += e.size;
    entries[5].size = uint32_t(kBundleSize - used);

    std::FILE* f = std::fopen(path, "wb");
    if (!f) return 1;
    Writer out(f);
    bool ok = std::fwrite(std::string(32, '0').data(), 1, 32, f) == 32;
    BYTE word[4];
    PutU32(word, uint32_t(entries.size()));
    ok = ok && out.Put(word, 4);
    uint32_t offset = 0;
    for (const Entry& e : entries) {
        BYTE entry[44] = {};
        std::memcpy(entry, e.name.data(), std::min<size_t>(e.name.size(), 36));
        PutU32(entry + 36, offset);
        PutU32(entry + 40, e.size);
        ok = ok && out.Put(entry, sizeof entry);
        offset += e.size;
    }
    const size_t block = 4 * MiB;
    std::unique_ptr<BYTE[]> buffer(new BYTE[block]);
    std::mt19937_64 random(0x2545F4914F6CDD1Dull);  // bytes no file system can fold away
    for (const Entry& e : entries) {
        if (!e.data.empty()) {
            ok = ok && out.Put(e.data.data(), e.data.size());
            continue;
        }
        for (uint32_t rest = e.size; ok && rest > 0;) {
            const size_t n = std::min<size_t>(rest, block);
            for (size_t i = 0; i + 8 <= n; i += 8) {
                const uint64_t v = random();
                std::memcpy(buffer.get() + i, &v, 8);
            }
            ok = out.Put(buffer.get(), n);
            rest -= uint32_t(n);
        }
    }
    const std::string digest = out.Digest();
    ok = ok && std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(digest.data(), 1, 32, f) == 32;
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "make") == 0) return Make(argv[2]);
    std::fprintf(stderr, "usage: bundle make BUNDLE\n");
    return 2;
}
