/*
 * Gives the trace tests a private temporary folder tree, a clock moved by hand, and readers for
 * the files they produce. The environment object makes the tree before the first test and removes
 * it after the last, so the folder functions are of use only in between. The fake clock's
 * functions share one millisecond counter and one fixed local time. Reset sets both, and Advance
 * moves the counter alone.
 */
#include "TraceTestSupport.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/com/TextConversion.h"

namespace tracetest {
namespace {

std::filesystem::path g_root;

// Points XDG_STATE_HOME at an empty folder of a new temporary folder before any test, so
// that nothing a test does reaches the user's own state folder; removes it afterwards.
class StateFolderEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so it needs a modifiable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "trace-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    g_root = pattern;
    std::filesystem::create_directory(g_root / "state");
    ASSERT_EQ(::setenv("XDG_STATE_HOME", (g_root / "state").c_str(), 1), 0);
  }
  void TearDown() override {
    // With an error code passed in, remove_all reports a failure there instead of throwing; a
    // folder left behind does not fail the run.
    std::error_code ignored;
    std::filesystem::remove_all(g_root, ignored);
  }
};
::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new StateFolderEnvironment);

// Read by both the counter and the tick count, so the two cannot drift apart.
std::atomic<int64_t> g_fakeMs{0};
std::mutex g_fakeTimeLock;
SYSTEMTIME g_fakeLocalTime{2026, 3, 2, 10, 10, 0, 0, 0};

BOOL FakeCounter(LARGE_INTEGER* count) {
  count->QuadPart = g_fakeMs.load();
  return TRUE;
}
BOOL FakeFrequency(LARGE_INTEGER* frequency) {
  // A thousand counts a second makes one count one millisecond.
  frequency->QuadPart = 1000;
  return TRUE;
}
ULONGLONG FakeTick() { return static_cast<ULONGLONG>(g_fakeMs.load()); }
void FakeLocalTime(SYSTEMTIME* time) {
  // The structure has several fields, so it is copied under the lock that Reset holds while
  // replacing it.
  std::lock_guard<std::mutex> guard(g_fakeTimeLock);
  *time = g_fakeLocalTime;
}

}  // namespace

const std::filesystem::path& TestRoot() { return g_root; }
std::filesystem::path StateFolder() { return g_root / "state"; }

std::filesystem::path NewFolder(const std::string& stem) {
  static std::atomic<int> next{0};
  // The running number keeps folders apart when a stem is used again, as in a loop over cases.
  std::filesystem::path folder = g_root / (stem + "-" + std::to_string(next.fetch_add(1)));
  std::filesystem::create_directories(folder);
  return folder;
}

std::u16string Wide(const std::filesystem::path& path) { return Utf8ToUtf16(path.string()); }

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  // For a missing or empty file nothing is inserted, and str() still returns an empty string.
  bytes << in.rdbuf();
  return bytes.str();
}

std::string ReadTrace(const std::filesystem::path& path) {
  const std::string bytes = ReadBytes(path);
  // A missing mark fails the test but does not stop it, so the length is checked again below:
  // substr(3) would throw on fewer than three bytes.
  EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF") << path;
  return bytes.size() >= 3 ? bytes.substr(3) : std::string();
}

TraceClock FakeClock::Clock() { return TraceClock{&FakeCounter, &FakeFrequency, &FakeTick, &FakeLocalTime}; }

void FakeClock::Reset(const SYSTEMTIME& localTime) {
  std::lock_guard<std::mutex> guard(g_fakeTimeLock);
  g_fakeLocalTime = localTime;
  // The counter goes back to a fixed start, so a log made before the reset could see time run
  // backwards. Reset the clock first, then make the log.
  g_fakeMs.store(1000000);
}

void FakeClock::Advance(int64_t ms) { g_fakeMs.fetch_add(ms); }

}  // namespace tracetest
