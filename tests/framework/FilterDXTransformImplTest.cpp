// The effect-object part on its own, in a small object that plays the filter: Setup and the
// references it holds, the generation numbers, GetInOutInfo, the methods it refuses, and the
// IUnknown that belongs to the object around it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "FakeDXSurface.h"
#include "framework/FilterDXTransformImpl.h"
#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/dxt/MemorySurface.h"
#include "platform/win32/WinError.h"

namespace {

using dxttest::RefCount;

// ProcessSurfaces copies the input rows to the output and counts its calls.
class CCopyingTransform final : public CFilterDXTransformImpl {
 public:
  using CFilterDXTransformImpl::CFilterDXTransformImpl;
  int calls = 0;
  ULONG width = 0, height = 0;

 protected:
  HRESULT ProcessSurfaces(const ComPtr<IDXARGBReadPtr>& input, const ComPtr<IDXARGBReadWritePtr>& output, ULONG w,
                          ULONG h) override {
    ++calls;
    width = w, height = h;
    std::vector<DXPMSAMPLE> row(w);
    for (ULONG y = 0; y < h; ++y) {
      if (FAILED(input->MoveToRow(y)) || FAILED(input->UnpackPremult(row.data(), w, FALSE)) ||
          FAILED(output->MoveToRow(y)) || FAILED(output->PackPremult(row.data(), w, FALSE)))
        return E_FAIL;
    }
    return S_OK;
  }
};

// The object the part belongs to.
class CTransformHost final : public CUnknown {
 public:
  CTransformHost() : CUnknown("CTransformHost", nullptr), part(GetOwner()) {}
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (CFilterDXTransformImpl::IsTransformInterface(riid)) return part.QueryTransformInterface(riid, ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  CCopyingTransform part;
};

class FilterDXTransformImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_baseline = ActiveObjectCount();
    host = new CTransformHost();
    hostUnknown = host->GetInner();
    ASSERT_EQ(hostUnknown.As(&transform), S_OK);
    ASSERT_EQ(CDXMemorySurface::Create(4, 3, &in), S_OK);
    ASSERT_EQ(CDXMemorySurface::Create(4, 3, &out), S_OK);
  }
  void TearDown() override {
    transform.Reset();
    hostUnknown.Reset();
    in.Reset();
    out.Reset();
    EXPECT_EQ(ActiveObjectCount(), m_baseline);
  }

  HRESULT SetupPair(IUnknown* input, IUnknown* output) {
    IUnknown* const ins[1] = {input};
    IUnknown* const outs[1] = {output};
    return transform->Setup(ins, 1, outs, 1, 0);
  }
  ComPtr<IUnknown> Current(BOOL output) {
    ComPtr<IUnknown> current;
    EXPECT_EQ(transform->GetInOutInfo(output, 0, nullptr, nullptr, nullptr, current.GetAddressOf()), S_OK);
    return current;
  }
  static ComPtr<IUnknown> Identity(IUnknown* p) {
    ComPtr<IUnknown> u;
    EXPECT_EQ(QueryInterfaceT(p, &u), S_OK);
    return u;
  }
  ULONG Generation() {
    ULONG g = 0xDEAD;
    EXPECT_EQ(transform->GetGenerationId(&g), S_OK);
    return g;
  }

  CTransformHost* host = nullptr;  // owned through hostUnknown
  ComPtr<IUnknown> hostUnknown;
  ComPtr<IDXTransform> transform;
  ComPtr<CDXMemorySurface> in, out;

 private:
  LONG m_baseline = 0;
};

TEST_F(FilterDXTransformImplTest, ItsIUnknownIsTheObjectsAroundIt) {
  ComPtr<IUnknown> viaPart;
  ASSERT_EQ(transform.As(&viaPart), S_OK);
  EXPECT_EQ(viaPart.Get(), hostUnknown.Get());
  ComPtr<IDXBaseObject> base;
  ASSERT_EQ(transform.As(&base), S_OK);
  EXPECT_EQ(static_cast<IUnknown*>(base.Get()), static_cast<IUnknown*>(transform.Get()));
  const ULONG before = RefCount(hostUnknown.Get());
  transform->AddRef();
  EXPECT_EQ(RefCount(hostUnknown.Get()), before + 1);
  transform->Release();
  ComPtr<IDXSurface> notThere;
  EXPECT_EQ(transform.As(&notThere), E_NOINTERFACE);
  EXPECT_EQ(host->part.QueryTransformInterface(IID_IDXSurface, reinterpret_cast<void**>(notThere.GetAddressOf())),
            E_NOINTERFACE);
  EXPECT_EQ(host->part.QueryTransformInterface(IID_IDXTransform, nullptr), E_POINTER);
}

