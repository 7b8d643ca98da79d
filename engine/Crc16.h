// CRC-16/ARC (reflected 0xA001, initial 0, no final XOR), continued across calls.
#ifndef TAVRIN_ENGINE_CRC16_H
#define TAVRIN_ENGINE_CRC16_H

#include "tavrin/PacketFormat.h"

WORD Crc16(WORD crc, const void* data, DWORD length);

#endif
