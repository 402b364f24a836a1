/*
 * Traces lines to a file through one writer that the logs of a process share per path. A line gets
 * its prefix, goes to the debugger if asked, and joins the writer's pending text; a timer
 * callback, a full buffer or a detach then swaps that text out and writes it as one batch. Logs
 * find the writer through a named memory block that holds its address and a spin lock. Locks nest
 * in one order, and reversing it can deadlock: use lock, log lock, block spin lock, file lock,
 * text lock.
 */
#include "diagnostics/TraceLog.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/com/TextConversion.h"
#include "platform/win32/File.h"
#include "platform/win32/FileMapping.h"

namespace {

// The UTF-8 byte order mark. WriteTraceFile puts it at the start of an empty file, without the
// literal's terminator.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr int64_t kMsPerDay = 86400000;

// Copies a terminated wide string into a buffer of chars, terminator included; false (and
// empty) when it does not fit.
bool CopyWide(WCHAR* out, size_t chars, const WCHAR* text) {
  out[0] = 0;
  if (text == nullptr) return true;
  size_t length = 0;
  while (text[length] != 0) ++length;
  // The terminator needs a place too: a text of 9 characters fits a buffer of 10, one of 10 does
  // not. A null text counts as an empty one and succeeds.
  if (length + 1 > chars) return false;
  std::copy(text, text + length + 1, out);
  return true;
}

size_t WideLength(const WCHAR* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

// The writer's address and the spin lock in the shared block.
std::atomic_ref<uint64_t> BlockWriter(void* view) {
  // The block holds plain integers that several logs touch at once, so each access goes through an
  // atomic reference. The stored value is a raw pointer and means something only inside the
  // process that made it.
  return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(static_cast<unsigned char*>(view) +
                                                                kTraceBlockWriterOffset));
}
std::atomic_ref<int32_t> BlockSpin(void* view) {
  return std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(static_cast<unsigned char*>(view) +
                                                              kTraceBlockSpinOffset));
}

// The spin lock of the block; with a time limit, false once it has passed.
bool TakeSpinLock(void* view, bool limited) {
  auto spin = BlockSpin(view);
  const ULONGLONG start = GetTickCount64();
  // Whoever raises the count from 0 to 1 owns the lock. A later comer raises it to 2, sees that,
  // takes its own 1 back and sleeps before the next try; each failed try must be undone, or the
  // count would not return to 0 after the release.
  while (spin.fetch_add(1) + 1 > 1) {
    spin.fetch_sub(1);
    if (limited && GetTickCount64() - start >= kTraceWaitLimitMs) return false;
    Sleep(10);
  }
  return true;
}
void ReleaseSpinLock(void* view) { BlockSpin(view).fetch_sub(1); }

// Appends the line with every line end made CR LF.
void AppendNormalised(std::string& out, const char* line) {
  // A lone CR, a lone LF and a CR LF pair each come out as one CR LF: "a\r\nb\n" becomes
  // "a\r\nb\r\n".
  for (const char* p = line; *p != 0; ++p) {
    if (*p == '\r') {
      out += "\r\n";
      if (p[1] == '\n') ++p;
    } else if (*p == '\n') {
      out += "\r\n";
    } else {
      out += *p;
    }
  }
}

// Must count exactly what AppendNormalised writes, because AppendTrace reserves by this number and
// then relies on the append not allocating. "a\r\nb\n" gives 1 + 2 + 1 + 2 = 6.
size_t NormalisedLength(const char* line) {
  size_t length = 0;
  for (const char* p = line; *p != 0; ++p) {
    if (*p == '\r' && p[1] == '\n') ++p;
    length += (*p == '\r' || *p == '\n') ? 2 : 1;
  }
  return length;
}

