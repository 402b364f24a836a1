// A type library that cannot be loaded: the trace line, the message through the user-interface
// host (its first field empty while tracing is off), and a registration that still succeeds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "RecordingUiHost.h"
#include "diagnostics/TraceLog.h"
#include "module/ModuleState.h"
#include "module/Registration.h"
#include "module/TypeLibrary.h"
#include "platform/TempFolder.h"
#include "platform/com/TextConversion.h"
#include "platform/win32/UserInterface.h"

namespace {

// A file that cannot be opened gives an empty string, so the searches in the trace then fail
// instead of the read.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(TypeLibraryFailure, ALibraryThatCannotBeLoadedIsTracedAndShownAndItsCodeReturned) {
  CTempFolder folder;
  const std::string notAModule = folder / "plain.so";
  // The stream is a temporary, so the file is written and closed before anything tries to load it.
  std::ofstream(notAModule) << "x";
  const std::string tracePath = folder / "trace.txt";
  CRecordingUiHost host;
  host.AnswerMessageBox(IDOK);
  {
    // The log lives in a scope of its own, which ends before the trace file is read back.
    CTraceLog log(kTraceEnabled | kTraceToFile, Utf8ToUtf16(tracePath).c_str(), PlatformTraceClock());
    EXPECT_EQ(RegisterModuleTypeLibrary(Utf8ToUtf16(notAModule).c_str(), TRUE, &log), TYPE_E_CANTLOADLIBRARY);
    // FALSE allows no message box; the trace line and the returned code stay the same.
    EXPECT_EQ(RegisterModuleTypeLibrary(Utf8ToUtf16(notAModule).c_str(), FALSE, &log), TYPE_E_CANTLOADLIBRARY);
    log.DetachTraceWriter();
  }
  // The number is TYPE_E_CANTLOADLIBRARY in hexadecimal, the code both calls return.
  const std::string line = "T_RegisterTypeLibrary: LoadTypeLib failed 0x80029c4a";
  const std::string trace = ReadFile(tracePath);
  EXPECT_NE(trace.find(line), std::string::npos) << trace;
  // Searching from one character past the first match finds only a second line. Were there no
  // first, npos + 1 wraps to 0 and the search still finds nothing.
  EXPECT_NE(trace.find(line, trace.find(line) + 1), std::string::npos) << "traced with and without messages";
  // One message box: the second call allowed none.
  EXPECT_EQ(host.MessageBoxes(),
            (std::vector<std::string>{"Error|Failed  to register type library: " + notAModule + "|0"}));
}

TEST(TypeLibraryFailure, RegistrationStillReturnsTheFilterRegistrationsResult) {
  CRecordingUiHost host;
  host.AnswerMessageBox(IDOK);
  RevokeTypeLibDescription(&ModuleTypeLibrary());  // this module's file now has no library
  EXPECT_EQ(RegisterModule(), S_OK);
  // The description is shared by the whole process, so it is put back before the remaining checks
  // and before the module is unregistered.
  ASSERT_EQ(RegisterTypeLibDescription(ModuleRealPath(), &ModuleTypeLibrary()), S_OK);
  EXPECT_EQ(host.MessageBoxes(), (std::vector<std::string>{std::string("Error|Failed  to register type library: ") +
                                                           ModuleRealPath() + "|0"}));
  EXPECT_EQ(UnregisterModule(), S_OK);
}

// No recording host is installed here. The answer is the one that commits to least: No where there
// is no Cancel, Cancel where there is, and OK when it is the sole button.
TEST(UserInterfaceHost, TheDefaultHostWritesTheMessageAndGivesTheSafeAnswerAtOnce) {
  const struct {
    UINT type;
    int answer;
  } cases[] = {{MB_OK, IDOK}, {MB_YESNO, IDNO}, {MB_OKCANCEL, IDCANCEL}, {MB_YESNOCANCEL, IDCANCEL}};
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(nullptr, "text", "Error", c.type), c.answer);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: text\n");
  }
}

}  // namespace
