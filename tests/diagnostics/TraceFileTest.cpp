// The trace file: its byte order mark, its mode, what is at its path (directory, link,
// FIFO) and another writer holding its lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "TraceTestSupport.h"

namespace {

using tracetest::NewFolder;
using tracetest::ReadBytes;
using tracetest::ReadTrace;
using tracetest::Wide;

// No prefix bits are set, so the tests can compare the file's content with the bare texts they
// traced.
constexpr uint32_t kToFile = kTraceEnabled | kTraceToFile;

// Each call is a complete life of a log: create, trace, detach. Two calls on one path therefore
// act like two separate runs of a program appending to the same file.
void TraceOnce(const std::filesystem::path& path, const char* text) {
  CTraceLog log(kToFile, Wide(path).c_str(), PlatformTraceClock());
  log.TraceText(text);
  // The tests look at the file as soon as this function returns, so the text has to be written, or
  // given up, by the end of this call.
  log.DetachTraceWriter();
}

TEST(TraceFile, ANewFileStartsWithTheByteOrderMarkAndIsForItsOwnerOnly) {
  const auto path = NewFolder("new") / "trace.txt";
  TraceOnce(path, "first");
  TraceOnce(path, "\nsecond");
  // The mark appears once although two logs wrote to the file, and the line feed traced by the
  // second arrives as a carriage return and line feed.
  EXPECT_EQ(ReadBytes(path),
            "\xEF\xBB\xBF"
            "first\r\nsecond");
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // The mask removes the file type bits that st_mode also holds and leaves the permissions.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(TraceFile, AnExistingFileIsOnlyAppendedTo) {
  const auto path = NewFolder("existing") / "trace.txt";
  // The temporary stream is closed at the end of the statement, so the bytes are on file before
  // the trace opens it. The file starts without a byte order mark and must not be given one.
  std::ofstream(path, std::ios::binary) << "kept";
  TraceOnce(path, " added");
  EXPECT_EQ(ReadBytes(path), "kept added");
}

TEST(TraceFile, ADirectoryAtThePathGetsTheFileInsideIt) {
  const auto path = NewFolder("directory") / "TEVOTrace.txt";
  std::filesystem::create_directory(path);
  TraceOnce(path, "inside");
  EXPECT_EQ(ReadTrace(path / "TEVOTrace.txt"), "inside");
}

TEST(TraceFile, ASymbolicLinkIsNotFollowedAndNothingIsWritten) {
  const auto folder = NewFolder("link");
  std::ofstream(folder / "target", std::ios::binary) << "target";
  std::filesystem::create_symlink(folder / "target", folder / "trace.txt");
  TraceOnce(folder / "trace.txt", "never");
  EXPECT_EQ(ReadBytes(folder / "target"), "target");
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "trace.txt"));
  // Two entries, the target and the link, mean that the trace made no other file beside them.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 2);
}

TEST(TraceFile, AFifoAtThePathDoesNotBlock) {
  const auto path = NewFolder("fifo") / "trace.txt";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Run on its own thread so that the wait can time out. The path is captured by reference, which
  // holds because the future is destroyed before the path and waits for the task.
  auto done = std::async(std::launch::async, [&] { TraceOnce(path, "never"); });
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Blocked in the open: a reader lets it go, so that the test fails instead of hanging.
    ADD_FAILURE() << "the trace waited on the FIFO";
    // Opening a FIFO to read with O_NONBLOCK returns at once, and its presence releases a writer
    // waiting in open. It is closed only after the second wait.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    if (reader >= 0) ::close(reader);
  }
  EXPECT_TRUE(std::filesystem::is_fifo(path));
}

TEST(TraceFile, ALockedFileLosesThatBatchOnlyAndTheNextOneLands) {
  const auto path = NewFolder("locked") / "trace.txt";
  TraceOnce(path, "before;");
  // flock belongs to the open file description, so this separate open conflicts with the trace's
  // own even within one process. Closing it releases the lock before the last text is traced.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const auto start = std::chrono::steady_clock::now();
  TraceOnce(path, "lost;");
  const auto waited = std::chrono::steady_clock::now() - start;
  // Retried for its full second (counted in whole milliseconds of the tick count, so a
  // little under a second of the steady clock can pass).
  EXPECT_GE(waited, std::chrono::milliseconds(990));
  ::close(fd);
  TraceOnce(path, "after;");
  EXPECT_EQ(ReadTrace(path), "before;after;");
}

TEST(TraceFile, AMissingFolderOnTheWayDropsTheBatch) {
  const auto folder = NewFolder("missing");
  TraceOnce(folder / "no" / "such" / "trace.txt", "never");
  // Checking the first missing folder is enough: had any part of the path been created, this one
  // would exist.
  EXPECT_FALSE(std::filesystem::exists(folder / "no"));
}

TEST(TraceFile, TheDefaultPathIsInTheStateFolder) {
  const auto home = NewFolder("home");
  const std::string saved = ::getenv("XDG_STATE_HOME");
  const char* savedHome = ::getenv("HOME");
  // Copied, because the setenv and unsetenv calls below may invalidate the pointer returned by
  // getenv.
  const std::string oldHome = savedHome ? savedHome : "";
  struct Case {
    const char* state;  // null: unset
    const char* home;
    std::string expected;  // empty: no file output
  } cases[] = {
      {saved.c_str(), home.c_str(), saved + "/TEVOTrace.txt"},
      {nullptr, home.c_str(), home.string() + "/.local/state/TEVOTrace.txt"},
      {"relative/state", home.c_str(), home.string() + "/.local/state/TEVOTrace.txt"},
      {nullptr, nullptr, ""},
  };
  // A relative XDG_STATE_HOME is treated like an unset one and falls back to HOME. With both unset
  // the call returns false, and the buffer must still hold an empty, terminated string.
  for (const Case& c : cases) {
    c.state ? ::setenv("XDG_STATE_HOME", c.state, 1) : ::unsetenv("XDG_STATE_HOME");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    WCHAR path[kTracePathChars];
    EXPECT_EQ(DefaultTracePath(path, kTracePathChars), !c.expected.empty());
    EXPECT_EQ(std::u16string(path), Wide(c.expected)) << (c.state ? c.state : "(unset)");
  }
  ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
  oldHome.empty() ? ::unsetenv("HOME") : ::setenv("HOME", oldHome.c_str(), 1);
  struct stat status {};
  ASSERT_EQ(::stat((home / ".local" / "state").c_str(), &status), 0);
  // The test does not create this folder itself; it comes from the path lookup, open to its owner
  // only.
  EXPECT_EQ(status.st_mode & 0777, 0700u);
}

}  // namespace
