// The filter driven as an effect object: Execute's output against the engine's region step on
// the same bytes, the surfaces and extents it refuses, and a surface failing at every step.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "EffectReference.h"
#include "FakeDXSurface.h"
#include "FilterTestSupport.h"
#include "filter/DeinterlaceDXTransform.h"
#include "platform/dxt/MemorySurface.h"

namespace filtertest {
namespace {

using dxttest::CFakeDXSurface;
using dxttest::DiscreteBounds;
using dxttest::FaultStep;
using dxttest::RefCount;
using dxttest::SurfaceFault;

// A failed Create is recorded by EXPECT, which does not stop the test, so the caller gets back
// whatever pointer Create left.
ComPtr<CDXMemorySurface> NewSurface(LONG w, LONG h) {
  ComPtr<CDXMemorySurface> s;
  EXPECT_EQ(CDXMemorySurface::Create(w, h, &s), S_OK);
  return s;
}

// Random premultiplied samples: no colour above its alpha.
void FillPremultiplied(CDXMemorySurface* s, uint32_t seed) {
  // A fixed seed repeats the same bytes on each run. Alpha is drawn before its colours because it
  // bounds them.
  std::mt19937 random(seed);
  BYTE* p = s->Bytes();
  for (size_t i = 0; i < s->ByteCount(); i += 4) {
    const uint32_t alpha = random() & 0xFF;
    // The remainder is between 0 and alpha. Alpha 0 gives a divisor of 1 and so black, and alpha
    // 255 allows the full range.
    for (int c = 0; c < 3; ++c) p[i + c] = static_cast<BYTE>(random() % (alpha + 1));
    p[i + 3] = static_cast<BYTE>(alpha);
  }
}

std::vector<BYTE> BytesOf(const CDXMemorySurface* s) {
  return std::vector<BYTE>(s->Bytes(), s->Bytes() + s->ByteCount());
}

// Each test gets its own filter and reaches it through IDXTransform. Objects a test creates as
// locals are gone before TearDown runs, so the live object count must be back at the value SetUp
// recorded, and a leaked reference fails the test that caused it.
class DXTransformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read before the filter exists, since the filter would otherwise be part of the baseline and
    // its release would look like a mismatch.
    m_baseline = ActiveObjectCount();
    HRESULT hr = S_OK;
    filter = ComPtr<CDeinterlaceFilter>(new CDeinterlaceFilter(nullptr, &hr));
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(filter.Get()), &transform), S_OK);
    // Whatever the schedule or the detector would say plays no part.
    filter->Settings().Update([](DeinterlaceSettings& s) {
      s.AutoDeinterlace = VARIANT_TRUE;
      s.DoubleFrameRate = 1;
      s.EnableProtectedArea = VARIANT_TRUE;
      // The edges lie far outside even the 1920 by 1080 picture, so an Execute that honoured this
      // area would be affected over the whole surface and differ from EngineResult.
      s.ProtectedAreaLeft = 0, s.ProtectedAreaRight = 100000, s.ProtectedAreaTop = 0, s.ProtectedAreaBottom = 100000;
    });
  }
  void TearDown() override {
    // Both pointers must be dropped before the count is compared, as either one keeps the filter
    // alive.
    transform.Reset();
    filter.Reset();
    EXPECT_EQ(ActiveObjectCount(), m_baseline);
  }

  // Runs one input and one output through Setup and Execute. A Setup failure is returned as it is,
  // so an expected error code may come from either call.
  HRESULT Run(IUnknown* input, IUnknown* output) {
    IUnknown* const ins[1] = {input};
    IUnknown* const outs[1] = {output};
    const HRESULT hr = transform->Setup(ins, 1, outs, 1, 0);
    if (FAILED(hr)) return hr;
    return transform->Execute(nullptr, nullptr, nullptr);
  }

  ComPtr<CDeinterlaceFilter> filter;
  ComPtr<IDXTransform> transform;

 private:
  LONG m_baseline = 0;
};

TEST_F(DXTransformTest, TheFilterAnswersTheEffectInterfacesThroughItsOwnIUnknown) {
  ComPtr<IDXBaseObject> base;
  ASSERT_EQ(transform.As(&base), S_OK);
  ComPtr<IUnknown> a, b;
  ASSERT_EQ(transform.As(&a), S_OK);
  // COM identity requires that asking any interface of an object for IUnknown gives the same
  // pointer, so the effect side and the filter side are both asked and compared.
  ASSERT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(filter.Get()), &b), S_OK);
  EXPECT_EQ(a, b);
  ComPtr<IBaseFilter> back;
  EXPECT_EQ(transform.As(&back), S_OK);
  EXPECT_EQ(back.Get(), static_cast<IBaseFilter*>(filter.Get()));
}

