/*
 * Provides process, clock, sleep and environment services in the platform's form on top of Linux
 * and POSIX calls. Durations come from the monotonic clock, which changes to the date do not move,
 * while the local time comes from the real-time clock. The functions keep no state between calls
 * except the slice thread count, an atomic that a host sets and that TMV_THREADS overrides on
 * reading.
 */
#include "platform/win32/SystemServices.h"

#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/com/TextConversion.h"
#include "platform/win32/Event.h"

namespace {

// Distinct from INVALID_HANDLE_VALUE (-1), as on the platform it stands in for.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

timespec Monotonic() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

}  // namespace

void OutputDebugStringA(const char* outputString) {
  if (outputString == nullptr) return;
  const size_t length = std::strlen(outputString);
  size_t done = 0;
  // write() may take only part of the text, so the loop goes on from what was written. A call
  // interrupted by a signal is repeated; any other failure drops the rest.
  while (done < length) {
    const ssize_t written = ::write(STDERR_FILENO, outputString + done, length - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}

DWORD GetCurrentThreadId() { return static_cast<DWORD>(::syscall(SYS_gettid)); }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
HANDLE GetCurrentProcess() { return kCurrentProcess; }

BOOL QueryPerformanceCounter(LARGE_INTEGER* performanceCount) {
  if (performanceCount == nullptr) return FALSE;
  const timespec now = Monotonic();
  // Widened to 64 bits before multiplying: 2 s and 5 ns give 2000000005.
  performanceCount->QuadPart = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (frequency == nullptr) return FALSE;
  frequency->QuadPart = 1000000000;
  return TRUE;
}

ULONGLONG GetTickCount64() {
  const timespec now = Monotonic();
  return static_cast<ULONGLONG>(now.tv_sec) * 1000 + static_cast<ULONGLONG>(now.tv_nsec / 1000000);
}
// Keeps the low 32 bits, so elapsed time must be taken by unsigned subtraction to stay right
// across the wrap.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

void GetLocalTime(SYSTEMTIME* systemTime) {
  if (systemTime == nullptr) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  // If the conversion fails, the result is midnight on Thursday, 1 January 1970.
  if (localtime_r(&now.tv_sec, &local) == nullptr) {
    *systemTime = SYSTEMTIME{1970, 1, 4, 1, 0, 0, 0, 0};
    return;
  }
  // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  systemTime->wYear = static_cast<WORD>(local.tm_year + 1900);
  systemTime->wMonth = static_cast<WORD>(local.tm_mon + 1);
  systemTime->wDayOfWeek = static_cast<WORD>(local.tm_wday);
  systemTime->wDay = static_cast<WORD>(local.tm_mday);
  systemTime->wHour = static_cast<WORD>(local.tm_hour);
  systemTime->wMinute = static_cast<WORD>(local.tm_min);
  systemTime->wSecond = static_cast<WORD>(local.tm_sec > 59 ? 59 : local.tm_sec);  // a leap second
  systemTime->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

BOOL GetProcessHandleCount(HANDLE process, DWORD* handleCount) {
  if (handleCount == nullptr || process != kCurrentProcess) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DIR* directory = ::opendir("/proc/self/fd");
  if (directory == nullptr) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD count = 0;
  while (const dirent* entry = ::readdir(directory)) {
    // Skips "." and ".."; the other entries are named by descriptor number.
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(directory);
  // The directory's own descriptor was open while counting.
  *handleCount = count > 0 ? count - 1 : 0;
  return TRUE;
}

void Sleep(DWORD milliseconds) {
  // 1500 ms becomes 1 s and 500000000 ns, which keeps the nanoseconds below the one second that
  // nanosleep() requires.
  timespec wait{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
  // nanosleep() writes the time left into wait, so a sleep interrupted by a signal resumes with
  // the remainder instead of starting again.
  while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  try {
    const std::string key = Utf8FromWide(name);
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) {
      SetLastError(ERROR_ENVVAR_NOT_FOUND);
      return 0;
    }
    const std::u16string wide = Utf8ToUtf16(value);
    // size counts UTF-16 units with the terminator. For "abc", a size of 3 returns 4 and writes
    // nothing, while a size of 4 copies the text and returns 3.
    if (buffer == nullptr || wide.size() + 1 > size) return static_cast<DWORD>(wide.size() + 1);
    wide.copy(buffer, wide.size());
    buffer[wide.size()] = 0;
    return static_cast<DWORD>(wide.size());
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

namespace {
// Relaxed order is enough because the number stands alone and publishes no other data.
std::atomic<DWORD> g_dwSliceThreads{0};
}

DWORD TmvGetSliceThreads() {
  if (const char* text = std::getenv("TMV_THREADS")) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(text, &end, 10);
    // The whole text must be a number from 1 to 1024. "8x", "0" and "2000" are ignored, and the
    // host's value is used.
    if (end != text && *end == 0 && n > 0 && n <= 1024) return static_cast<DWORD>(n);
  }
  return g_dwSliceThreads.load(std::memory_order_relaxed);
}

void TmvSetSliceThreads(DWORD threads) { g_dwSliceThreads.store(threads, std::memory_order_relaxed); }

DWORD TmvGetProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask comes first because it leaves out processors this process may not use. The
  // online count is only the fallback, for instance when the mask is too small for the machine.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<DWORD>(n);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<DWORD>(online) : 1;
}