// Every Setup first drops what the part held; what it takes then, it holds with one reference.
TEST_F(FilterDXTransformImplTest, SetupTakesExactlyOneInputAndOneOutputOrNone) {
  ComPtr<IUnknown> notSurface((new CTransformHost())->GetInner());  // a component that is no surface
  IUnknown* const inArr[2] = {in.Get(), in.Get()};
  IUnknown* const outArr[2] = {out.Get(), out.Get()};
  IUnknown* const nullArr[1] = {nullptr};
  IUnknown* const otherArr[1] = {notSurface.Get()};
  struct Case {
    const char* what;
    IUnknown* const* inputs;
    ULONG inputCount;
    IUnknown* const* outputs;
    ULONG outputCount;
    HRESULT want;
  };
  const Case cases[] = {
      {"0/0", nullptr, 0, nullptr, 0, S_OK},
      {"0/1", nullptr, 0, outArr, 1, E_INVALIDARG},
      {"1/0", inArr, 1, nullptr, 0, E_INVALIDARG},
      {"2/1", inArr, 2, outArr, 1, E_INVALIDARG},
      {"1/2", inArr, 1, outArr, 2, E_INVALIDARG},
      {"no input array", nullptr, 1, outArr, 1, E_INVALIDARG},
      {"no output array", inArr, 1, nullptr, 1, E_INVALIDARG},
      {"null input", nullArr, 1, outArr, 1, E_INVALIDARG},
      {"null output", inArr, 1, nullArr, 1, E_INVALIDARG},
      {"input no surface", otherArr, 1, outArr, 1, E_NOINTERFACE},
      {"output no surface", inArr, 1, otherArr, 1, E_NOINTERFACE},
      {"1/1", inArr, 1, outArr, 1, S_OK},
  };
  const ULONG inRefs = RefCount(in.Get()), outRefs = RefCount(out.Get());
  const ULONG otherRefs = RefCount(notSurface.Get());
  for (const Case& c : cases) {
    ASSERT_EQ(SetupPair(in.Get(), out.Get()), S_OK) << c.what;  // something to drop first
    EXPECT_EQ(RefCount(in.Get()), inRefs + 1) << c.what;
    EXPECT_EQ(transform->Setup(c.inputs, c.inputCount, c.outputs, c.outputCount, 0), c.want) << c.what;
    const bool held = c.want == S_OK && c.inputCount == 1;
    EXPECT_EQ(RefCount(in.Get()), inRefs + (held ? 1 : 0)) << c.what;
    EXPECT_EQ(RefCount(out.Get()), outRefs + (held ? 1 : 0)) << c.what;
    EXPECT_EQ(RefCount(notSurface.Get()), otherRefs) << c.what;
    EXPECT_EQ(Current(FALSE) == nullptr, !held) << c.what;
    EXPECT_EQ(Current(TRUE) == nullptr, !held) << c.what;
    EXPECT_EQ(transform->Execute(nullptr, nullptr, nullptr), held ? S_OK : E_FAIL) << c.what;
  }
  EXPECT_EQ(transform->Setup(nullptr, 0, nullptr, 0, 0), S_OK);
  EXPECT_EQ(RefCount(in.Get()), inRefs);
  EXPECT_EQ(RefCount(out.Get()), outRefs);
}