// "dir/name" -> "dir/name/name": the path's own file name inside a folder of that name.
bool PathInsideItself(WCHAR* path) {
  const size_t length = WideLength(path);
  size_t start = length;
  while (start > 0 && path[start - 1] != u'/' && path[start - 1] != u'\\') --start;
  const size_t nameLength = length - start;
  // A path that ends in a separator has no name to repeat. For "/a/b" the result "/a/b/b" needs 4
  // + 1 + 1 + 1 = 7 places, terminator included; when it does not fit, the path is left unchanged.
  if (nameLength == 0 || length + 1 + nameLength + 1 > kTracePathChars) return false;
  path[length] = u'/';
  std::copy(path + start, path + length, path + length + 1);
  path[length + 1 + nameLength] = 0;
  return true;
}

}  // namespace

TraceClock PlatformTraceClock() {
  return TraceClock{&QueryPerformanceCounter, &QueryPerformanceFrequency, &GetTickCount64, &GetLocalTime};
}

Stopwatch::Stopwatch(const TraceClock& clock) : m_oClock(clock) {
  LARGE_INTEGER frequency{};
  if (m_oClock.queryFrequency(&frequency) && frequency.QuadPart > 0) m_llFrequency = frequency.QuadPart;
  Restart();
}

void Stopwatch::Restart() {
  LARGE_INTEGER count{};
  // A start count of -1 marks the counter as unusable. The tick count is taken in either case, so
  // ElapsedMs can fall back on it even when the counter fails only later.
  m_llStartCount = (m_llFrequency > 0 && m_oClock.queryCounter(&count)) ? count.QuadPart : -1;
  m_ullStartTick = m_oClock.tickCount();
}

int32_t Stopwatch::ElapsedMs() const {
  int64_t elapsed;
  LARGE_INTEGER now{};
  if (m_llStartCount >= 0 && m_oClock.queryCounter(&now)) {
    const int64_t counts = now.QuadPart - m_llStartCount;
    // Whole seconds and the rest apart, so that a long time does not overflow the product.
    elapsed = counts / m_llFrequency * 1000 + counts % m_llFrequency * 1000 / m_llFrequency;
  } else {
    elapsed = static_cast<int64_t>(m_oClock.tickCount() - m_ullStartTick);
  }
  // The result stays within 0 and INT32_MAX, about 24.8 days, however long the stopwatch runs. As
  // an example of the sum above, 25,000,000 counts at 10,000,000 per second give 2 * 1000 + 500 =
  // 2500 ms.
  if (elapsed < 0) return 0;
  return elapsed > INT32_MAX ? INT32_MAX : static_cast<int32_t>(elapsed);
}

// This stopwatch spaces the timed flushes. It runs on the platform's clock whatever clock the log
// was given, since the writer may outlive the log that made it.
CTraceWriter::CTraceWriter(const WCHAR* path) : m_oStopwatch(PlatformTraceClock()) {
  CopyWide(m_szPath, kTracePathChars, path);
}

CTraceLog::CTraceLog(uint32_t options, const WCHAR* path, const TraceClock& clock)
    : m_dwOptions(options), m_oClock(clock), m_oStopwatch(clock) {
  if (!CopyWide(m_szPath, kTracePathChars, path)) m_szPath[0] = 0;  // too long a path: no file
  // "%08X.%d.%S" of the process id, 322 and the path, backslashes made slashes. The process
  // id keeps every process apart; the path makes one writer per file.
  char head[32];
  // Process id 4660 with the path "/tmp/t.txt" gives "00001234.322./tmp/t.txt". The id matters for
  // more than tidiness: the block holds a pointer, which another process could not use.
  std::snprintf(head, sizeof head, "%08X.%d.", static_cast<unsigned>(GetCurrentProcessId()), 322);
  size_t at = 0;
  for (const char* p = head; *p != 0; ++p) m_szMappingName[at++] = static_cast<WCHAR>(*p);
  // Win32 object names reserve the backslash for a namespace prefix, so the path may not bring one
  // in.
  for (const WCHAR* p = m_szPath; *p != 0; ++p) m_szMappingName[at++] = *p == u'\\' ? u'/' : *p;
  m_szMappingName[at] = 0;
}

CTraceLog::~CTraceLog() { Close(); }

void CTraceLog::TraceMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  TraceMessageV(format, args);
  va_end(args);
}

