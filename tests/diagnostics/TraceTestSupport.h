#pragma once
// What the trace tests share: the program's temporary folders, a clock the tests move by
// hand, and looks at files and threads.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "ThreadCount.h"
#include "diagnostics/TraceLog.h"

namespace tracetest {

// The program's temporary folder, and the state folder XDG_STATE_HOME names (made by the
// program's environment before any test runs).
const std::filesystem::path& TestRoot();
std::filesystem::path StateFolder();
// A new empty folder of the temporary folder.
std::filesystem::path NewFolder(const std::string& stem);

std::u16string Wide(const std::filesystem::path& path);
// The file's bytes; empty when it does not exist.
std::string ReadBytes(const std::filesystem::path& path);
// The file's text after its byte order mark (which it must start with).
std::string ReadTrace(const std::filesystem::path& path);

// Threads of this process.
using ::ThreadCount;

// A clock whose milliseconds only move when a test says so.
class FakeClock {
 public:
  static TraceClock Clock();
  static void Reset(const SYSTEMTIME& localTime);
  static void Advance(int64_t ms);
};

}  // namespace tracetest
