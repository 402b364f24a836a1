#pragma once
// The one text form of typed values that every text storage (INI, XML, registry) writes and
// reads. Reals are written with "." whatever the locale, so a file moves between machines;
// reading accepts "." and the decimal separator of the user's locale too, so files written
// under a decimal-comma locale still load. Nothing else converts: no grouping, no other
// separator, no NaN or infinity, no integer outside its type.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/HResult.h"
#include "platform/com/Variant.h"

// The size a typed value of vt has (VT_UI1 1, VT_I2 2, VT_I4 4, VT_R8 8), or 0 for a type
// the storages do not keep.
uint32_t ValueTextSize(VARTYPE vt);

// Text of the size bytes at data holding a value of type vt: decimal integers with a "-" when
// negative; reals with 17 significant digits, trailing zeros trimmed ("0.5", "1e+20"). E_FAIL
// for a size that is not the type's, a type not kept, or a real that is not finite (it could
// never be read back).
HRESULT FormatValueText(const void* data, uint32_t size, VARTYPE vt, std::string& text);

// Stores the value the text gives into the size bytes at data. Blanks around the text are
// ignored. Integers: an optional sign and digits within the type's range. Reals: an optional
// sign, digits with an optional decimal part after "." or the user's decimal separator, an
// optional exponent; finite and within range. E_FAIL, data untouched, for anything else.
HRESULT ParseValueText(std::string_view text, void* data, uint32_t size, VARTYPE vt);

// The text a keyed storage keeps for a Typed or String value (kinds of Persistence.h): the
// typed text above, or the string as it is (a null string as ""). E_FAIL for a typed value
// that has no text; Bytes and other kinds are the storage's own.
HRESULT ValueToText(const void* data, uint32_t size, int32_t kind, VARTYPE vt, std::string& text);
// The value a keyed storage's text gives, into the size bytes at data: a typed value parsed as
// above (an empty text is a missing value, E_FAIL), or the string cut to fit size bytes with
// its terminating zero.
HRESULT TextToValue(std::string_view text, void* data, uint32_t size, int32_t kind, VARTYPE vt);
