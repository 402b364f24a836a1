#pragma once
// Locks and events of the media framework's base classes.
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/win32/Event.h"

// The platform's critical section: re-entrant, so a thread that holds it may take
// it again (base-class code calls virtuals that lock the same object).
class CCritSec {
 public:
  CCritSec() = default;
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;

  void Lock() {
    m_csMutex.lock();
    if (m_lDepth++ == 0) m_oOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void Unlock() {
    if (--m_lDepth == 0) m_oOwner.store(std::thread::id(), std::memory_order_relaxed);
    m_csMutex.unlock();
  }
  // True when the calling thread holds the lock (for checks, not for decisions).
  bool IsOwnedByCurrentThread() const { return m_oOwner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

  // BasicLockable, for std::lock_guard and friends.
  void lock() { Lock(); }
  void unlock() { Unlock(); }

 private:
  std::recursive_mutex m_csMutex;
  std::atomic<std::thread::id> m_oOwner{};
  int m_lDepth = 0;  // only touched by the owner
};

inline bool CritCheckIn(const CCritSec* pcCrit) { return pcCrit != nullptr && pcCrit->IsOwnedByCurrentThread(); }
inline bool CritCheckOut(const CCritSec* pcCrit) { return pcCrit == nullptr || !pcCrit->IsOwnedByCurrentThread(); }

// Holds a critical section for the lifetime of the object.
class CAutoLock {
 public:
  explicit CAutoLock(CCritSec* plock) : m_pLock(plock) { m_pLock->Lock(); }
  ~CAutoLock() { m_pLock->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSec* m_pLock;
};

// An event object owned by this wrapper (auto-reset unless asked otherwise).
class CAMEvent {
 public:
  explicit CAMEvent(BOOL fManualReset = FALSE, HRESULT* phr = nullptr) : m_hEvent(CreateEvent(fManualReset, FALSE)) {
    if (m_hEvent == nullptr && phr != nullptr) *phr = HResultFromLastError();
  }
  ~CAMEvent() {
    if (m_hEvent != nullptr) CloseHandle(m_hEvent);
  }
  CAMEvent(const CAMEvent&) = delete;
  CAMEvent& operator=(const CAMEvent&) = delete;

  operator HANDLE() const { return m_hEvent; }
  HANDLE Handle() const { return m_hEvent; }
  bool IsValid() const { return m_hEvent != nullptr; }

  void Set() { SetEvent(m_hEvent); }
  void Reset() { ResetEvent(m_hEvent); }
  // TRUE when signalled within dwTimeout milliseconds.
  BOOL Wait(DWORD dwTimeout = INFINITE) { return WaitForSingleObject(m_hEvent, dwTimeout) == WAIT_OBJECT_0; }
  // TRUE when signalled now (consumes an auto-reset event).
  BOOL Check() { return Wait(0); }

 private:
  HANDLE m_hEvent;
};
