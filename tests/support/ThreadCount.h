#pragma once
// The number of threads of this process, for tests that check a thread is made or joined.
#include <dirent.h>

#include <chrono>
#include <thread>

namespace threadcount_detail {
inline int CountTasks() {
  int count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.' ? 1 : 0;
    ::closedir(tasks);
  }
  return count;
}
}  // namespace threadcount_detail

// Counted once the number has held still for 20 ms (at most a second): a thread whose join
// has returned can stay listed for a moment while the kernel reaps it, and a sanitizer's
// helper thread starts with the first thread the process makes, so that one is started first.
inline int ThreadCount() {
  static const bool helperStarted = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)helperStarted;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(1);
  int last = threadcount_detail::CountTasks();
  int steady = 0;
  while (steady < 10 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const int now = threadcount_detail::CountTasks();
    steady = now == last ? steady + 1 : 0;
    last = now;
  }
  return last;
}

// The count once it is `expected`, or as it is after `bound`: for a check that a thread
// was made or joined. A joined thread can stay listed for as long as a loaded machine
// takes to give its last steps a processor, so a single steady look is not enough.
inline int ThreadCountOnceItIs(int expected, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int now = ThreadCount();
  while (now != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    now = ThreadCount();
  }
  return now;
}
