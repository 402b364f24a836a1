// Writers: many threads through one log while the flush thread runs, two modules sharing one
// writer, detaching, and a shared block whose spin lock stays taken.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TraceTestSupport.h"
#include "platform/win32/FileMapping.h"

namespace {

using tracetest::NewFolder;
using tracetest::ReadTrace;
using tracetest::ThreadCount;
using tracetest::Wide;

constexpr uint32_t kToFile = kTraceEnabled | kTraceToFile;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    if (end > start) lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

TEST(Writers, EightThreadsLoseNoLineAndKeepTheirOrder) {
  const auto path = NewFolder("threads") / "trace.txt";
  constexpr int kThreads = 8;
  constexpr int kLines = 2000;
  const int before = ThreadCount();
  CTraceLog log(kToFile | kTraceThreadId, Wide(path).c_str(), PlatformTraceClock());
  std::atomic<int> flushThreadSeen{0};
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) {
          log.TraceMessage("\nthread %d line %05d", t, i);
          if (i % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the timer write
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  flushThreadSeen = ThreadCount() - before;
  const std::string written = ReadTrace(path);  // the flush thread's batches, before detaching
  EXPECT_FALSE(written.empty());
  log.DetachTraceWriter();
  EXPECT_EQ(flushThreadSeen.load(), 1);
  EXPECT_EQ(ThreadCount(), before);

  std::vector<int> next(kThreads, 0);
  int count = 0;
  for (const std::string& line : Lines(ReadTrace(path))) {
    unsigned tid = 0;
    int t = -1, i = -1;
    char tail = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%08x: thread %d line %05d%c", &tid, &t, &i, &tail), 3) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(i, next[t]) << "thread " << t;  // in order, none twice, none missing
    next[t] = i + 1;
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(Writers, DetachWritesThePendingTextWithoutWaitingForTheTimer) {
  const auto path = NewFolder("detach") / "trace.txt";
  CTraceLog log(kToFile, Wide(path).c_str(), PlatformTraceClock());
  log.TraceText("pending");
  EXPECT_EQ(tracetest::ReadBytes(path), "");  // held for the timer, first due after 500 ms
  const auto start = std::chrono::steady_clock::now();
  log.DetachTraceWriter();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  EXPECT_EQ(ReadTrace(path), "pending");
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, log.MappingName()), nullptr);
}

// Keeps the flush timer from writing while it lives: a timer callback writes only when no
// other callback is counted as running, so counting one here turns every tick into a no-op.
class HeldFlushTimer {
 public:
  explicit HeldFlushTimer(CTraceWriter* writer) : m_pWriter(writer) { m_pWriter->m_lCallbacks.fetch_add(1); }
  ~HeldFlushTimer() { Release(); }
  void Release() {
    if (m_pWriter != nullptr) m_pWriter->m_lCallbacks.fetch_sub(1);
    m_pWriter = nullptr;
  }

 private:
  CTraceWriter* m_pWriter;
};

TEST(Writers, PendingTextPastItsCapIsWrittenByTheAppendingThread) {
  const auto path = NewFolder("cap") / "trace.txt";
  CTraceLog log(kToFile, Wide(path).c_str(), PlatformTraceClock());
  CTraceWriter* writer = log.AttachTraceWriter();
  ASSERT_NE(writer, nullptr);
  // Held before the first line makes the timer, so however slow the run, only the appending
  // thread can put text in the file.
  HeldFlushTimer held(writer);
  constexpr size_t kLineBytes = 2000;  // in the file, with its CR LF
  const std::string line = "\n" + std::string(kLineBytes - 2, 'x');
  const size_t lines = kTracePendingLimit / kLineBytes + 10;
  for (size_t i = 0; i < lines; ++i) log.TraceText(line.c_str());
  ASSERT_NE(writer->m_hTimer.load(), nullptr);  // the cap is for text left to a flush thread
  // The line that would have taken the pending text past the cap wrote it out first: every
  // line that fitted, after the byte order mark. The lines after it are still pending.
  const size_t fitted = kTracePendingLimit / kLineBytes * kLineBytes;
  EXPECT_EQ(tracetest::ReadBytes(path).size(), 3 + fitted);
  held.Release();
  log.DetachTraceWriter();
  EXPECT_EQ(ReadTrace(path).size(), lines * kLineBytes);
}

// What a test keeps busy past the time-out while the first log detaches: the shared block's
// spin lock, or the writer's own lock held by another thread.
enum class Busy { SpinLock, WriterLock };

class BusyLock : public ::testing::TestWithParam<Busy> {};

TEST_P(BusyLock, LeavesTheWriterAliveAndUsable) {
  const auto path = NewFolder("busy") / "trace.txt";
  CTraceLog first(kToFile, Wide(path).c_str(), PlatformTraceClock());
  first.TraceText("one;");
  CTraceWriter* writer = first.Writer();
  ASSERT_NE(writer, nullptr);

  HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, first.MappingName());
  ASSERT_NE(mapping, nullptr);
  auto* block = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kTraceBlockBytes));
  ASSERT_NE(block, nullptr);
  std::atomic_ref<uint64_t> address(*reinterpret_cast<uint64_t*>(block + kTraceBlockWriterOffset));
  std::atomic_ref<int32_t> spin(*reinterpret_cast<int32_t*>(block + kTraceBlockSpinOffset));
  EXPECT_EQ(address.load(), reinterpret_cast<uintptr_t>(writer));  // the whole address, in 64 bits

  std::atomic<bool> held{false}, release{false};
  std::thread holder;
  if (GetParam() == Busy::SpinLock) {
    spin.fetch_add(1);
  } else {
    holder = std::thread([&] {
      std::lock_guard<std::recursive_mutex> lock(writer->m_csLock);
      held = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    while (!held) std::this_thread::yield();
  }

  ::testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  first.DetachTraceWriter();
  const auto waited = std::chrono::steady_clock::now() - start;
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The limit is counted in whole milliseconds of the tick count, so the real wait may be
  // up to one tick shorter.
  EXPECT_GE(waited, std::chrono::milliseconds(999));
  EXPECT_NE(err.find("left in memory"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(address.load(), reinterpret_cast<uintptr_t>(writer));
  EXPECT_EQ(first.Writer(), nullptr);
  if (GetParam() == Busy::SpinLock) {
    spin.fetch_sub(1);
  } else {
    release = true;
    holder.join();
  }

  CTraceLog second(kToFile, Wide(path).c_str(), PlatformTraceClock());
  second.TraceText("two;");
  EXPECT_EQ(second.Writer(), writer);  // the same one, still alive
  UnmapViewOfFile(block);
  CloseHandle(mapping);
  second.DetachTraceWriter();
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, second.MappingName()), nullptr);
  EXPECT_EQ(ReadTrace(path), "one;two;");
}

INSTANTIATE_TEST_SUITE_P(Writers, BusyLock, ::testing::Values(Busy::SpinLock, Busy::WriterLock),
                         [](const auto& info) { return info.param == Busy::SpinLock ? "SpinLock" : "WriterLock"; });

// Two copies of one module, loaded under two file names, tracing to the default path.
class TwoModules : public ::testing::Test {
 protected:
  struct Module {
    void* handle = nullptr;
    void (*trace)(const char*) = nullptr;
    void (*detach)() = nullptr;
    void* (*writer)() = nullptr;
  };
  void SetUp() override {
    m_Saved = ::getenv("XDG_STATE_HOME");
    m_State = NewFolder("two-modules");
    ::setenv("XDG_STATE_HOME", m_State.c_str(), 1);
    m_iThreadsBefore = ThreadCount();
    m_szBlocksBefore = NamedMappingCount();
    Load(TRACE_PROBE_MODULE, &m_A);
    Load(TRACE_PROBE_COPY, &m_B);
  }
  void TearDown() override {
    for (Module* m : {&m_A, &m_B}) {
      if (m->handle) ::dlclose(m->handle);
    }
    ::setenv("XDG_STATE_HOME", m_Saved.c_str(), 1);
  }
  void Load(const char* file, Module* m) {
    m->handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m->handle, nullptr) << ::dlerror();
    m->trace = reinterpret_cast<void (*)(const char*)>(::dlsym(m->handle, "ProbeTrace"));
    m->detach = reinterpret_cast<void (*)()>(::dlsym(m->handle, "ProbeDetach"));
    m->writer = reinterpret_cast<void* (*)()>(::dlsym(m->handle, "ProbeWriter"));
    ASSERT_TRUE(m->trace && m->detach && m->writer);
  }
  std::string m_Saved;
  std::filesystem::path m_State;
  int m_iThreadsBefore = 0;
  size_t m_szBlocksBefore = 0;
  Module m_A, m_B;
};