void CTraceLog::TraceMessageV(const char* format, va_list args) {
  if ((m_dwOptions & kTraceEnabled) == 0 || format == nullptr) return;
  // One place more than the limit, for the terminator; FormatTraceText cuts longer text at a
  // character boundary.
  char text[kTraceTextLimit + 1];
  FormatTraceText(text, sizeof text, format, args);
  TraceText(text);
}

void CTraceLog::TraceText(const char* text) {
  if (text == nullptr) return;
  char line[kTraceTextLimit + 1];
  FormatTracePrefix(text, line, sizeof line);
  if (m_dwOptions & kTraceToDebugger) OutputDebugStringA(line);
  if ((m_dwOptions & kTraceToFile) && m_szPath[0] != 0) {
    // Held shared until the append is done. DetachTraceWriter takes the same lock exclusively, so
    // the writer cannot be released while a line of this log is using it.
    std::shared_lock<std::shared_mutex> use(m_csUseLock);
    if (CTraceWriter* writer = AttachTraceWriter()) AppendTrace(writer, line);
  } else if (m_dwOptions & kTraceToDebugger) {
    Sleep(0);
  }
}

// Only text that starts with a newline opens a new line and gets a prefix; other text continues
// the line before it. The leading newlines, 24 at most, go ahead of the prefix, so "\n\nabc" gives
// two line ends, the prefix, then "abc". Returns the length without the terminator.
size_t CTraceLog::FormatTracePrefix(const char* text, char* line, size_t size) {
  if (size == 0) return 0;
  const size_t limit = std::min(size - 1, kTraceTextLimit);
  char prefix[128];
  size_t used = 0;
  auto add = [&](const char* format, auto... values) {
    const int written = std::snprintf(prefix + used, sizeof prefix - used, format, values...);
    // snprintf returns the length it wanted, not what it wrote, so the sum is capped to keep the
    // next write inside the buffer.
    if (written > 0) used = std::min(used + static_cast<size_t>(written), sizeof prefix - 1);
  };
  const char* rest = text;
  if (*rest == '\n') {
    for (int count = 0; count < 24 && *rest == '\n'; ++count, ++rest) add("\r\n");
    if (m_dwOptions & kTraceTimeOfDay) {
      // Guards the base time, the first-line flag, the stopwatch and the previous stamp, which all
      // threads of the log share.
      std::lock_guard<std::mutex> guard(m_csPrefixLock);
      int64_t hours, minutes, seconds, ms;
      // The wall clock is read once. Later stamps are that base plus the stopwatch, so a change of
      // the system time does not make them jump.
      if (m_bFirstLine) {
        m_oClock.localTime(&m_oBaseTime);
        m_oStopwatch.Restart();
        m_bFirstLine = false;
        hours = m_oBaseTime.wHour;
        minutes = m_oBaseTime.wMinute;
        seconds = m_oBaseTime.wSecond;
        ms = m_oBaseTime.wMilliseconds;
      } else {
        // The carry runs from milliseconds up to hours. A base of 23:59:59.500 with 700 ms elapsed
        // gives 1200 ms, so 200 ms and 60 s, then 0 s and 60 min, then 0 min and hour 24, which
        // wraps to 00:00:00.200.
        ms = m_oBaseTime.wMilliseconds + static_cast<int64_t>(m_oStopwatch.ElapsedMs());
        seconds = m_oBaseTime.wSecond + ms / 1000;
        ms %= 1000;
        minutes = m_oBaseTime.wMinute + seconds / 60;
        seconds %= 60;
        hours = m_oBaseTime.wHour + minutes / 60;
        minutes %= 60;
        if (hours > 23) hours -= 24;
      }
      const int64_t stamp = ((hours * 60 + minutes) * 60 + seconds) * 1000 + ms;
      // After a stamp of 5000, a line at 5100 follows directly and one at 5101 gets the blank
      // line. When the hours wrap at midnight the stamp drops, and no gap is marked.
      if (m_llPreviousStamp >= 0 && stamp > m_llPreviousStamp + 100) add("\n");  // a blank line marks the gap
      if (stamp <= kMsPerDay) {
        add("%02d:%02d:%02d.%03d: ", static_cast<int>(hours), static_cast<int>(minutes), static_cast<int>(seconds),
            static_cast<int>(ms));
      } else {
        // Hour 29 is a stamp of 104,400,000 ms; less one day that leaves 18,000,000 ms, printed as
        // "+1d 05:00:00.000".
        const int64_t inDay = stamp % kMsPerDay;
        add("+%dd %02d:%02d:%02d.%03d: ", static_cast<int>(stamp / kMsPerDay), static_cast<int>(inDay / 3600000),
            static_cast<int>(inDay / 60000 % 60), static_cast<int>(inDay / 1000 % 60), static_cast<int>(inDay % 1000));
      }
      m_llPreviousStamp = stamp;
    }
    if (m_dwOptions & kTraceHandleCount) {
      DWORD count = 0;
      add("%4d ", GetProcessHandleCount(GetCurrentProcess(), &count) ? static_cast<int>(count) : -1);
    }
    if (m_dwOptions & kTraceThreadId) add("%08x: ", static_cast<unsigned>(GetCurrentThreadId()));
  }
  used = std::min(Utf8CutLength(prefix, used, kTracePrefixLimit), limit);
  // The whole line is cut with the byte after the limit in view.
  char joined[kTracePrefixLimit + kTraceTextLimit + 8];
  std::memcpy(joined, prefix, used);
  // The prefix was cut to the limit above, so the subtraction cannot wrap. The few bytes taken
  // beyond the limit let Utf8CutLength see whether it would split a character: with a limit of 10
  // and a three-byte character at offset 9, the line ends at 9.
  const size_t take = std::min(std::strlen(rest), limit + 4 - used);
  std::memcpy(joined + used, rest, take);
  const size_t total = Utf8CutLength(joined, used + take, limit);
  std::memcpy(line, joined, total);
  line[total] = 0;
  return total;
}

