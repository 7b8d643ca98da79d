// Placeholder until the packet builder lands.
#include "engine/TavrinImp.h"

PK_ERROR_CODE CTavrinImp::BuildPacket(const PacketHeader*, const TvChar*, FileRecord*,
                                      const TvChar*, BOOL) {
    return PK_ERR_INVALID_PARAMETERS;
}
BOOL CTavrinImp::ReadWholeFile(const TvChar*, BYTE**, int*) { return 0; }
uint64_t GetFileSize64(const TvChar*) { return 0; }
