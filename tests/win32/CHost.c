/* A host written in C, as a Windows host built by another compiler meets the
 * library: it loads Tavrin.dll, builds its three host objects' vtables by
 * hand from thiscall function pointers and calls IZelkor by slot number.
 *
 * chost SAMPLE OUT KEY: unpacks SAMPLE under OUT\first, builds OUT\rebuilt.pkt
 * from what it held with a scrambled table under KEY, unpacks that under
 * OUT\second, checks that both unpacks gave the same files, and deletes the
 * object through slot 0 with flags 1. Exit 0 when every check held. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define THISCALL __attribute__((thiscall))

/* Layouts of the public header, in bytes. */
enum {
    kHeaderSize = 2124,
    kHeaderFileCount = 1076,
    kRecordSize = 2580,
    kRecordFileName = 516,
    kFileNameChars = 256,
};

static int g_failures = 0;
static int g_logLines = 0;
static int g_progressEnds = 0;
static int g_settingsAsked = 0;

static void Check(int ok, const char* what) {
    if (!ok) {
        ++g_failures;
        fprintf(stderr, "FAILED: %s\n", what);
    }
}

/* ---- Host objects: a vtable pointer first, as an MSVC object has. ---- */

typedef struct { void* const* vtable; } HostObject;

/* A slot the library must never call: its arguments are unknown, so
 * returning would unbalance a thiscall stack. */
static void THISCALL Unused(HostObject* self) {
    (void)self;
    fprintf(stderr, "FAILED: the library called a placeholder slot\n");
    ExitProcess(3);
}

static int THISCALL LogOpen(HostObject* self, const void* param) { (void)self; (void)param; return 1; }
static int THISCALL LogClose(HostObject* self, int flag) { (void)self; (void)flag; return 1; }
static int THISCALL LogA(HostObject* self, int level, const char* text, const char* module) {
    (void)self; (void)level; (void)text; (void)module;
    return 1;
}
static int THISCALL LogW(HostObject* self, int level, const wchar_t* text, const char* module) {
    (void)self;
    ++g_logLines;
    Check(level == 1 || level == 3, "a log line has level 1 or 3");
    Check(module && strcmp(module, "Zelkor") == 0, "a log line names the module Zelkor");
    Check(text && text[0], "a log line has text");
    return 1;
}
static int THISCALL LogData(HostObject* self, DWORD a, DWORD b, DWORD c, DWORD d, DWORD e, const char* m) {
    (void)self; (void)a; (void)b; (void)c; (void)d; (void)e; (void)m;
    return 1;
}
static int THISCALL LogQuery(HostObject* self, int what, int arg, DWORD* result) {
    (void)self; (void)what; (void)arg;
    if (result) *result = 0;
    return 1;
}
static void* const kLogVtable[14] = {
    (void*)Unused, (void*)Unused, (void*)LogOpen, (void*)LogClose, (void*)Unused, (void*)LogA, (void*)LogW,
    (void*)Unused, (void*)Unused, (void*)Unused, (void*)Unused, (void*)LogData, (void*)Unused, (void*)LogQuery,
};

static int THISCALL GetInt(HostObject* self, int kind, const wchar_t* section, const wchar_t* key, int fallback) {
    (void)self;
    ++g_settingsAsked;
    Check(kind == 4, "settings are asked with kind 4");
    Check(section && wcscmp(section, L"Setting") == 0, "settings come from section Setting");
    Check(key && (wcscmp(key, L"MaxDataLength") == 0 || wcscmp(key, L"LoadPolicy") == 0), "a known setting");
    return fallback;
}
static void* const kSettingsVtable[10] = {
    (void*)Unused, (void*)Unused, (void*)Unused, (void*)Unused, (void*)Unused,
    (void*)Unused, (void*)Unused, (void*)Unused, (void*)Unused, (void*)GetInt,
};

static int THISCALL Notify(HostObject* self, int kind, int value) {
    (void)self;
    Check(kind >= 0 && kind <= 2 && value >= 0 && value <= 100, "progress within its range");
    if (kind == 2) ++g_progressEnds;
    return 1;
}
static void* const kProgressVtable[2] = {(void*)Unused, (void*)Notify};

typedef struct {
    void* reserved;
    HostObject* settings;
    HostObject* log;
    HostObject* progress;
} CreationRecord;

/* ---- IZelkor by slot ---- */

typedef struct { void* const* vtable; } Zelkor;

typedef void* (THISCALL *DeletingDestructorFn)(Zelkor*, unsigned);
typedef void (THISCALL *SetKeyFn)(Zelkor*, DWORD);
typedef int (THISCALL *OpenFn)(Zelkor*, const wchar_t*, int);
typedef int (THISCALL *BuildPacketFn)(Zelkor*, const void*, const wchar_t*, void*, const wchar_t*, int);
typedef int (THISCALL *LoadPacketFn)(Zelkor*, const wchar_t*, void*, void**, int);
typedef void (THISCALL *CloseFn)(Zelkor*);
typedef void (THISCALL *FreeBufferFn)(Zelkor*, void*);
typedef void (THISCALL *TextQueryFn)(Zelkor*, wchar_t*, int);
typedef void (THISCALL *GetErrorTextFn)(Zelkor*, int, wchar_t*, int);