// Returns this log's writer, attaching on first use, or null when the log is closing or a step
// fails. The first test needs no lock once attached; both tests are repeated under the lock
// because another thread may have attached or closed meanwhile.
CTraceWriter* CTraceLog::AttachTraceWriter() {
  if (CTraceWriter* writer = m_pWriter.load(std::memory_order_acquire)) return writer;
  if (m_bClosing.load()) return nullptr;
  std::lock_guard<std::mutex> guard(m_csLock);
  if (CTraceWriter* writer = m_pWriter.load(std::memory_order_acquire)) return writer;
  if (m_bClosing.load()) return nullptr;
  if (m_hMapping == nullptr) {
    m_hMapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kTraceBlockBytes, m_szMappingName);
    if (m_hMapping == nullptr) return nullptr;
  }
  void* view = MapViewOfFile(m_hMapping, FILE_MAP_ALL_ACCESS, 0, 0, kTraceBlockBytes);
  CTraceWriter* writer = nullptr;
  if (view != nullptr) {
    // A new block is zero-filled, which reads as a free lock and no writer. Looking up the
    // address, making the writer and counting the reference happen under this one lock, so no
    // other log can free the writer between the lookup and the count.
    TakeSpinLock(view, false);
    auto address = BlockWriter(view);
    writer = reinterpret_cast<CTraceWriter*>(static_cast<uintptr_t>(address.load()));
    if (writer == nullptr) {
      writer = new (std::nothrow) CTraceWriter(m_szPath);
      if (writer != nullptr) address.store(reinterpret_cast<uintptr_t>(writer));
    }
    if (writer != nullptr) writer->m_lReferences.fetch_add(1);
    ReleaseSpinLock(view);
    UnmapViewOfFile(view);
  }
  // Closing the mapping puts the log back in its unattached state, and the next trace line tries
  // again. On success the handle stays open, which keeps the named block alive for others to find.
  if (writer == nullptr) {
    CloseHandle(m_hMapping);
    m_hMapping = nullptr;
    return nullptr;
  }
  m_pWriter.store(writer, std::memory_order_release);
  return writer;
}

