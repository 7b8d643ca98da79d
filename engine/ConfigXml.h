// The generated configuration document: its File elements and its text.
#ifndef TAVRIN_ENGINE_CONFIG_XML_H
#define TAVRIN_ENGINE_CONFIG_XML_H

#include <cstdint>
#include <string>
#include <vector>

struct XmlFileEntry {
    std::string ID;
    std::string IDAlias;
    std::string Type;
    uint32_t Base = 0;
    uint32_t Size = 0;
    int32_t Flag = 0;
    int32_t CheckFlag = 0;
};

// The whole document for these File elements, as the bytes of its file
// (every line ending in CR LF).
std::string ConfigXmlDocument(const std::vector<XmlFileEntry>& entries);

// Replaces every occurrence of from, searching again from the start each time.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

#endif
