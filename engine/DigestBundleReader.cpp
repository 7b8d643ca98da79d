// Placeholder until the digest-bundle reader lands.
#include "engine/TavrinImp.h"

PK_ERROR_CODE CTavrinImp::LoadDigestBundle(const TvChar*, PacketHeader*, FileRecord**, BOOL) {
    return PK_ERR_VERSION_NOT_SUPPORTED;
}
