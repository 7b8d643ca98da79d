// The two readers behind LoadPacket. Each takes what it needs from the parser
// object explicitly and hands back what it produced; the parser object keeps
// the results.
#ifndef TAVRIN_ENGINE_READERS_H
#define TAVRIN_ENGINE_READERS_H

#include <optional>
#include <string>
#include <string_view>

#include "engine/ExtractionOutput.h"
#include "platform/Platform.h"
#include "support/Trace.h"
#include "tavrin/Tavrin.h"

// What a load reads: the open packet and the parser object's state.
struct LoadInputs {
    plat::FileHandle packet;
    const std::u16string& packetPath;    // the digest bundle is read whole by its path
    DWORD tableKey;
    const std::u16string& extraVersion;  // empty: none
    HoldBackSettings settings;         // as read at the start of this load
    IProgressNotifier* progress;
    CTr& log;
    plat::CriticalSection& namingLock;  // the parser object's, for naming the folder
};

// The caller's arguments of LoadPacket.
struct LoadArguments {
    const TvChar* baseFolder;
    PacketHeader* header;
    FileRecord** records;
    BOOL flag;
};

// What a load produced besides the caller's header and records. A field left
// empty keeps the parser object's earlier value.
struct LoadOutputs {
    std::optional<std::u16string> outputFolder;  // once a folder is named
    std::optional<std::u16string> configPath;    // once the document is extracted
    std::u16string productVersion;               // empty: none
    bool emptyRequired = false;                  // a required file had no data
};

PK_ERROR_CODE ReadStandardPacket(const LoadInputs& in, const LoadArguments& args, LoadOutputs& out);
PK_ERROR_CODE ReadDigestBundle(const LoadInputs& in, const LoadArguments& args, LoadOutputs& out);

#endif
