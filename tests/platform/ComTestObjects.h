#pragma once
// A small aggregatable object and a recording outer unknown for the
// component-object tests.
#include <atomic>

#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"

struct IPlatformTestValue : IUnknown {
  virtual int GetValue() = 0;
};
inline constexpr IID IID_IPlatformTestValue = {
    0x6A1F03C2, 0x51D4, 0x4E0B, {0x9C, 0x27, 0x13, 0x8E, 0x44, 0xA0, 0x5B, 0x71}};
DEINT_DECLARE_IID(IPlatformTestValue, IID_IPlatformTestValue);

// An identifier nothing implements.
inline constexpr IID IID_PlatformTestNothing = {
    0x6A1F03C3, 0x51D4, 0x4E0B, {0x9C, 0x27, 0x13, 0x8E, 0x44, 0xA0, 0x5B, 0x72}};

class CPlatformTestObject : public CUnknown, public IPlatformTestValue {
 public:
  CPlatformTestObject(IUnknown* outer, int value, bool* deleted = nullptr)
      : CUnknown("test object", outer), m_value(value), m_pDeleted(deleted) {}
  ~CPlatformTestObject() override {
    if (m_pDeleted != nullptr) {
      *m_pDeleted = true;
    }
  }

  DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IPlatformTestValue) {
      return GetInterface(static_cast<IPlatformTestValue*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  int GetValue() override { return m_value; }
  LONG RefCount() const { return m_cRef.load(); }

 private:
  int m_value;
  bool* m_pDeleted;
};

// An outer object that records the calls delegated to it and hands out the
// aggregated inner object's interface the way an aggregating object does.
class RecordingOuter final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    ++queries;
    if (ppv == nullptr) {
      return E_POINTER;
    }
    if (riid == IID_IUnknown) {
      return GetInterface(this, ppv);
    }
    if (inner != nullptr) {
      return inner->QueryInterface(riid, ppv);  // the inner non-delegating unknown
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG Release() override { return static_cast<ULONG>(--refs); }

  IUnknown* inner = nullptr;  // not owned by this recorder
  int queries = 0;
  std::atomic<int> refs{1};
};