TEST_F(FilterDXTransformImplTest, ExecuteHandsTheFilterBothLockedSurfaces) {
  for (size_t i = 0; i < in->ByteCount(); ++i) in->Bytes()[i] = static_cast<BYTE>(i + 1);
  ASSERT_EQ(SetupPair(in.Get(), out.Get()), S_OK);
  ASSERT_EQ(transform->Execute(nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(host->part.calls, 1);
  EXPECT_EQ(host->part.width, 4u);
  EXPECT_EQ(host->part.height, 3u);
  EXPECT_EQ(std::memcmp(in->Bytes(), out->Bytes(), in->ByteCount()), 0);
  EXPECT_EQ(in->ReadLockCount(), 0u);
  EXPECT_FALSE(out->IsWriteLocked());
}

TEST_F(FilterDXTransformImplTest, GetInOutInfoDescribesOneSurfaceSlotEachWay) {
  ASSERT_EQ(SetupPair(in.Get(), out.Get()), S_OK);
  const ULONG inRefs = RefCount(in.Get()), outRefs = RefCount(out.Get());
  struct Case {
    BOOL output;
    ULONG index;
    DWORD flags;
    IUnknown* current;
  };
  const Case cases[] = {
      {FALSE, 0, 0, in.Get()},
      {TRUE, 0, 0, out.Get()},
      {FALSE, 1, DXINOUTF_OPTIONAL, nullptr},
      {TRUE, 1, DXINOUTF_OPTIONAL, nullptr},
      // Every index answers: a host stops at the optional flag.
      {FALSE, 3, DXINOUTF_OPTIONAL, nullptr},
      {TRUE, 3, DXINOUTF_OPTIONAL, nullptr},
  };
  for (const Case& c : cases) {
    DWORD flags = 0xFFFF;
    GUID ids[2] = {GUID_NULL, GUID_NULL};
    ULONG count = 2;
    ComPtr<IUnknown> current;
    EXPECT_EQ(transform->GetInOutInfo(c.output, c.index, &flags, ids, &count, current.GetAddressOf()), S_OK);
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(ids[0], IID_IDXSurface);
    EXPECT_EQ(ids[1], GUID_NULL);
    if (c.current) {
      EXPECT_EQ(current, Identity(c.current));
      // The caller's own reference.
      EXPECT_EQ(RefCount(c.current), (c.current == in.Get() ? inRefs : outRefs) + 1);
    } else {
      EXPECT_EQ(current, nullptr);
    }
  }
  EXPECT_EQ(RefCount(in.Get()), inRefs);
  EXPECT_EQ(RefCount(out.Get()), outRefs);

  // No room for the identifier: ERROR_MORE_DATA, the count needed, no current object.
  GUID id = GUID_NULL;
  ULONG count = 0;
  IUnknown* current = in.Get();
  EXPECT_EQ(transform->GetInOutInfo(FALSE, 0, nullptr, &id, &count, &current), HRESULT_FROM_WIN32(ERROR_MORE_DATA));
  EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_MORE_DATA)), 0x800700EAu);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(id, GUID_NULL);
  EXPECT_EQ(current, nullptr);
  // Identifiers without their count: refused before anything is written.
  DWORD flags = 0x77;
  current = in.Get();
  EXPECT_EQ(transform->GetInOutInfo(FALSE, 0, &flags, &id, nullptr, &current), E_POINTER);
  EXPECT_EQ(flags, 0x77u);
  EXPECT_EQ(current, in.Get());
  // Nothing asked for.
  EXPECT_EQ(transform->GetInOutInfo(TRUE, 0, nullptr, nullptr, nullptr, nullptr), S_OK);
  count = 0;
  EXPECT_EQ(transform->GetInOutInfo(TRUE, 0, nullptr, nullptr, &count, nullptr), S_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(RefCount(in.Get()), inRefs);
}

TEST_F(FilterDXTransformImplTest, TheGenerationCountsChangesOfTheInputAndOfTheTransform) {
  EXPECT_EQ(Generation(), 0u);
  ASSERT_EQ(SetupPair(in.Get(), out.Get()), S_OK);
  EXPECT_EQ(Generation(), 1u);
  EXPECT_EQ(Generation(), 1u);
  // A read-write unlock on the input: one change, counted once.
  {
    ComPtr<IDXARGBReadWritePtr> w;
    ASSERT_EQ(in->LockSurface(nullptr, 0, DXLOCKF_READWRITE, IID_IDXARGBReadWritePtr,
                              reinterpret_cast<void**>(w.GetAddressOf()), nullptr),
              S_OK);
  }
  EXPECT_EQ(Generation(), 2u);
  EXPECT_EQ(Generation(), 2u);
  // The output's changes are not the transform's.
  ASSERT_EQ(out->IncrementGenerationId(FALSE), S_OK);
  EXPECT_EQ(Generation(), 2u);
  EXPECT_EQ(transform->SetMiscFlags(0), S_OK);
  EXPECT_EQ(Generation(), 3u);
  EXPECT_EQ(transform->SetMiscFlags(1), E_INVALIDARG);
  EXPECT_EQ(Generation(), 3u);
  EXPECT_EQ(transform->IncrementGenerationId(FALSE), S_OK);
  EXPECT_EQ(Generation(), 4u);
  EXPECT_EQ(transform->GetGenerationId(nullptr), E_POINTER);
}

