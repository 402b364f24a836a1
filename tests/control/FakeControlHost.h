#pragma once
// A filter stand-in for the control interface tests: settings, size limits, pins with
// connection types and a graph whose state and reconnection are scripted and recorded.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>

#include "SettingsCompare.h"
#include "VideoTypes.h"
#include "control/DeinterlaceControlHost.h"
#include "control/FilterDispatchImpl.h"
#include "framework/MediaFormat.h"

class FakeControlHost final : public IDeinterlaceControlHost {
 public:
  FakeControlHost() { layout.ResetToFrameSizeLimit(); }

  CSettingsOwner& Settings() override { return settings; }
  FrameLayout FrameSizeLimit() override { return layout; }
  bool PinExists(DeinterlacePin pin) override { return pin == DeinterlacePin::Input ? inputExists : outputExists; }
  bool IsPinConnected(DeinterlacePin pin) override {
    return PinExists(pin) && (pin == DeinterlacePin::Input ? inputType.has_value() : outputType.has_value());
  }
  HRESULT ConnectionMediaType(DeinterlacePin pin, CMediaType* type) override {
    if (!IsPinConnected(pin)) return VFW_E_NOT_CONNECTED;
    *type = pin == DeinterlacePin::Input ? *inputType : *outputType;
    return S_OK;
  }
  HRESULT GraphState(FILTER_STATE* state) override {
    ++graphStateCalls;
    if (writeGraphState) *state = graphState;
    return graphStateResult;
  }
  HRESULT ReconnectDownstreamForDoubleRate(LONG doubleFrameRate) override {
    ++reconnectCalls;
    lastReconnectValue = doubleFrameRate;
    storedAtReconnect = settings.Read([](const DeinterlaceSettings& s) { return s.DoubleFrameRate; });
    return reconnectResult;
  }

  // Both pins created and connected with the same type (the output offers the input's).
  void ConnectBoth(const CMediaType& type) {
    inputExists = outputExists = true;
    inputType = type;
    outputType = type;
    DeriveFrameLayout(type, &layout);
  }

  CSettingsOwner settings;
  FrameLayout layout;
  bool inputExists = false;
  bool outputExists = false;
  std::optional<CMediaType> inputType;
  std::optional<CMediaType> outputType;

  FILTER_STATE graphState = State_Stopped;
  bool writeGraphState = true;
  HRESULT graphStateResult = S_OK;
  int graphStateCalls = 0;

  HRESULT reconnectResult = S_OK;
  int reconnectCalls = 0;
  LONG lastReconnectValue = -1;
  int32_t storedAtReconnect = -1;
};

// The filter's controlling unknown: hands out the control interfaces and counts references.
class FakeFilterUnknown final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    ++queries;
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    if (control != nullptr) return control->QueryControlInterface(riid, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG Release() override { return static_cast<ULONG>(--refs); }

  CFilterDispatchImpl* control = nullptr;
  int queries = 0;
  std::atomic<int> refs{1};
};

// One filter's control part over a fake host.
struct ControlFixture {
  ControlFixture() { outer.control = &impl; }

  DeinterlaceSettings Snapshot() const { return host.settings.Snapshot(); }
  template <class F>
  void Edit(F&& f) {
    host.settings.Update(std::forward<F>(f));
  }
  // count entries with SegmentData 100, 101, ... so that each can be followed.
  void AddTaggedSegments(int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(impl.AddSegment(-1), S_OK);
      ASSERT_EQ(impl.SetSegmentData(i, 100 + i), S_OK);
    }
  }

  FakeControlHost host;
  FakeFilterUnknown outer;
  CFilterDispatchImpl impl{&outer, &host};
};

// A YUY2 connection of the given size.
inline CMediaType Yuy2Type(int32_t width, int32_t height) {
  return MakeVideoType(MEDIASUBTYPE_YUY2, width, height, 16);
}