void CTraceLog::AppendTrace(CTraceWriter* writer, const char* line) {
  // Guards the pending text. It is let go before each FlushTrace call, because FlushTrace takes
  // the file lock first and this one second.
  std::unique_lock<std::recursive_mutex> lock(writer->m_csLock);
  const size_t adding = NormalisedLength(line);
  // Only a writer with a timer lets text pile up. A line longer than the limit is still accepted
  // when nothing is pending.
  if (writer->m_hTimer.load() != nullptr && !writer->m_Pending.empty() &&
      writer->m_Pending.size() + adding > kTracePendingLimit) {
    // Pending text is bounded: this thread writes it out first.
    lock.unlock();
    FlushTrace(writer, false);
    lock.lock();
  }
  try {
    // Reserving first means the append cannot run out of memory halfway and leave part of a line
    // behind.
    writer->m_Pending.reserve(writer->m_Pending.size() + adding);
    AppendNormalised(writer->m_Pending, line);
  } catch (const std::bad_alloc&) {
    return;  // the line is lost; what is pending stays
  }
  if (writer->m_hTimerQueue.load() == nullptr) {
    HANDLE queue = CreateTimerQueue();
    HANDLE expected = nullptr;
    if (queue != nullptr && !writer->m_hTimerQueue.compare_exchange_strong(expected, queue)) {
      DeleteTimerQueueEx(queue, INVALID_HANDLE_VALUE);  // another thread installed one first
    } else if (queue != nullptr) {
      HANDLE timer = nullptr;
      if (CreateTimerQueueTimer(&timer, queue, &CTraceLog::OnFlushTimer, writer, kTraceFlushPeriodMs,
                                kTraceFlushPeriodMs, WT_EXECUTEDEFAULT)) {
        writer->m_hTimer.store(timer);
        // The timer runs the callback of the log that made it, so that log must remove it on
        // leaving. ReleaseTraceWriter finds it by this owner and clears the handles, after which
        // the next append by another log installs a timer of its own.
        writer->m_pTimerOwner.store(this);
      } else {
        // Cleared so that a later line tries again; until then each line is written at once.
        writer->m_hTimerQueue.store(nullptr);
        DeleteTimerQueueEx(queue, INVALID_HANDLE_VALUE);
      }
    }
  }
  const bool flushThread = writer->m_hTimer.load() != nullptr;
  lock.unlock();
  // Without a flush thread nothing would ever write the text: write it now.
  if (!flushThread) FlushTrace(writer, false);
}

void CTraceLog::OnFlushTimer(void* parameter, BOOLEAN /*timerOrWaitFired*/) {
  auto* writer = static_cast<CTraceWriter*>(parameter);
  // The count lets one callback work at a time, and a tick that overlaps it does nothing.
  // ReleaseTraceWriter also watches the count before it frees the writer.
  if (writer->m_lCallbacks.fetch_add(1) == 0) FlushTrace(writer, true);
  writer->m_lCallbacks.fetch_sub(1);
}

void CTraceLog::FlushTrace(CTraceWriter* writer, bool timed) {
  // Held from the swap to the end of the write, so batches reach the file in the order they were
  // gathered. The text lock is held only for the swap, so tracing threads do not wait for the
  // disk.
  std::lock_guard<std::mutex> file(writer->m_csFileLock);
  std::string text;
  {
    // A timed flush gives up on a busy lock and tries on the next tick: waiting could keep
    // the timer's deletion (which waits for this callback) from ever ending.
    std::unique_lock<std::recursive_mutex> lock(writer->m_csLock, std::defer_lock);
    if (timed) {
      for (int tries = 0; !lock.try_lock(); ++tries) {
        if (tries >= kTraceFlushMinimumGapMs) return;
        Sleep(1);
      }
    } else {
      lock.lock();
    }
    if (writer->m_Pending.empty()) return;
    // A timed flush soon after the last write leaves the text for a later tick; an untimed one
    // writes whatever is pending.
    if (timed && writer->m_oStopwatch.ElapsedMs() <= kTraceFlushMinimumGapMs) return;
    text.swap(writer->m_Pending);
  }
  WriteTraceFile(writer, text.data(), text.size());
  writer->m_oStopwatch.Restart();
}