// The refresh hands Setup the surfaces Setup drops first: they must survive the call even
// when the part holds their only references (ASan sees a use after free).
TEST_F(FilterDXTransformImplTest, RefreshKeepsTheOnlyReferencesAlive) {
  ASSERT_EQ(SetupPair(in.Get(), out.Get()), S_OK);
  EXPECT_EQ(Generation(), 1u);
  in.Reset();
  out.Reset();
  EXPECT_EQ(transform->IncrementGenerationId(TRUE), S_OK);
  // +1 for the increment, +1 for the input the new Setup counts as changed.
  EXPECT_EQ(Generation(), 3u);
  ComPtr<IUnknown> input = Current(FALSE), output = Current(TRUE);
  ASSERT_NE(input, nullptr);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(RefCount(input.Get()), 2u);  // the part's and ours
  EXPECT_EQ(transform->Execute(nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(host->part.calls, 1);

  EXPECT_EQ(transform->Setup(nullptr, 0, nullptr, 0, 0), S_OK);
  EXPECT_EQ(transform->IncrementGenerationId(TRUE), S_OK);  // nothing to set up again
  EXPECT_EQ(Current(FALSE), nullptr);
}

// One host thread sets up fresh surfaces (and none) while another executes: Execute works on
// references of its own, so a Setup never frees a surface in use (ASan and TSan watch).
TEST_F(FilterDXTransformImplTest, SetupOnOneThreadWhileExecuteRunsOnAnother) {
  std::atomic<bool> done{false};
  std::atomic<int> running{0}, executed{0}, unexpected{0};
  std::thread executor([&] {
    ++running;
    do {
      const HRESULT hr = transform->Execute(nullptr, nullptr, nullptr);
      if (hr == S_OK) ++executed;
      if (hr != S_OK && hr != E_FAIL) ++unexpected;
      ULONG generation = 0;
      if (transform->GetGenerationId(&generation) != S_OK) ++unexpected;
    } while (!done.load());
  });
  while (running.load() < 1) std::this_thread::yield();
  // EXPECT only: the executor must be joined whatever happens.
  for (int i = 0; i < 300; ++i) {
    ComPtr<CDXMemorySurface> a, b;
    EXPECT_EQ(CDXMemorySurface::Create(16, 8, &a), S_OK);
    EXPECT_EQ(CDXMemorySurface::Create(16, 8, &b), S_OK);
    EXPECT_EQ(SetupPair(a.Get(), b.Get()), S_OK);
    a.Reset();
    b.Reset();  // the part's references are the last ones now
    if (i % 3 == 0) {
      EXPECT_EQ(transform->Setup(nullptr, 0, nullptr, 0, 0), S_OK);
    }
    if (i % 5 == 0) {
      EXPECT_EQ(transform->IncrementGenerationId(TRUE), S_OK);
    }
  }
  done = true;
  executor.join();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_EQ(transform->Setup(nullptr, 0, nullptr, 0, 0), S_OK);
}

TEST_F(FilterDXTransformImplTest, WhatItDoesNotSupport) {
  DXBNDS bounds = dxttest::DiscreteBounds(0, 1, 0, 1), mapped{};
  EXPECT_EQ(transform->MapBoundsIn2Out(&bounds, 1, 0, &mapped), E_NOTIMPL);
  EXPECT_EQ(transform->MapBoundsOut2In(0, &bounds, 0, &mapped), E_NOTIMPL);
  float quality = 0.5f;
  EXPECT_EQ(transform->SetQuality(1.0f), E_NOTIMPL);
  EXPECT_EQ(transform->GetQuality(&quality), E_NOTIMPL);
  ULONG size = 99;
  EXPECT_EQ(transform->GetObjectSize(&size), S_OK);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(transform->GetObjectSize(nullptr), S_OK);
  DWORD flags = 99;
  EXPECT_EQ(transform->GetMiscFlags(&flags), S_OK);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(transform->GetMiscFlags(nullptr), E_POINTER);
}

}  // namespace
