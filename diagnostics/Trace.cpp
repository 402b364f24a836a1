#include "diagnostics/Trace.h"

#include <cstdio>

void TraceMessage(const char* /*format*/, ...) {
  // With the options word fixed at "off" there is nothing to format or write.
  if ((TraceOptions & kTraceEnabled) == 0) return;
}
