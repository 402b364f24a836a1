#pragma once
// Process and thread services of the platform: debugger output (standard error here),
// thread and process ids, the performance counter and tick count (both the monotonic
// clock), the local time, the process's open handle count, sleeping and the environment.
#include "platform/com/RuntimeApi.h"
#include "platform/com/Types.h"
#include "platform/win32/Handle.h"

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

// Writes the text, as it is, to standard error (there is no debugger to receive it).
TMV_RUNTIME_API void OutputDebugStringA(const char* outputString);

TMV_RUNTIME_API DWORD GetCurrentThreadId();
TMV_RUNTIME_API DWORD GetCurrentProcessId();
// The pseudo handle of the calling process, for GetProcessHandleCount.
TMV_RUNTIME_API HANDLE GetCurrentProcess();

// Counts of the monotonic clock in nanoseconds; the frequency is therefore 10^9.
TMV_RUNTIME_API BOOL QueryPerformanceCounter(LARGE_INTEGER* performanceCount);
TMV_RUNTIME_API BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
// Milliseconds of the monotonic clock; the 32-bit form wraps after 49.7 days.
TMV_RUNTIME_API DWORD GetTickCount();
TMV_RUNTIME_API ULONGLONG GetTickCount64();

// The local date and time to the millisecond.
TMV_RUNTIME_API void GetLocalTime(SYSTEMTIME* systemTime);

// The number of open file descriptors of the calling process (the entries of
// /proc/self/fd). Only the current process is offered; FALSE when they cannot be read.
TMV_RUNTIME_API BOOL GetProcessHandleCount(HANDLE process, DWORD* handleCount);

TMV_RUNTIME_API void Sleep(DWORD milliseconds);

// The variable's value in UTF-16: its length without the terminator when it fits the
// buffer, else the size needed with it; 0 with ERROR_ENVVAR_NOT_FOUND when not set.
TMV_RUNTIME_API DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);

// Threads a filter may split one frame's work across. TMV_THREADS (a positive count) in the
// environment wins for any host; otherwise what the host set with TmvSetSliceThreads before
// its first frame; otherwise 0, for the filter's default (the cores, capped).
TMV_RUNTIME_API DWORD TmvGetSliceThreads();
// 0 for the default, 1 for no thread beside the caller's.
TMV_RUNTIME_API void TmvSetSliceThreads(DWORD threads);
// The processors this process may run on (at least 1).
TMV_RUNTIME_API DWORD TmvGetProcessorCount();
