// Writes the seed corpora of the three fuzz targets, composed with the
// test-side packet writer: tavrin_fuzz_seeds <corpus folder>, which gets
// reader/, bundle/ and builder/ below it.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/PacketWriter.h"

namespace fs = std::filesystem;
using testpkt::Packet;
using testpkt::Record;

namespace {

void Seed(const fs::path& folder, const std::string& name, const std::string& bytes) {
    fs::create_directories(folder);
    testpkt::WriteFile((folder / name).string(), bytes);
}

std::string Byte(unsigned v) { return std::string(1, char(v)); }

void ReaderSeeds(const fs::path& out) {
    const Packet sample = Packet::Sample();
    Seed(out, "plain", Byte(0x00) + sample.Bytes());
    Seed(out, "plain-flag-temp", Byte(0x18) + sample.Bytes());
    Packet enc = sample;
    enc.encrypted = true;
    Seed(out, "encrypted", Byte(0x00) + enc.Bytes());

    Packet unguarded = sample;
    unguarded.crcMagic = 0;
    unguarded.version = u"ZK_R3.0.0";
    Seed(out, "extra-tag-unguarded", Byte(0x80) + unguarded.Bytes());

    // A record past the 1 MiB threshold, its data taken from the padding.
    Packet big = sample;
    Record large;
    large.id = u"SYSTEM";
    large.name = u"system.img";
    large.sizeOverride = (1u << 20) + 16;
    big.records.insert(big.records.begin() + 1, large);
    for (unsigned policy = 1; policy <= 3; ++policy) Seed(out, "held-back-" + std::to_string(policy), Byte(0x24 | policy) + big.Bytes());

    Packet names = sample;
    Record dup = names.records[1];
    Record info = names.records[1];
    info.name = u"PackInfo.csv";
    Record empty;
    empty.id = u"REQ";
    empty.name = u"req.bin";
    empty.fileFlag = 1;
    names.records.insert(names.records.begin() + 2, {dup, info, empty});
    Seed(out, "names", Byte(0x08) + names.Bytes());

    Packet slash = sample;
    slash.records[0].name = u"a\\b.img";
    Seed(out, "backslash", Byte(0x00) + slash.Bytes());

    Packet only;
    only.records = {sample.records[2]};
    Seed(out, "config-only", Byte(0x00) + only.Bytes());
}

struct Entry {
    std::string name;
    std::string data;
};

std::string PartitionRecord(const std::string& name, uint32_t base, uint32_t size) {
    std::string r(28, '\0');
    std::memcpy(r.data(), name.data(), std::min<size_t>(name.size(), 16));
    testpkt::PutU32(r, 16, base);
    testpkt::PutU32(r, 20, size);
    return r;
}

// The bundle from its entry count on; the target adds the digest text.
std::string BundleBody(const std::vector<Entry>& entries) {
    std::string body(4 + 44 * entries.size(), '\0');
    testpkt::PutU32(body, 0, uint32_t(entries.size()));
    std::string area;
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t o = 4 + 44 * i;
        std::memcpy(body.data() + o, entries[i].name.data(), std::min<size_t>(entries[i].name.size(), 36));
        testpkt::PutU32(body, o + 36, uint32_t(area.size()));
        testpkt::PutU32(body, o + 40, uint32_t(entries[i].data.size()));
        area += entries[i].data;
    }
    return body + area;
}

void BundleSeeds(const fs::path& out) {
    const std::string table = PartitionRecord("part_begin", 0, 0) + PartitionRecord("boot", 0x100, 0x40) +
                              PartitionRecord("system", 0x200, 0x80) + PartitionRecord("part_tbl", 0x10, 0x20) +
                              PartitionRecord("nvd_full", 0x900, 0x10) + PartitionRecord("part_end", 0, 0) +
                              PartitionRecord("userdata", 0x1000, 0x10);
    const std::vector<Entry> full = {
        {"mbl.bin", "MBL-BYTES"},         {"xboot.bin", "XBOOT"},
        {"partition.cfg", table},         {"boot.img", "boot image"},
        {"system.img", std::string(300, 's')}, {"nvd_full_0x00000000.bin", "nv-data"},
        {"nvitem.bin", "items"},
    };
    Seed(out, "full", Byte(0x00) + BundleBody(full));
    Seed(out, "full-flag-temp", Byte(0x03) + BundleBody(full));
    std::vector<Entry> noXboot = full;
    noXboot.erase(noXboot.begin() + 1);
    Seed(out, "no-xboot", Byte(0x00) + BundleBody(noXboot));
    Seed(out, "no-entries", Byte(0x00) + BundleBody({}));
    std::vector<Entry> slash = full;
    slash.push_back({"sub/evil.bin", "x"});
    Seed(out, "slash", Byte(0x00) + BundleBody(slash));
    std::vector<Entry> own = full;
    own.push_back({"KMX7731.xml", "<mine/>"});
    own.push_back({"PackInfo.csv", "mine"});
    own.push_back({"boot.img", "again"});
    Seed(out, "own-names", Byte(0x00) + BundleBody(own));
}

// Control byte, count byte, header, then a selector byte and the bytes of
// each record (see BuilderFuzzer.cpp).
std::string BuilderInput(unsigned control, const Packet& p, const std::vector<unsigned>& selectors) {
    const std::string bytes = p.Bytes();
    const std::string table = p.Table();
    std::string in = Byte(control) + Byte(unsigned(selectors.size())) + bytes.substr(0, testpkt::hdr::kSize);
    for (size_t i = 0; i < selectors.size(); ++i)
        in += Byte(selectors[i]) + table.substr((i % p.records.size()) * testpkt::rec::kSize, testpkt::rec::kSize);
    return in;
}

void BuilderSeeds(const fs::path& out) {
    const Packet sample = Packet::Sample();
    Seed(out, "plain", BuilderInput(0x00, sample, {0x00, 0x04, 0x08, 0x0C}));
    Seed(out, "secure-key", BuilderInput(0x41, sample, {0x0C, 0x08}));
    Seed(out, "empty-and-raw", BuilderInput(0x12, sample, {0x01, 0x03, 0x08}));
    Seed(out, "missing-config", BuilderInput(0x04, sample, {0x04}));
    Seed(out, "negative-count", BuilderInput(0x08, sample, {}));

    // A ".flag" record: its data lies in the source packet.
    Packet flag = sample;
    flag.records[0].sizeOverride = 5000;
    flag.records[0].offsetOverride = 100;
    Seed(out, "flag", BuilderInput(0x00, flag, {0x02, 0x04}));
    Seed(out, "flag-no-source", BuilderInput(0x20, flag, {0x02}));
    Packet past = flag;
    past.records[0].offsetOverride = 65000;
    Seed(out, "flag-past-end", BuilderInput(0x01, past, {0x06}));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    ReaderSeeds(out / "reader");
    BundleSeeds(out / "bundle");
    BuilderSeeds(out / "builder");
    return 0;
}
