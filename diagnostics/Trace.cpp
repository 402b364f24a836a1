#include "diagnostics/Trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "diagnostics/TraceLog.h"

namespace {

std::atomic<CTraceLog*> g_pModuleLog{nullptr};  // set once the log exists

// The module's own log, made by its first trace line. It is never destroyed: a trace line
// from a static destructor at unload still finds it (closed), and it owns no heap memory.
CTraceLog& ModuleTraceLog() {
  static CTraceLog* const log = [] {
    WCHAR path[kTracePathChars];
    if (!DefaultTracePath(path, kTracePathChars)) path[0] = 0;
    alignas(CTraceLog) static unsigned char storage[sizeof(CTraceLog)];
    CTraceLog* made = new (storage) CTraceLog(TraceOptions, path, PlatformTraceClock());
    g_pModuleLog.store(made);
    return made;
  }();
  return *log;
}

}  // namespace

CTraceLog* ExistingModuleTraceLog() { return g_pModuleLog.load(); }

void TraceMessage(const char* format, ...) {
  if constexpr ((TraceOptions & kTraceEnabled) == 0) {
    // With the options word fixed at "off" there is nothing to format or write.
    (void)format;
  } else {
    if (format == nullptr) return;
    va_list args;
    va_start(args, format);
    ModuleTraceLog().TraceMessageV(format, args);
    va_end(args);
  }
}

void DetachModuleTrace() {
  if constexpr ((TraceOptions & kTraceEnabled) != 0) {
    if (CTraceLog* log = g_pModuleLog.load()) log->DetachTraceWriter();
  }
}

void CloseModuleTrace() {
  if constexpr ((TraceOptions & kTraceEnabled) != 0) {
    if (CTraceLog* log = g_pModuleLog.load()) log->Close();
  }
}