// An object that aggregates a filter and answers its interfaces as its own.
class COuterObject final : public IUnknown {
 public:
  // The count is already 1 when this body runs, so references the inner object takes and drops on
  // its outer during creation cannot bring it to zero. What is kept is the inner object's own
  // IUnknown; a delegating one would send queries straight back here.
  COuterObject() {
    HRESULT hr = S_OK;
    CUnknown* inner = CDeinterlaceFilter::CreateInstance(this, &hr);
    EXPECT_EQ(hr, S_OK);
    if (inner) m_pInner = inner->GetInner();
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // The outer object must answer IUnknown itself, or the aggregate would have two identities.
    // Every other interface is asked of the inner object.
    if (riid == IID_IUnknown) {
      AddRef();
      *ppv = static_cast<IUnknown*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return m_pInner ? m_pInner->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++m_cRef); }
  ULONG Release() override {
    // The new count is copied to a local because the object may already be deleted when the value
    // is returned.
    const LONG left = --m_cRef;
    if (left == 0) {
      m_pInner.Reset();
      delete this;
    }
    return static_cast<ULONG>(left);
  }

 private:
  // Private, so that the object can only be destroyed through Release and not placed on the stack.
  ~COuterObject() = default;
  std::atomic<LONG> m_cRef{1};
  ComPtr<IUnknown> m_pInner;
};

TEST_F(DXTransformTest, AnAggregatedFilterAnswersTheEffectInterfacesThroughTheOuterObject) {
  ComPtr<IUnknown> outer;
  // Attach takes over the reference the object is born with. Adding another would keep it alive
  // past the final Reset.
  outer.Attach(new COuterObject());
  ComPtr<IDXTransform> t;
  ASSERT_EQ(outer.As(&t), S_OK);
  // Taken while outer and t are both held, so the one extra count seen below belongs to back
  // alone.
  const ULONG start = RefCount(outer.Get());
  ComPtr<IUnknown> back;
  ASSERT_EQ(t.As(&back), S_OK);
  EXPECT_EQ(back, outer);
  EXPECT_EQ(RefCount(outer.Get()), start + 1) << "the part counts on the outer object";
  back.Reset();
  ComPtr<CDXMemorySurface> in = NewSurface(4, 4), out = NewSurface(4, 4);
  IUnknown* const ins[1] = {in.Get()};
  IUnknown* const outs[1] = {out.Get()};
  ASSERT_EQ(t->Setup(ins, 1, outs, 1, 0), S_OK);
  EXPECT_EQ(t->Execute(nullptr, nullptr, nullptr), S_OK);
  t.Reset();
  outer.Reset();
  // Only the test's own reference may remain: the last release of the outer object has to destroy
  // the inner filter, which in turn drops the surfaces given to Setup.
  EXPECT_EQ(RefCount(in.Get()), 1u) << "the aggregated filter's surfaces went with it";
}

TEST_F(DXTransformTest, DestroyingTheFilterReleasesItsSurfaces) {
  ComPtr<CDXMemorySurface> in = NewSurface(3, 3), out = NewSurface(3, 3);
  ASSERT_EQ(Run(in.Get(), out.Get()), S_OK);
  // One reference is the test's and the other the filter's: surfaces given to Setup stay held
  // after Execute has returned.
  EXPECT_EQ(RefCount(in.Get()), 2u);
  transform.Reset();
  filter.Reset();
  EXPECT_EQ(RefCount(in.Get()), 1u);
  EXPECT_EQ(RefCount(out.Get()), 1u);
}

// One setting of the region of interest. The edges are computed from the picture size, so a single
// table serves every size in the test.
struct RoiCase {
  const char* name;
  VARIANT_BOOL enable;
  // Edges as functions of the surface size.
  LONG (*left)(LONG w);
  LONG (*right)(LONG w);
  LONG (*top)(LONG h);
  LONG (*bottom)(LONG h);
};

