// Placeholder until the configuration document generator lands.
#include "engine/TavrinImp.h"

void CTavrinImp::WriteConfigXml(std::vector<XmlFileEntry>) {}
std::string CTavrinImp::ReplaceAll(std::string text, std::string, std::string) { return text; }
