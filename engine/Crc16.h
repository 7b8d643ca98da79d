// CRC-16/ARC (reflected 0xA001, initial 0, no final XOR), continued across calls.
#ifndef TAVRIN_ENGINE_CRC16_H
#define TAVRIN_ENGINE_CRC16_H

#include "tavrin/PacketFormat.h"

WORD Crc16(WORD crc, const void* data, DWORD length);

// The methods Crc16 picks from, narrowest first; all give the same values. A
// processor only ever runs its widest, so tests cap the choice to reach each.
enum class Crc16Method { Table, Fold, WideFold };
bool Crc16MethodAvailable(Crc16Method method);
void LimitCrc16Method(Crc16Method widest);

#endif
