// The unpack benchmark's program.
//   unpack make PACKET        a 2 GiB CRC-guarded packet: one 1.5 GiB record,
//                             512 records of 1 MiB, the configuration document
//   unpack make-paged PACKET  the same after a small first record that puts
//                             every later record's data on a page boundary,
//                             where a buffer 16 bytes past a page copies slowly
//   unpack make-skip PACKET   a sparse packet whose one record is 2 GiB long
//   unpack load PACKET FOLDER [MAX_DATA_MIB LOAD_POLICY]
//                             unpacks PACKET under FOLDER and prints
//                             "seconds=<s> peak_rss_kib=<n>" on standard output
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/Crc16.h"
#include "bench/BenchHost.h"
#include "engine/TavrinImp.h"

namespace {

constexpr uint64_t MiB = 1 << 20;

struct Entry {
    std::u16string id, name;
    uint64_t size;
    bool sparse;  // left as a hole of zeros
};

// Deterministic bytes that no file system can fold away.
class Bytes {
public:
    void Fill(BYTE* p, size_t n) {
        for (size_t i = 0; i + 8 <= n; i += 8) {
            m_state ^= m_state << 13;
            m_state ^= m_state >> 7;
            m_state ^= m_state << 17;
            std::memcpy(p + i, &m_state, 8);
        }
    }

private:
    uint64_t m_state = 0x9E3779B97F4A7C15ull;
};

template <size_t N>
void Put(TvChar (&field)[N], const std::u16string& text) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1) * sizeof(TvChar));
}

bool Write(std::FILE* f, const void* p, size_t n) { return std::fwrite(p, 1, n, f) == n; }

// Lays out header, plain table, data and document; the header goes last, once
// both CRCs are known.
int Make(const char* path, const std::vector<Entry>& files) {
    const std::string document("<config name=\"BENCH\"/>\n", 23);
    std::vector<FileRecord> table(files.size() + 1);
    uint64_t offset = PACKET_HEADER_SIZE + uint64_t(table.size()) * FILE_RECORD_SIZE;
    for (size_t i = 0; i <= files.size(); ++i) {
        FileRecord& r = table[i];
        const bool doc = i == files.size();
        Put(r.FileID, doc ? u"" : files[i].id);
        Put(r.FileName, doc ? u"BENCH.xml" : files[i].name);
        r.SetFileSize(doc ? document.size() + 1 : files[i].size);
        r.SetDataOffset(offset);
        r.FileFlag = doc ? 2 : 1;
        offset += r.FileSize();
    }

    std::FILE* f = std::fopen(path, "wb");
    if (!f) return 1;
    PacketHeader h;
    bool ok = Write(f, &h, sizeof h) && Write(f, table.data(), table.size() * sizeof(FileRecord));
    WORD crc = Crc16(0, table.data(), DWORD(table.size() * sizeof(FileRecord)));
    const size_t block = 4 * MiB;
    std::unique_ptr<BYTE[]> buffer(new BYTE[block]);
    Bytes bytes;
    for (const Entry& e : files) {
        for (uint64_t rest = e.size; ok && rest > 0;) {
            const size_t n = size_t(std::min<uint64_t>(rest, block));
            if (e.sparse) {
                std::memset(buffer.get(), 0, n);
                ok = std::fseek(f, long(n), SEEK_CUR) == 0;
            } else {
                bytes.Fill(buffer.get(), n);
                ok = Write(f, buffer.get(), n);
            }
            crc = Crc16(crc, buffer.get(), DWORD(n));
            rest -= n;
        }
    }
    ok = ok && Write(f, document.c_str(), document.size() + 1);
    crc = Crc16(crc, document.c_str(), DWORD(document.size() + 1));

    Put(h.pktVersion, u"ZK_R1.0.0");
    Put(h.ProductName, u"BENCH");
    Put(h.ProductVersion, u"1.0");
    h.pktHighsize = DWORD(offset >> 32);
    h.pktLowsize = DWORD(offset);
    h.FileCount = int32_t(table.size());
    h.TableOffset = PACKET_HEADER_SIZE;
    h.DataCrc = crc;
    h.HeaderCrc = Crc16(0, &h, HEADER_CRC_SPAN);
    ok = ok && std::fseek(f, 0, SEEK_SET) == 0 && Write(f, &h, sizeof h);
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : 1;
}

int Load(const char* packet, const char* folder, int maxDataLength, int loadPolicy) {
    quiet::Host host;
    host.settings = quiet::Settings(maxDataLength, loadPolicy);
    CTavrinImp imp(&host.record);

    const auto start = std::chrono::steady_clock::now();
    if (!imp.Open(benchhost::Widen(packet).c_str(), 1)) return 1;
    PacketHeader header;
    FileRecord* records = nullptr;
    const PK_ERROR_CODE rc = imp.LoadPacket(benchhost::Widen(folder).c_str(), &header, &records, 0);
    imp.FreeBuffer(records);
    imp.Close();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;

    return benchhost::ReportRun("unpack: load", rc, seconds.count());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((mode == "make" || mode == "make-paged") && argc == 3) {
        std::vector<Entry> files{{u"BIG", u"big.img", 1536 * MiB, false}};
        for (int i = 0; i < 512; ++i) {
            const std::string n = std::to_string(i);
            files.push_back({benchhost::Widen(("S" + n).c_str()), benchhost::Widen(("small" + n + ".bin").c_str()), MiB, false});
        }
        if (mode == "make-paged") {
            // With the pad and the document, the table holds two records more.
            const uint64_t start = PACKET_HEADER_SIZE + uint64_t(files.size() + 2) * FILE_RECORD_SIZE;
            files.insert(files.begin(), {u"PAD", u"pad.bin", 4096 - start % 4096, false});
        }
        return Make(argv[2], files);
    }
    if (mode == "make-skip" && argc == 3) {
        return Make(argv[2], {{u"BIG", u"big.img", 2048 * MiB, true}});
    }
    if (mode == "load" && (argc == 4 || argc == 6)) {
        return Load(argv[2], argv[3], argc == 6 ? std::atoi(argv[4]) : 0,
                    argc == 6 ? std::atoi(argv[5]) : 0);
    }
    std::fprintf(stderr,
                 "usage: unpack make PACKET | make-paged PACKET | make-skip PACKET |\n"
                 "       unpack load PACKET FOLDER [MAX_MIB POLICY]\n");
    return 2;
}
