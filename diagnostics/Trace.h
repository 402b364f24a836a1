#pragma once
// Debug trace entry point and the module-wide options word that decides what it does.
//
// The word is fixed when the module is built (the DEINT_TRACE_OPTIONS cache value, default
// 0x10: off). Off, TraceMessage returns at once and ResultCodeName answers empty text, so
// trace call sites cost a call and nothing else: no mapping, no file, no thread.
#include <cstdint>

#include "platform/com/HResult.h"

#ifndef DEINT_TRACE_OPTIONS
#define DEINT_TRACE_OPTIONS 0x10
#endif

// Bits of the options word. 0x10 has no effect, so the default means "off".
inline constexpr uint32_t kTraceToFile = 0x01;       // append lines to the trace file
inline constexpr uint32_t kTraceTimeOfDay = 0x02;    // prefix a new line with the time of day
inline constexpr uint32_t kTraceThreadId = 0x04;     // ... with the calling thread's id
inline constexpr uint32_t kTraceEnabled = 0x08;      // tracing on; result codes get names
inline constexpr uint32_t kTraceHandleCount = 0x20;  // ... with the open handle count
inline constexpr uint32_t kTraceToDebugger = 0x40;   // send each line to the debugger output

// Nothing in the module changes it.
inline constexpr uint32_t TraceOptions = DEINT_TRACE_OPTIONS;

// printf-style. "%S" takes a UTF-16 string (const char16_t*): its width counts characters,
// its precision the UTF-16 units read at most; null prints "(null)". "%n" writes nothing.
// Does nothing while tracing is off.
void TraceMessage(const char* format, ...);

// Readable text for a result code, for trace lines; never null, not to be freed. Empty
// while tracing is off.
const char* ResultCodeName(HRESULT hr);

// Writes out the module's pending trace text and stops the flush thread the module made,
// so that the module may be unloaded; a later trace line starts again. Nothing while
// tracing is off.
void DetachModuleTrace();
// At unload: as DetachModuleTrace, and the module attaches to the trace file no more.
void CloseModuleTrace();
