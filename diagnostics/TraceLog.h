#pragma once
// The trace log: prefixes trace text, sends it to the debugger output and appends it, in
// batches, to a trace file that every module of the process tracing to that file shares
// through one writer. The module's own log uses the fixed options word (see Trace.h);
// tests make their own logs, switched on and writing where they choose.
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "diagnostics/Trace.h"
#include "platform/com/Types.h"
#include "platform/win32/SystemServices.h"
#include "platform/win32/TimerQueue.h"

inline constexpr size_t kTraceTextLimit = 2047;         // bytes of a message, and of a line
inline constexpr size_t kTracePrefixLimit = 49;         // a prefix area of 50 bytes with its terminator
inline constexpr size_t kTracePendingLimit = 1u << 20;  // pending text kept for the flush thread
inline constexpr size_t kTracePathChars = 260;          // path buffer, terminator included
inline constexpr uint32_t kTraceFlushPeriodMs = 500;
inline constexpr int32_t kTraceFlushMinimumGapMs = 50;
inline constexpr uint32_t kTraceWaitLimitMs = 1000;

// The shared block of a process and path: the writer's address in bytes 0-7 and the spin
// lock's counter in bytes 8-11, both used only through atomics.
inline constexpr size_t kTraceBlockBytes = 16;
inline constexpr size_t kTraceBlockWriterOffset = 0;
inline constexpr size_t kTraceBlockSpinOffset = 8;

// Where the time comes from. Only functions that outlive every module (the runtime's, or a
// test program's), never a module's own: a writer outlives the module that made it.
struct TraceClock {
  BOOL (*queryCounter)(LARGE_INTEGER*);
  BOOL (*queryFrequency)(LARGE_INTEGER*);
  ULONGLONG (*tickCount)();
  void (*localTime)(SYSTEMTIME*);
};
// The platform's performance counter, tick count and local time.
TraceClock PlatformTraceClock();

// Milliseconds since the start: from the performance counter while it works, else from
// the tick count; at most INT32_MAX.
class Stopwatch {
 public:
  explicit Stopwatch(const TraceClock& clock);
  void Restart();
  int32_t ElapsedMs() const;

 private:
  TraceClock m_oClock;
  int64_t m_llFrequency = 0;    // queried once
  int64_t m_llStartCount = -1;  // -1 when the counter failed
  ULONGLONG m_ullStartTick = 0;
};

// One per process and trace file, made by the first module that traces to the file and
// freed by the last one that detaches from it. Its layout is the same in every module
// built from these sources.
struct CTraceWriter {
  explicit CTraceWriter(const WCHAR* path);

  std::recursive_mutex m_csLock;          // guards the pending text and the timer's owner
  std::string m_Pending;                  // appended since the last file write, line ends CR LF
  Stopwatch m_oStopwatch;                 // since the last file write; used under m_csFileLock
  std::atomic<int32_t> m_lReferences{0};  // modules attached
  std::atomic<HANDLE> m_hTimerQueue{nullptr};
  std::atomic<HANDLE> m_hTimer{nullptr};
  std::atomic<const void*> m_pTimerOwner{nullptr};  // only that log deletes the timer
  std::atomic<int32_t> m_lCallbacks{0};             // flush-timer callbacks running
  // One file write at a time, in the order the text was taken from m_Pending; taken before
  // m_csLock. Guards the path and its fallback too.
  std::mutex m_csFileLock;
  BOOL m_bPathFallbackAllowed = TRUE;
  WCHAR m_szPath[kTracePathChars] = {};
};

class CTraceLog {
 public:
  // path: the trace file (null or empty: no file output). The clock serves the line prefix.
  CTraceLog(uint32_t options, const WCHAR* path, const TraceClock& clock);
  ~CTraceLog();
  CTraceLog(const CTraceLog&) = delete;
  CTraceLog& operator=(const CTraceLog&) = delete;

  void TraceMessage(const char* format, ...);  // "%S" takes UTF-16, as TraceMessage of Trace.h
  void TraceMessageV(const char* format, va_list args);
  void TraceText(const char* text);
  // The line for a text: a text beginning with a line feed gets the prefix. Returns its
  // length; line gets at most min(size - 1, kTraceTextLimit) bytes and a terminator.
  size_t FormatTracePrefix(const char* text, char* line, size_t size);

  CTraceWriter* AttachTraceWriter();
  void AppendTrace(CTraceWriter* writer, const char* line);
  static void FlushTrace(CTraceWriter* writer, bool timed);
  static void WriteTraceFile(CTraceWriter* writer, const char* bytes, size_t count);
  void DetachTraceWriter();
  // At unload: detaches, and no writer is attached any more.
  void Close();

  // What the log holds, for tests.
  CTraceWriter* Writer() const { return m_pWriter.load(std::memory_order_acquire); }
  const WCHAR* MappingName() const { return m_szMappingName; }
  const WCHAR* Path() const { return m_szPath; }

 private:
  enum class ReleaseResult { Kept, Freed, LockTimedOut };
  ReleaseResult ReleaseTraceWriter(CTraceWriter* writer, bool mayFree);
  static void OnFlushTimer(void* parameter, BOOLEAN timerOrWaitFired);

  const uint32_t m_dwOptions;
  WCHAR m_szPath[kTracePathChars] = {};
  WCHAR m_szMappingName[kTracePathChars + 32] = {};
  const TraceClock m_oClock;

  // Appends hold it shared, detaching exclusively: a writer is never released under a
  // thread of this log that is still writing through it.
  std::shared_mutex m_csUseLock;
  std::mutex m_csLock;  // serialises attaching
  HANDLE m_hMapping = nullptr;
  std::atomic<CTraceWriter*> m_pWriter{nullptr};
  std::atomic<bool> m_bClosing{false};

  // Line-prefix state.
  std::mutex m_csPrefixLock;
  bool m_bFirstLine = true;
  SYSTEMTIME m_oBaseTime{};
  int64_t m_llPreviousStamp = -1;
  Stopwatch m_oStopwatch;
};

// The module's own log once its first trace line has made it; null before (and always
// while tracing is off).
CTraceLog* ExistingModuleTraceLog();

// Formats like snprintf into out (size > 0), with "%S" for UTF-16 text; the result is cut at
// the last UTF-8 character boundary at or before min(size - 1, kTraceTextLimit) bytes.
// Returns its length.
size_t FormatTraceText(char* out, size_t size, const char* format, va_list args);
// The length of text[0, length) cut to at most limit bytes at a UTF-8 character boundary.
size_t Utf8CutLength(const char* text, size_t length, size_t limit);
// $XDG_STATE_HOME/TEVOTrace.txt; an unset or relative XDG_STATE_HOME means ~/.local/state,
// made (0700) when missing. False, with path empty, when there is no home folder.
bool DefaultTracePath(WCHAR* path, size_t chars);