TEST_F(TwoModules, ShareOneWriterOneFlushThreadAndOneFile) {
  ASSERT_NE(m_A.handle, m_B.handle);  // two copies, not one module loaded twice
  m_A.trace("\nA first");
  m_B.trace("\nB first");
  ASSERT_NE(m_A.writer(), nullptr);
  EXPECT_EQ(m_A.writer(), m_B.writer());
  EXPECT_EQ(ThreadCount(), m_iThreadsBefore + 1);
  EXPECT_EQ(NamedMappingCount(), m_szBlocksBefore + 1);

  // B keeps writing while A detaches.
  std::atomic<bool> started{false};
  std::thread b([&] {
    for (int i = 0; i < 500; ++i) {
      char line[32];
      std::snprintf(line, sizeof line, "\nB %03d", i);
      m_B.trace(line);
      started = true;
    }
  });
  while (!started) std::this_thread::yield();
  m_A.detach();
  b.join();
  EXPECT_EQ(m_A.writer(), nullptr);
  EXPECT_NE(m_B.writer(), nullptr);
  m_B.detach();
  EXPECT_EQ(NamedMappingCount(), m_szBlocksBefore);
  EXPECT_EQ(ThreadCount(), m_iThreadsBefore);

  std::map<std::string, int> seen;
  for (const std::string& line : Lines(ReadTrace(m_State / "TEVOTrace.txt"))) {
    seen[line.substr(line.find(": ") + 2)]++;  // after the thread id
  }
  EXPECT_EQ(seen["A first"], 1);
  EXPECT_EQ(seen["B first"], 1);
  for (int i = 0; i < 500; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "B %03d", i);
    EXPECT_EQ(seen[line], 1) << line;
  }
  EXPECT_EQ(seen.size(), 502u);
}

TEST_F(TwoModules, UnloadingAModuleStopsItsFlushThreadAndWritesItsText) {
  m_A.trace("\nA only");
  EXPECT_EQ(ThreadCount(), m_iThreadsBefore + 1);
  ::dlclose(m_A.handle);  // no DllCanUnloadNow first: the unload itself detaches
  m_A.handle = nullptr;
  EXPECT_EQ(ThreadCount(), m_iThreadsBefore);
  EXPECT_EQ(NamedMappingCount(), m_szBlocksBefore);
  const std::vector<std::string> lines = Lines(ReadTrace(m_State / "TEVOTrace.txt"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(": A only"), std::string::npos) << lines[0];
}

}  // namespace