void CTraceLog::WriteTraceFile(CTraceWriter* writer, const char* bytes, size_t count) {
  // Called with the writer's file lock held.
  const ULONGLONG start = GetTickCount64();
  HANDLE file = INVALID_HANDLE_VALUE;
  for (;;) {
    // Sharing for reading only keeps other writers out until the close. Their open fails with a
    // sharing violation, which the loop retries every millisecond up to the wait limit.
    file = CreateFileW(writer->m_szPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) break;
    const DWORD error = GetLastError();
    if ((error == ERROR_ACCESS_DENIED || error == ERROR_PATH_NOT_FOUND) && writer->m_bPathFallbackAllowed) {
      // Once only: a directory at the path, or none, takes a file of the path's own name.
      writer->m_bPathFallbackAllowed = FALSE;
      const DWORD attributes = GetFileAttributesW(writer->m_szPath);
      bool inside = false;
      if (attributes == INVALID_FILE_ATTRIBUTES) {
        inside = CreateDirectoryW(writer->m_szPath, nullptr) != FALSE;
      } else {
        inside = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      }
      // Only the writer's copy of the path changes. The mapping name keeps the original path, so
      // other logs given that path still find this writer.
      if (inside && PathInsideItself(writer->m_szPath)) continue;
      return;
    }
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) return;  // the batch is dropped
    if (GetTickCount64() - start >= kTraceWaitLimitMs) return;
    Sleep(1);
  }
  // The file's lock is held from here to the close: the emptiness check, the mark and the
  // append are one step for every writer.
  LARGE_INTEGER size{};
  DWORD written = 0;
  if (GetFileSizeEx(file, &size) && size.QuadPart == 0) {
    WriteFile(file, kByteOrderMark, sizeof kByteOrderMark - 1, &written, nullptr);
  }
  LARGE_INTEGER zero{};
  if (SetFilePointerEx(file, zero, nullptr, FILE_END)) {
    size_t done = 0;
    while (done < count) {
      // WriteFile takes a 32-bit count, so a batch goes out in pieces of at most 1 GiB.
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30));
      if (!WriteFile(file, bytes + done, chunk, &written, nullptr)) break;
      done += written;
    }
  }
  CloseHandle(file);
}

// Drops one reference, writes out the pending text even when other logs remain, and removes the
// timer if this log owns it. The writer is freed only when no reference is left, its text lock was
// obtained and mayFree is set; the caller sets that only while it holds the block's spin lock,
// which keeps new logs from attaching.
CTraceLog::ReleaseResult CTraceLog::ReleaseTraceWriter(CTraceWriter* writer, bool mayFree) {
  const int32_t left = writer->m_lReferences.fetch_sub(1) - 1;
  HANDLE timer = nullptr;
  HANDLE queue = nullptr;
  bool locked = false;
  {
    // A running file write ends on its own (its retries are bounded), so this wait is too.
    std::lock_guard<std::mutex> file(writer->m_csFileLock);
    const ULONGLONG start = GetTickCount64();
    for (;;) {
      if (writer->m_csLock.try_lock()) {
        locked = true;
        break;
      }
      const ULONGLONG waited = GetTickCount64() - start;
      if (waited >= kTraceWaitLimitMs) break;
      Sleep(static_cast<DWORD>(std::min<ULONGLONG>(100, kTraceWaitLimitMs - waited)));
    }
    std::string text;
    if (locked) text.swap(writer->m_Pending);
    // Done even when the text lock was not obtained, since the timer must not call into a log that
    // has gone.
    if (writer->m_pTimerOwner.load() == this) {
      timer = writer->m_hTimer.exchange(nullptr);
      queue = writer->m_hTimerQueue.exchange(nullptr);
      writer->m_pTimerOwner.store(nullptr);
    }
    if (locked) writer->m_csLock.unlock();
    if (!text.empty()) {
      WriteTraceFile(writer, text.data(), text.size());
      writer->m_oStopwatch.Restart();
    }
  }
  // Outside every lock: the callback being waited for takes them.
  if (timer != nullptr) DeleteTimerQueueTimer(queue, timer, INVALID_HANDLE_VALUE);
  if (queue != nullptr) DeleteTimerQueueEx(queue, INVALID_HANDLE_VALUE);
  const ULONGLONG start = GetTickCount64();
  while (writer->m_lCallbacks.load() > 0 && GetTickCount64() - start < kTraceWaitLimitMs) Sleep(10);

  if (!locked) return ReleaseResult::LockTimedOut;
  if (left > 0 || !mayFree) return ReleaseResult::Kept;
  FlushTrace(writer, false);  // whatever came in meanwhile
  delete writer;
  return ReleaseResult::Freed;
}

