#pragma once
// The automation boolean: 16 bits, all bits set for true.
#include <cstdint>

using VARIANT_BOOL = int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;
