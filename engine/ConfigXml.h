// One File element of the generated configuration document.
#ifndef TAVRIN_ENGINE_CONFIG_XML_H
#define TAVRIN_ENGINE_CONFIG_XML_H

#include <cstdint>
#include <string>

struct XmlFileEntry {
    std::string ID;
    std::string IDAlias;
    std::string Type;
    uint32_t Base = 0;
    uint32_t Size = 0;
    int32_t Flag = 0;
    int32_t CheckFlag = 0;
};

#endif
