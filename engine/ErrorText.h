// Result codes to message texts.
#ifndef TAVRIN_ENGINE_ERROR_TEXT_H
#define TAVRIN_ENGINE_ERROR_TEXT_H

#include <string>

// The code's text followed by " (Error code = <code>)".
std::u16string GetErrorCodeText(int code);
// True for the codes that have a text of their own (0 and the failure codes).
bool IsKnownResultCode(int code);

#endif
