// The module's own trace log, built with the fixed options word: off, and nothing of the
// machinery runs.
#include <gtest/gtest.h>

#include <filesystem>

#include "TraceTestSupport.h"
#include "diagnostics/Trace.h"
#include "platform/com/Dispatch.h"
#include "platform/win32/FileMapping.h"

namespace {

// Checked while compiling: if the options word had tracing on, the run-time checks below would
// test the wrong build.
static_assert((TraceOptions & kTraceEnabled) == 0, "the module is built with tracing off");

TEST(TraceOff, TheModulesTraceCallsLeaveNoFileNoBlockAndNoThread) {
  // Threads and blocks are compared with counts taken beforehand, so those that already exist in
  // the process do not matter.
  const int threads = tracetest::ThreadCount();
  const size_t blocks = NamedMappingCount();
  for (int i = 0; i < 10000; ++i) {
    TraceMessage("\n\n### NotifyGraphOfError(%p, %S): hr=%s\n", static_cast<void*>(nullptr), u"name",
                 ResultCodeName(E_FAIL));
    TraceMessage("\nCDeinterlaceFilter::StartStreaming: Reset m_lCropLeft=%d, m_lCropRight=%d", i, -i);
  }
  // Detaching when no log was made must not create one, which the null check that follows
  // confirms.
  DetachModuleTrace();
  EXPECT_EQ(ExistingModuleTraceLog(), nullptr);
  // XDG_STATE_HOME points to this folder, so a log on the default path would leave its file here.
  EXPECT_TRUE(std::filesystem::is_empty(tracetest::StateFolder()));
  EXPECT_EQ(NamedMappingCount(), blocks);
  EXPECT_EQ(tracetest::ThreadCount(), threads);
}

TEST(TraceOff, ResultCodesHaveNoNames) {
  const HRESULT codes[] = {S_OK,
                           S_FALSE,
                           E_FAIL,
                           E_NOTIMPL,
                           E_INVALIDARG,
                           E_OUTOFMEMORY,
                           E_POINTER,
                           E_NOINTERFACE,
                           E_UNEXPECTED,
                           DISP_E_UNKNOWNNAME,
                           static_cast<HRESULT>(0x80072710),
                           static_cast<HRESULT>(0x8005F000),
                           static_cast<HRESULT>(0x80040200)};
  // EXPECT_STREQ compares contents and treats null as different from "", so the result must be a
  // real empty string that can be passed to %s.
  for (HRESULT hr : codes) EXPECT_STREQ(ResultCodeName(hr), "") << std::hex << hr;
}

}  // namespace
