#include "diagnostics/Trace.h"

#include <cstdio>

void TraceMessage(const char* /*format*/, ...) {
  // With the options word fixed at "off" there is nothing to format or write.
  if ((TraceOptions & kTraceEnabled) == 0) return;
}

const char* ResultCodeName(HRESULT hr) {
  if ((TraceOptions & kTraceEnabled) == 0) return "";
  // Until the name tables exist every code reads as its number.
  thread_local char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}
