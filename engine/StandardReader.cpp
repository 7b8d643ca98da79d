// Placeholder until the standard reader lands.
#include "engine/TavrinImp.h"

PK_ERROR_CODE CTavrinImp::LoadStandardPacket(const TvChar*, PacketHeader*, FileRecord**, BOOL) {
    return PK_ERR_INVALID_PARAMETERS;
}