#define SLOT(z, n, type) ((type)(z)->vtable[n])

typedef int (*CreateTavrinParseFn)(Zelkor**, CreationRecord*);

/* ---- Files ---- */

static char* ReadAll(const wchar_t* path, long* size) {
    FILE* f = _wfopen(path, L"rb");
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    *size = ftell(f);
    fseek(f, 0, SEEK_SET);
    char* data = malloc(*size > 0 ? (size_t)*size : 1);
    if (data && fread(data, 1, (size_t)*size, f) != (size_t)*size) {
        free(data);
        data = NULL;
    }
    fclose(f);
    return data;
}

static int SameBytes(const wchar_t* a, const wchar_t* b) {
    long na = 0, nb = 0;
    char* da = ReadAll(a, &na);
    char* db = ReadAll(b, &nb);
    const int same = da && db && na == nb && memcmp(da, db, (size_t)na) == 0;
    free(da);
    free(db);
    return same;
}

static const wchar_t* RecordName(void* records, int i) {
    return (const wchar_t*)((char*)records + (size_t)i * kRecordSize + kRecordFileName);
}

static int FileCount(const unsigned char* header) {
    int n;
    memcpy(&n, header + kHeaderFileCount, sizeof n);
    return n;
}

/* One unpack of packet under base; the records through *records. */
static int Unpack(Zelkor* z, const wchar_t* packet, const wchar_t* base, unsigned char* header, void** records) {
    if (!SLOT(z, 3, OpenFn)(z, packet, 1)) return -1;
    const int result = SLOT(z, 5, LoadPacketFn)(z, base, header, records, 0);
    SLOT(z, 6, CloseFn)(z);
    return result;
}

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: chost SAMPLE OUT KEY\n");
        return 2;
    }
    const wchar_t* sample = argv[1];
    const DWORD key = (DWORD)wcstoul(argv[3], NULL, 0);
    wchar_t first[MAX_PATH], second[MAX_PATH], rebuilt[MAX_PATH];
    swprintf(first, MAX_PATH, L"%ls\\first", argv[2]);
    swprintf(second, MAX_PATH, L"%ls\\second", argv[2]);
    swprintf(rebuilt, MAX_PATH, L"%ls\\rebuilt.pkt", argv[2]);
    CreateDirectoryW(argv[2], NULL);
    CreateDirectoryW(first, NULL);
    CreateDirectoryW(second, NULL);

    HMODULE library = LoadLibraryW(L"Tavrin.dll");
    Check(library != NULL, "Tavrin.dll loads");
    if (!library) return 1;
    CreateTavrinParseFn create = (CreateTavrinParseFn)(void*)GetProcAddress(library, "CreateTavrinParse");
    Check(create != NULL, "CreateTavrinParse is exported under its plain name");
    if (!create) return 1;

    HostObject log = {kLogVtable}, settings = {kSettingsVtable}, progress = {kProgressVtable};
    CreationRecord record = {NULL, &settings, &log, &progress};
    Zelkor* z = NULL;
    Check(create(&z, &record) == 1 && z, "the factory makes an object");
    if (!z) return 1;
    Check(g_settingsAsked == 2, "the constructor asks for both settings");

    wchar_t text[128];
    SLOT(z, 15, GetErrorTextFn)(z, 3102, text, 128);
    Check(wcsstr(text, L"PK3102") != NULL, "slot 15 gives the text of 3102");

    SLOT(z, 1, SetKeyFn)(z, key);
    unsigned char header[kHeaderSize], again[kHeaderSize];
    void* records = NULL;
    void* records2 = NULL;
    Check(Unpack(z, sample, first, header, &records) == 0, "the sample unpacks");
    const int count = FileCount(header);
    Check(records && count > 0, "the unpack returns records");
    wchar_t config[MAX_PATH] = {0};
    SLOT(z, 9, TextQueryFn)(z, config, MAX_PATH - 1);
    Check(config[0] != 0, "slot 9 gives the configuration document");

    /* The same header and records, a scrambled table, the sample as the
     * source packet: what tavrin-host repack --secure does. */
    Check(SLOT(z, 3, OpenFn)(z, rebuilt, 0) == 1, "the new packet opens for writing");
    Check(SLOT(z, 4, BuildPacketFn)(z, header, config, records, sample, 1) == 0, "the packet builds");
    SLOT(z, 6, CloseFn)(z);

    Check(Unpack(z, rebuilt, second, again, &records2) == 0, "the rebuilt packet unpacks");
    Check(FileCount(again) == count, "as many records as before");
    for (int i = 0; records && records2 && i < count && FileCount(again) == count; ++i)
        Check(SameBytes(RecordName(records, i), RecordName(records2, i)), "each file unpacks to the same bytes");
    Check(g_progressEnds == 2, "each unpack ends its progress");
    (void)g_logLines;

    SLOT(z, 7, FreeBufferFn)(z, records);
    SLOT(z, 7, FreeBufferFn)(z, records2);
    Check(SLOT(z, 0, DeletingDestructorFn)(z, 1) == (void*)z, "slot 0 destroys and frees the object");
    printf("chost: %d failures, %d files\n", g_failures, count);
    return g_failures ? 1 : 0;
}
