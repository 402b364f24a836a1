#pragma once
// Debug trace entry point and the module-wide options word that decides what it does.
//
// This module is built with tracing off: TraceMessage returns at once and ResultCodeName
// answers empty text, so trace call sites cost a call and nothing else.
#include <cstdint>

#include "platform/com/HResult.h"

// Bit 0x08 turns tracing on; the other bits choose prefixes and destinations. 0x10 has no
// effect, so this value means "off". Nothing in the module changes it.
inline constexpr uint32_t TraceOptions = 0x10;
inline constexpr uint32_t kTraceEnabled = 0x08;

// printf-style; "%S" takes a UTF-16 string. Does nothing while tracing is off.
void TraceMessage(const char* format, ...);

// Readable text for a result code, for trace lines; never null, not to be freed. Empty
// while tracing is off.
const char* ResultCodeName(HRESULT hr);
