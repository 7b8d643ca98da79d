// The text of a fixed UTF-16 field of a packet structure.
#ifndef TAVRIN_ENGINE_FIELD_TEXT_H
#define TAVRIN_ENGINE_FIELD_TEXT_H

#include <cstddef>
#include <string>

#include "platform/Platform.h"

// Up to the field's first NUL, never past its width.
template <size_t N>
std::u16string FieldText(const TvChar (&field)[N]) {
    return std::u16string(field, plat::WideLengthBounded(field, N));
}

#endif