// For a 64 by 48 picture, "inside" gives columns 16 to 48 and rows 12 to 36, "partly outside"
// gives columns 32 to 71 and rows -5 to 26, and "empty" starts and ends at column 32. At 1 by 1
// the quarters round to 0, so "inside" becomes the whole picture.
const RoiCase kRoiCases[] = {
    {"off", 0, [](LONG) { return LONG{0}; }, [](LONG) { return LONG{0}; }, [](LONG) { return LONG{0}; },
     [](LONG) { return LONG{0}; }},
    {"inside", VARIANT_TRUE, [](LONG w) { return w / 4; }, [](LONG w) { return w - w / 4; },
     [](LONG h) { return h / 4; }, [](LONG h) { return h - h / 4; }},
    // EnableROI 1, not -1: any nonzero value turns the region on.
    {"partly outside", 1, [](LONG w) { return w / 2; }, [](LONG w) { return w + 7; }, [](LONG) { return LONG{-5}; },
     [](LONG h) { return h / 2 + 2; }},
    {"empty", VARIANT_TRUE, [](LONG w) { return w / 2; }, [](LONG w) { return w / 2; }, [](LONG) { return LONG{0}; },
     [](LONG h) { return h; }},
};

TEST_F(DXTransformTest, ExecuteEqualsTheEnginesRegionStepOnTheSameBytes) {
  // The sizes include a single pixel and odd widths and heights. Each runs with both parities,
  // both merge values and all four regions.
  const LONG sizes[][2] = {{1, 1}, {2, 2}, {3, 5}, {7, 9}, {64, 48}, {1920, 1080}};
  uint32_t seed = 1;
  for (const auto& size : sizes) {
    const LONG w = size[0], h = size[1];
    ComPtr<CDXMemorySurface> in = NewSurface(w, h), out = NewSurface(w, h), both = NewSurface(w, h);
    FillPremultiplied(in.Get(), seed++);
    const std::vector<BYTE> input = BytesOf(in.Get());
    for (int even = 0; even <= 1; ++even) {
      for (int merge = 0; merge <= 1; ++merge) {
        for (const RoiCase& roi : kRoiCases) {
          filter->Settings().Update([&](DeinterlaceSettings& s) {
            s.Even = even;
            s.MergeFields = merge;
            s.EnableROI = roi.enable;
            s.ROILeft = roi.left(w), s.ROIRight = roi.right(w), s.ROITop = roi.top(h), s.ROIBottom = roi.bottom(h);
          });
          // The reference is computed from the settings just stored, on a copy of the input, so it
          // sees the same values as Execute.
          const std::vector<BYTE> want = EngineResult(input, w, h, filter->Settings().Snapshot());
          const std::string what = std::to_string(w) + "x" + std::to_string(h) + " Even " + std::to_string(even) +
                                   " merge " + std::to_string(merge) + " ROI " + roi.name;
          // Guards against an empty comparison: if the reference equalled the input, an Execute
          // that merely copied would pass. Smaller pictures and limited regions may legitimately
          // stay unchanged.
          if (w >= 3 && h >= 3 && roi.enable == 0) {
            ASSERT_NE(want, input) << what << ": the case must change bytes";
          }
          // Fresh noise in the output makes a pixel that Execute fails to write show up as a
          // difference, including pixels outside the region.
          FillPremultiplied(out.Get(), seed++);
          ASSERT_EQ(Run(in.Get(), out.Get()), S_OK) << what;
          EXPECT_TRUE(BytesOf(out.Get()) == want) << what;
          EXPECT_TRUE(BytesOf(in.Get()) == input) << what << ": the input changed";
          // One surface as input and output.
          std::memcpy(both->Bytes(), input.data(), input.size());
          ASSERT_EQ(Run(both.Get(), both.Get()), S_OK) << what;
          EXPECT_TRUE(BytesOf(both.Get()) == want) << what << " in place";
        }
      }
    }
  }
}

