#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/TempFolder.h"
#include "support/Helpers.h"

namespace {

using testfs::TempFolder;

// The running program, a library loaded into it and a full path, each as the
// system names them.
#if defined(_WIN32)
std::string ProgramPath() {
    char path[MAX_PATH + 1];
    const DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
    return n && n <= MAX_PATH ? std::string(path, n) : std::string();
}
void* LoadModule(const char* path) { return reinterpret_cast<void*>(::LoadLibraryA(path)); }
void* ModuleSymbol(void* module, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}
void UnloadModule(void* module) { ::FreeLibrary(static_cast<HMODULE>(module)); }
std::string FullPath(const char* path) {
    char full[MAX_PATH + 1];
    const DWORD n = ::GetFullPathNameA(path, sizeof full, full, nullptr);
    return n && n <= MAX_PATH ? std::string(full, n) : std::string();
}
#else
std::string ProgramPath() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
}
void* LoadModule(const char* path) { return ::dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void* ModuleSymbol(void* module, const char* name) { return ::dlsym(module, name); }
void UnloadModule(void* module) { ::dlclose(module); }
std::string FullPath(const char* path) {
    char full[4096];
    return ::realpath(path, full) ? std::string(full) : std::string();
}
#endif

TEST(GetUInt32LE, ReadsLittleEndianOnlyWithinTheString) {
    const std::string data("\x01\x02\x03\x04\xFF\xFF\xFF\xFF", 8);
    struct Case {
        int pos;
        DWORD value;
    };
    const Case cases[] = {
        {0, 0x04030201u}, {1, 0xFF040302u}, {4, 4294967295u},  // the last four bytes
        {5, 0}, {8, 0}, {-1, 0}, {INT_MIN, 0}, {INT_MAX, 0},   // not all within: 0
    };
    for (const Case& c : cases) EXPECT_EQ(GetUInt32LE(data, c.pos), c.value) << "pos " << c.pos;
    EXPECT_EQ(GetUInt32LE(std::string("\x01\x02\x03", 3), 0), 0u);
    EXPECT_EQ(GetUInt32LE(std::string(), 0), 0u);
}

TEST(BytesToHexString, FiveCharactersPerByte) {
    const BYTE bytes[] = {0x00, 0xAB, 0x5F};
    EXPECT_EQ(BytesToHexString(bytes, 2), "0x00 0xAB ");
    EXPECT_EQ(BytesToHexString(bytes, 3), "0x00 0xAB 0x5F ");
    EXPECT_EQ(BytesToHexString(bytes, 0), "");
    EXPECT_EQ(BytesToHexString(bytes, -1), "");
}

TEST(HexStringToLong, ParsesAsStrtolBase16In32Bits) {
    struct Case {
        const char* text;
        long value;
    };
    const Case cases[] = {
        {"1A", 26},          {"0x1A", 26},         {"0X1a", 26},          {"  \t1a", 26},
        {"1Az", 26},         {"-1A", -26},         {"+ff", 255},          {"FFFFFFFF", 2147483647},
        {"7FFFFFFF", INT32_MAX}, {"-80000000", INT32_MIN}, {"-FFFFFFFF", INT32_MIN}, {"", 0},
        {"xyz", 0},          {"0x", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(HexStringToLong(c.text), c.value) << '"' << c.text << '"';
}

TEST(Trim, WhiteSpaceOfTheCLocaleOnly) {
    struct Case {
        std::string in, left, right, both;
    };
    const Case cases[] = {
        {"", "", "", ""},
        {" \t\n\v\f\r", "", "", ""},
        {"  a b  ", "a b  ", "  a b", "a b"},
        {"\x85 x \xA0", "\x85 x \xA0", "\x85 x \xA0", "\x85 x \xA0"},  // bytes from 0x80 stay
        {std::string("\0 x", 3), std::string("\0 x", 3), std::string("\0 x", 3), std::string("\0 x", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrimLeft(c.in), c.left);
        EXPECT_EQ(TrimRight(c.in), c.right);
        EXPECT_EQ(Trim(c.in), c.both);
    }
    for (int c = 0; c < 256; ++c) {
        const bool space = c == ' ' || (c >= 0x09 && c <= 0x0D);
        EXPECT_EQ(IsNotSpace(static_cast<char>(c)), !space) << c;
    }
}

TEST(FileHelpers, LengthAndExistence) {
    TempFolder tmp;
    const std::string file = tmp.Write("f.bin", std::string(1234, 'x'));
    const std::string empty = tmp.Write("empty", "");
    EXPECT_EQ(GetFileLength(file), 1234);
    EXPECT_EQ(GetFileLength(empty), 0);
    EXPECT_EQ(GetFileLength(tmp / "missing"), 0);
    EXPECT_TRUE(IsFileExist(file));
    EXPECT_TRUE(IsRegularFile(empty));
    EXPECT_FALSE(IsFileExist(tmp.Path()));
    EXPECT_FALSE(IsRegularFile(tmp.Path()));
    EXPECT_FALSE(IsFileExist(tmp / "missing"));
}

TEST(FileHelpers, FileOfTwoGibibytesIsAsIfMissing) {
    TempFolder tmp;
    const std::string path = tmp / "sparse";
    {
        std::ofstream touch(path);
    }
    std::filesystem::resize_file(path, 0x80000000LL);  // sparse: no disk used
    EXPECT_EQ(GetFileLength(path), 0);
    EXPECT_FALSE(IsFileExist(path));
    std::filesystem::resize_file(path, 0x7FFFFFFFLL);
    EXPECT_EQ(GetFileLength(path), 0x7FFFFFFFL);
}

TEST(GetDirEntries, ListsEveryEntryButDotAndDotDot) {
    TempFolder tmp;
    EXPECT_TRUE(GetDirEntries(tmp.Path()).empty());
    tmp.Write(".git", "");
    tmp.Write("..x", "");
    tmp.Write("plain", "");
    ASSERT_TRUE(std::filesystem::create_directory(tmp / "sub"));
    std::vector<std::string> entries = GetDirEntries(tmp.Path());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{tmp / "..x", tmp / ".git", tmp / "plain", tmp / "sub"}));
    EXPECT_TRUE(GetDirEntries(tmp / "missing").empty());
}

TEST(GetTimeString, TwentyThreeCharactersOfNow) {
    char buffer[32];
    std::memset(buffer, 'z', sizeof buffer);
    ASSERT_EQ(GetTimeString(buffer), 23);
    EXPECT_EQ(buffer[23], '\0');
    const std::string text(buffer);
    for (size_t i : {4, 7}) EXPECT_EQ(text[i], '-');
    EXPECT_EQ(text[10], ' ');
    for (size_t i : {13, 16}) EXPECT_EQ(text[i], ':');
    EXPECT_EQ(text[19], '.');
    const time_t now = ::time(nullptr);
    EXPECT_EQ(std::stoi(text.substr(0, 4)), std::localtime(&now)->tm_year + 1900);
}

std::u16string Folder(void (*get)(TvChar*)) {
    TvChar folder[260];
    std::fill(std::begin(folder), std::end(folder), u'z');
    get(folder);
    return folder;
}

std::u16string FolderOf(const std::string& path) {
    return testfs::Widen(path.substr(0, path.rfind(testfs::kSep)));
}

TEST(GetModuleFolder, FolderOfTheModuleThatHoldsTheCode) {
    const std::string self = ProgramPath();
    ASSERT_FALSE(self.empty());
    // Linked statically into this program, the module is the program.
    EXPECT_EQ(Folder(GetModuleFolder), FolderOf(self));

    void* probe = LoadModule(TAVRIN_MODULE_PROBE_PATH);
    ASSERT_NE(probe, nullptr) << TAVRIN_MODULE_PROBE_PATH;
    auto probeFolder = reinterpret_cast<void (*)(TvChar*)>(ModuleSymbol(probe, "ProbeModuleFolder"));
    ASSERT_NE(probeFolder, nullptr);
    const std::string probePath = FullPath(TAVRIN_MODULE_PROBE_PATH);
    ASSERT_FALSE(probePath.empty());
    const std::u16string inLibrary = Folder(probeFolder);
    EXPECT_EQ(inLibrary, FolderOf(probePath));
    EXPECT_NE(inLibrary, FolderOf(self));
    EXPECT_NE(inLibrary.back(), testfs::kSep[0]);
    UnloadModule(probe);
}

}  // namespace
