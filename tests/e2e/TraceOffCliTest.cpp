// The shipped module traces nothing: a run leaves its state folder empty and opens no
// trace file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "CliSupport.h"

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class TraceOffCli : public CTempFolderTest {
 protected:
  TraceOffCli() : CTempFolderTest("trace-off") {}
  void SetUp() override {
    CTempFolderTest::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directory(m_dir / "state");
  }
  int Run(const std::string& prefix) const {
    const std::string line = "cd '" + m_dir.string() + "' && XDG_STATE_HOME='" + (m_dir / "state").string() + "' " +
                             prefix + " timeout -k 5 120 '" + DEINTERLACE_EXE + "' run test:frames=5 null >out 2>err";
    const int raw = std::system(line.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
  }
};

TEST_F(TraceOffCli, ARunLeavesTheStateFolderEmpty) {
  ASSERT_EQ(Run(""), 0) << Slurp(m_dir / "err");
  EXPECT_TRUE(fs::is_empty(m_dir / "state"));
}

TEST_F(TraceOffCli, ARunOpensNoTraceFile) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  const std::string trace = (m_dir / "openat.txt").string();
  // The leak checker cannot run under a tracer: it is off for the traced run only.
  const int status =
      Run("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -qq -e "
          "trace=openat,open,creat -o '" +
          trace + "'");
  const std::string calls = Slurp(trace);
  if (status != 0 && calls.empty()) GTEST_SKIP() << "strace cannot trace here: " << Slurp(m_dir / "err");
  ASSERT_EQ(status, 0) << Slurp(m_dir / "err");
  EXPECT_NE(calls.find("openat"), std::string::npos);  // the trace did record the run's opens
  EXPECT_EQ(calls.find("TEVOTrace"), std::string::npos) << calls;
  EXPECT_EQ(calls.find((m_dir / "state").string()), std::string::npos) << calls;
  EXPECT_TRUE(fs::is_empty(m_dir / "state"));
}

}  // namespace