// Sizes are checked before any lock: a surface whose bounds would wrap, overflow a 32-bit
// frame or run backwards never gets near the work buffer, and an output that reports itself
// too small for the picture is left as it was, even where its memory could hold it.
TEST_F(DXTransformTest, BadBoundsAndSmallOutputsAreRefusedWithNothingWritten) {
  ComPtr<CDXMemorySurface> storage = NewSurface(8, 6);
  // Differs from the valid bounds in its type alone, so the type is the only possible reason for
  // the refusal.
  DXBNDS continuous = DiscreteBounds(0, 8, 0, 6);
  continuous.eType = DXBT_CONTINUOUS;
  const DXBNDS fits = DiscreteBounds(0, 8, 0, 6);
  struct Case {
    const char* name;
    DXBNDS inputBounds;
    DXBNDS outputBounds;
    HRESULT want;
  };
  // One side is wrong per case. 40000 x 20000 x 4 is 3,200,000,000 bytes, above the signed 32-bit
  // limit of 2,147,483,647, and 32768 x 16384 x 4 is 2,147,483,648, just one byte above it. The
  // full range has an extent of 4,294,967,295, which would wrap to -1. The shorter output runs
  // from row 1 to 6, so its height is 5 although its end matches.
  const Case cases[] = {
      {"input not discrete", continuous, fits, E_FAIL},
      {"output not discrete", fits, continuous, E_FAIL},
      {"empty width", DiscreteBounds(3, 3, 0, 6), fits, E_INVALIDARG},
      {"empty height", DiscreteBounds(0, 8, 6, 6), fits, E_INVALIDARG},
      {"inverted", DiscreteBounds(0, 8, 6, 2), fits, E_INVALIDARG},
      {"output inverted", fits, DiscreteBounds(8, 0, 0, 6), E_INVALIDARG},
      {"too large for 32 bits", DiscreteBounds(0, 40000, 0, 20000), fits, E_INVALIDARG},
      {"one row too many", DiscreteBounds(0, 1 << 15, 0, 1 << 14), fits, E_INVALIDARG},
      {"full range", DiscreteBounds(INT_MIN, INT_MAX, INT_MIN, INT_MAX), fits, E_INVALIDARG},
      {"output narrower", fits, DiscreteBounds(0, 7, 0, 6), E_INVALIDARG},
      {"output shorter", fits, DiscreteBounds(0, 8, 1, 6), E_INVALIDARG},
  };
  for (const Case& c : cases) {
    // The fake reports the bounds of the case while its storage stays 8 by 6, so impossible sizes
    // can be offered without allocating them.
    ComPtr<CFakeDXSurface> in(new CFakeDXSurface(storage, SurfaceFault{}, c.inputBounds));
    ComPtr<CDXMemorySurface> outStorage = NewSurface(8, 6);
    FillPremultiplied(outStorage.Get(), 5);
    const std::vector<BYTE> before = BytesOf(outStorage.Get());
    ComPtr<CFakeDXSurface> out(new CFakeDXSurface(outStorage, SurfaceFault{}, c.outputBounds));
    EXPECT_EQ(Run(static_cast<IDXSurface*>(in.Get()), static_cast<IDXSurface*>(out.Get())), c.want) << c.name;
    EXPECT_EQ(in->LocksTaken(), 0) << c.name;
    EXPECT_EQ(out->LocksTaken(), 0) << c.name;
    EXPECT_TRUE(BytesOf(outStorage.Get()) == before) << c.name;
  }
}

TEST_F(DXTransformTest, ALargerOutputGetsOnlyItsTopLeftArea) {
  const LONG w = 8, h = 6, ow = 11, oh = 9;
  ComPtr<CDXMemorySurface> in = NewSurface(w, h), out = NewSurface(ow, oh);
  FillPremultiplied(in.Get(), 11);
  FillPremultiplied(out.Get(), 12);
  // The expected bytes start as the output's own noise, so anything written outside the picture
  // area is caught as well.
  std::vector<BYTE> want = BytesOf(out.Get());
  const std::vector<BYTE> picture = EngineResult(BytesOf(in.Get()), w, h, filter->Settings().Snapshot());
  // Rows are copied singly because the strides differ: 44 bytes in the output and 32 in the
  // picture. Row 1 goes from offset 32 to offset 44, leaving three pixels at the right of each row
  // and three whole rows below untouched.
  for (LONG y = 0; y < h; ++y) std::memcpy(&want[y * ow * 4], &picture[y * w * 4], w * 4);
  ASSERT_EQ(Run(in.Get(), out.Get()), S_OK);
  EXPECT_TRUE(BytesOf(out.Get()) == want);
  EXPECT_FALSE(out->IsWriteLocked());
  EXPECT_EQ(in->ReadLockCount(), 0u);
}

