// A small module built from the trace sources with tracing switched on, loaded twice under
// two file names by the tests: two modules of one process tracing to one file. Its entry
// points and its unload do what the real module's do.
#include "diagnostics/Trace.h"
#include "diagnostics/TraceLog.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

static_assert((TraceOptions & (kTraceEnabled | kTraceToFile)) == (kTraceEnabled | kTraceToFile),
              "the probe traces to its file");

PROBE_EXPORT void ProbeTrace(const char* text) { TraceMessage("%s", text); }
PROBE_EXPORT void ProbeDetach() { DetachModuleTrace(); }

// The writer the module holds (null when detached) and the shared block's name.
PROBE_EXPORT void* ProbeWriter() {
  const CTraceLog* log = ExistingModuleTraceLog();
  return log != nullptr ? log->Writer() : nullptr;
}
PROBE_EXPORT const char16_t* ProbeMappingName() {
  const CTraceLog* log = ExistingModuleTraceLog();
  return log != nullptr ? log->MappingName() : nullptr;
}

__attribute__((destructor)) static void CloseTraceAtUnload() { CloseModuleTrace(); }
