// Small string, file and time helpers.
#ifndef TAVRIN_SUPPORT_HELPERS_H
#define TAVRIN_SUPPORT_HELPERS_H

#include <string>
#include <vector>

#include "tavrin/PacketFormat.h"

// Little-endian 32-bit value at pos. Four bytes that don't all lie within data
// give 0: nothing outside the string is ever read.
DWORD GetUInt32LE(const std::string& data, int pos);

long GetFileLength(std::string path);
std::vector<std::string> GetDirEntries(std::string folder);
bool IsFileExist(std::string path);
bool IsRegularFile(std::string path);
std::string BytesToHexString(const BYTE* data, int length);
int GetTimeString(char* buffer);  // buffer of at least 25 bytes
long HexStringToLong(std::string text);
bool IsNotSpace(char c);
std::string TrimLeft(const std::string& s);
std::string TrimRight(const std::string& s);
std::string Trim(const std::string& s);
void GetModuleFolder(TvChar* folder);  // room for 260 characters

#endif