// A surface failing at one step: its code comes back, every lock is released, and the output
// holds exactly the rows packed before the failure.
TEST_F(DXTransformTest, ASurfaceFailingAtAnyStepGivesItsCodeAndLeavesNoLock) {
  const LONG w = 7, h = 9;
  // Differs from the codes the other tests expect of the filter itself, so a match shows that the
  // surface's own code was passed through.
  const HRESULT code = static_cast<HRESULT>(0x8004F00Du);
  // The step succeeds `after` times and then fails; `rowsPacked` is how many output rows are
  // written by then.
  struct Case {
    const char* name;
    bool inputFails;
    FaultStep step;
    int after;
    int rowsPacked;
  };
  // "late unpack" fails on the ninth and last row and still expects no output, which requires the
  // whole picture to be read before the first row is packed. "output move" fails on the fourth
  // move, after three rows have been written.
  const Case cases[] = {
      {"input bounds", true, FaultStep::Bounds, 0, 0},
      {"read lock", true, FaultStep::ReadLock, 0, 0},
      {"input move", true, FaultStep::Move, 4, 0},
      {"unpack", true, FaultStep::Unpack, 0, 0},
      {"late unpack", true, FaultStep::Unpack, 8, 0},
      {"output bounds", false, FaultStep::Bounds, 0, 0},
      {"write lock", false, FaultStep::WriteLock, 0, 0},
      {"output move", false, FaultStep::Move, 3, 3},
      {"pack", false, FaultStep::Pack, 0, 0},
      {"late pack", false, FaultStep::Pack, 5, 5},
  };
  ComPtr<CDXMemorySurface> inStorage = NewSurface(w, h);
  FillPremultiplied(inStorage.Get(), 21);
  const std::vector<BYTE> picture = EngineResult(BytesOf(inStorage.Get()), w, h, filter->Settings().Snapshot());
  for (const Case& c : cases) {
    ComPtr<CDXMemorySurface> outStorage = NewSurface(w, h);
    FillPremultiplied(outStorage.Get(), 22);
    std::vector<BYTE> want = BytesOf(outStorage.Get());
    // With five rows packed, the first 5 x 7 x 4 = 140 bytes come from the finished picture and
    // the rest stays noise. Zero rows copies nothing.
    std::memcpy(want.data(), picture.data(), static_cast<size_t>(c.rowsPacked) * w * 4);
    const SurfaceFault fault{c.step, c.after, code};
    ComPtr<CFakeDXSurface> in(new CFakeDXSurface(inStorage, c.inputFails ? fault : SurfaceFault{}));
    ComPtr<CFakeDXSurface> out(new CFakeDXSurface(outStorage, c.inputFails ? SurfaceFault{} : fault));
    EXPECT_EQ(Run(static_cast<IDXSurface*>(in.Get()), static_cast<IDXSurface*>(out.Get())), code) << c.name;
    // Locks are checked twice, at the fake and at the storage behind it, so one released at only
    // one of the two levels is noticed.
    EXPECT_EQ(in->LiveLocks(), 0) << c.name;
    EXPECT_EQ(out->LiveLocks(), 0) << c.name;
    EXPECT_EQ(inStorage->ReadLockCount(), 0u) << c.name;
    EXPECT_FALSE(outStorage->IsWriteLocked()) << c.name;
    EXPECT_TRUE(BytesOf(outStorage.Get()) == want) << c.name;
  }
}

// The effect part with a work buffer that cannot be had, in an object of its own.
class CNoMemoryTransform final : public CDeinterlaceDXTransform {
 public:
  using CDeinterlaceDXTransform::CDeinterlaceDXTransform;

 protected:
  // Stands in for a failed allocation whatever the size asked for; the rest of the transform runs
  // unchanged.
  std::unique_ptr<BYTE[]> AllocateWorkBuffer(size_t) override { return nullptr; }
};

// A minimal COM object around the transform part, used in place of the whole filter. The part
// answers the transform interfaces and the base class everything else.
class CNoMemoryHost final : public CUnknown {
 public:
  CNoMemoryHost() : CUnknown("CNoMemoryHost", nullptr), part(GetOwner(), settings) {}
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (CFilterDXTransformImpl::IsTransformInterface(riid)) return part.QueryTransformInterface(riid, ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  // Must stay declared before `part`, whose constructor receives it: members are built in
  // declaration order and destroyed in reverse.
  CSettingsOwner settings;
  CNoMemoryTransform part;
};

TEST_F(DXTransformTest, AWorkBufferThatCannotBeHadGivesOutOfMemoryWithNothingWritten) {
  ComPtr<IUnknown> host((new CNoMemoryHost())->GetInner());
  ComPtr<IDXTransform> t;
  ASSERT_EQ(host.As(&t), S_OK);
  ComPtr<CDXMemorySurface> in = NewSurface(5, 4), out = NewSurface(5, 4);
  FillPremultiplied(in.Get(), 31);
  FillPremultiplied(out.Get(), 32);
  const std::vector<BYTE> before = BytesOf(out.Get());
  IUnknown* const ins[1] = {in.Get()};
  IUnknown* const outs[1] = {out.Get()};
  // Setup still succeeds, as the missing buffer is only reported by Execute.
  ASSERT_EQ(t->Setup(ins, 1, outs, 1, 0), S_OK);
  EXPECT_EQ(t->Execute(nullptr, nullptr, nullptr), E_OUTOFMEMORY);
  EXPECT_TRUE(BytesOf(out.Get()) == before);
  // The failure path must release whatever locks it took, on both surfaces.
  EXPECT_FALSE(out->IsWriteLocked());
  EXPECT_EQ(in->ReadLockCount(), 0u);
}

}  // namespace
}  // namespace filtertest