void CTraceLog::DetachTraceWriter() {
  // Waits for the trace lines now running in this log and holds off new ones. Without a Close, the
  // next line afterwards attaches afresh.
  std::unique_lock<std::shared_mutex> use(m_csUseLock);
  std::lock_guard<std::mutex> guard(m_csLock);
  if (m_hMapping == nullptr) return;
  if (CTraceWriter* writer = m_pWriter.load()) {
    void* view = MapViewOfFile(m_hMapping, FILE_MAP_ALL_ACCESS, 0, 0, kTraceBlockBytes);
    const bool spin = view != nullptr && TakeSpinLock(view, true);
    const ReleaseResult result = ReleaseTraceWriter(writer, spin);
    if (spin) {
      auto address = BlockWriter(view);
      // The address is cleared only for a freed writer; one that other logs still use must stay
      // findable.
      if (result == ReleaseResult::Freed && address.load() == reinterpret_cast<uintptr_t>(writer)) address.store(0);
      ReleaseSpinLock(view);
    }
    if (view != nullptr) UnmapViewOfFile(view);
    if (!spin || result == ReleaseResult::LockTimedOut) {
      // Freeing it now could pull it from under a module attaching or writing: it stays.
      std::fprintf(stderr, "trace: the trace writer is left in memory (its %s stayed busy)\n",
                   spin ? "lock" : "shared block");
    }
    m_pWriter.store(nullptr, std::memory_order_release);
  }
  CloseHandle(m_hMapping);
  m_hMapping = nullptr;
}

void CTraceLog::Close() {
  // Set before the detach, so that a line arriving afterwards finds the flag and does not attach
  // again. Debugger output goes on, as TraceText sends it without a writer.
  m_bClosing.store(true);
  DetachTraceWriter();
}

// Builds the path from XDG_STATE_HOME when that is absolute, else from HOME: "/home/u" gives
// "/home/u/.local/state/TEVOTrace.txt". False leaves the path empty, which a log takes as no file.
// The buffer needs room for at least the terminator.
bool DefaultTracePath(WCHAR* path, size_t chars) {
  path[0] = 0;
  try {
    auto variable = [](const char16_t* name) {
      std::u16string value;
      const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
      if (needed == 0) return value;
      value.resize(needed);
      const DWORD got = GetEnvironmentVariableW(name, value.data(), needed);
      // The first call counts the terminator and the second does not: "/home/u" needs 8 and yields
      // 7. A result that is not smaller means the value grew in between, and it is treated as
      // unset.
      value.resize(got < needed ? got : 0);
      return value;
    };
    std::u16string folder = variable(u"XDG_STATE_HOME");
    if (folder.empty() || folder[0] != u'/') {
      const std::u16string home = variable(u"HOME");
      if (home.empty() || home[0] != u'/') return false;
      // CreateDirectoryW makes one level at a time, so ".local" has to come before "state".
      CreateDirectoryW((home + u"/.local").c_str(), nullptr);
      folder = home + u"/.local/state";
    }
    CreateDirectoryW(folder.c_str(), nullptr);  // 0700; an existing one stays as it is
    const std::u16string file = folder + u"/TEVOTrace.txt";
    if (file.size() + 1 > chars) return false;
    std::copy(file.c_str(), file.c_str() + file.size() + 1, path);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
