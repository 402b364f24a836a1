// The in-memory effect surface: sizes it accepts, how samples lie in its bytes, its locks and
// generation, and pointers that never leave their locked area.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/dxt/MemorySurface.h"
#include "platform/win32/WinError.h"

namespace {

// Exercises CDXMemorySurface through its locks, the sample pointers those locks hand out, and the
// raw bytes behind them. A test makes a surface with Make, may fill it with a known pattern, locks
// it through the helpers and then compares bytes, lock counts or the generation. The returned
// ComPtr stands for the lock, so Reset or the end of a scope is what unlocks, and several tests
// depend on where that happens. The fixture compares the count of live objects before and after
// each test, so a surface or pointer still referenced when the body ends fails it.
class DXMemorySurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override { m_baseline = ActiveObjectCount(); }
  void TearDown() override { EXPECT_EQ(ActiveObjectCount(), m_baseline); }

  static ComPtr<CDXMemorySurface> Make(LONG w, LONG h) {
    ComPtr<CDXMemorySurface> s;
    // ASSERT_ macros need a void function, so a failed creation is only recorded here and the
    // caller still gets the pointer back, possibly null.
    EXPECT_EQ(CDXMemorySurface::Create(w, h, &s), S_OK);
    return s;
  }
  // Every byte of the surface a different value.
  static void Fill(CDXMemorySurface* s) {
    // 7 is odd, so the pattern repeats only after 256 bytes; the largest surface filled here has 5
    // x 3 x 4 = 60.
    for (size_t i = 0; i < s->ByteCount(); ++i) s->Bytes()[i] = static_cast<BYTE>(i * 7 + 3);
  }
  static HRESULT Lock(CDXMemorySurface* s, DWORD flags, REFIID riid, ComPtr<IUnknown>* out, ULONG timeout = 0,
                      const DXBNDS* bounds = nullptr, ULONG* generation = nullptr) {
    void* p = nullptr;
    const HRESULT hr = s->LockSurface(bounds, timeout, flags, riid, &p, generation);
    // Attach takes over the reference the lock call returned; a further AddRef would keep the
    // surface locked after the caller lets go. On failure out is left as it was, so callers can
    // check that it is still null.
    if (SUCCEEDED(hr)) out->Attach(static_cast<IUnknown*>(p));
    return hr;
  }
  static ComPtr<IDXARGBReadPtr> ReadLock(CDXMemorySurface* s, const DXBNDS* bounds = nullptr) {
    ComPtr<IDXARGBReadPtr> p;
    EXPECT_EQ(s->LockSurface(bounds, 0, DXLOCKF_READ, IID_IDXARGBReadPtr, reinterpret_cast<void**>(p.GetAddressOf()),
                             nullptr),
              S_OK);
    return p;
  }
  static ComPtr<IDXARGBReadWritePtr> WriteLock(CDXMemorySurface* s, const DXBNDS* bounds = nullptr, ULONG timeout = 0) {
    ComPtr<IDXARGBReadWritePtr> p;
    EXPECT_EQ(s->LockSurface(bounds, timeout, DXLOCKF_READWRITE, IID_IDXARGBReadWritePtr,
                             reinterpret_cast<void**>(p.GetAddressOf()), nullptr),
              S_OK);
    return p;
  }
  static ULONG Generation(CDXMemorySurface* s) {
    ULONG g = 0;
    EXPECT_EQ(s->GetGenerationId(&g), S_OK);
    return g;
  }
  // Max is exclusive: Area(1, 4, 1, 3) covers columns 1 to 3 of rows 1 and 2. The value
  // initialization zeroes the dimensions not set here.
  static DXBNDS Area(LONG x0, LONG x1, LONG y0, LONG y1) {
    DXBNDS b{};
    b.eType = DXBT_DISCRETE;
    b.u.D[DXB_X] = {x0, x1};
    b.u.D[DXB_Y] = {y0, y1};
    return b;
  }

 private:
  LONG m_baseline = 0;
};

TEST_F(DXMemorySurfaceTest, CreationChecksTheSizeIn64Bits) {
  struct Case {
    LONG w, h;
    HRESULT want;
  };
  // At 4 bytes a sample, 2^16 by 2^14 comes to 2^32 bytes, which is 0 in 32 bits and would look
  // like a tiny surface.
  const Case cases[] = {
      {1, 1, S_OK},
      {3, 5, S_OK},
      {0, 1, E_INVALIDARG},
      {1, 0, E_INVALIDARG},
      {-4, 4, E_INVALIDARG},
      {4, INT_MIN, E_INVALIDARG},
      // One row past the limit; and a product that wraps 32 bits to something small.
      {1 << 14, (1 << 14) + 1, E_INVALIDARG},
      {1 << 16, 1 << 14, E_INVALIDARG},
      {INT_MAX, INT_MAX, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    ComPtr<CDXMemorySurface> s;
    EXPECT_EQ(CDXMemorySurface::Create(c.w, c.h, &s), c.want) << c.w << "x" << c.h;
    EXPECT_EQ(s == nullptr, FAILED(c.want));
    // A refused size leaves no surface, and the checks below would dereference null.
    if (!s) continue;
    EXPECT_EQ(s->ByteCount(), static_cast<size_t>(c.w) * c.h * 4);
    EXPECT_EQ(s->RowBytes(), static_cast<size_t>(c.w) * 4);
    for (size_t i = 0; i < s->ByteCount(); ++i) ASSERT_EQ(s->Bytes()[i], 0);
    DXBNDS b{};
    // Preset to the other type, so that DXBT_DISCRETE below can only have been written by
    // GetBounds.
    b.eType = DXBT_CONTINUOUS;
    ASSERT_EQ(s->GetBounds(&b), S_OK);
    EXPECT_EQ(b.eType, DXBT_DISCRETE);
    EXPECT_EQ(b.u.D[DXB_X].Min, 0);
    EXPECT_EQ(b.u.D[DXB_X].Max, c.w);
    EXPECT_EQ(b.u.D[DXB_Y].Min, 0);
    EXPECT_EQ(b.u.D[DXB_Y].Max, c.h);
    ULONG size = 0;
    EXPECT_EQ(s->GetObjectSize(&size), S_OK);
    EXPECT_EQ(size, s->ByteCount());
  }
  EXPECT_EQ(CDXMemorySurface::Create(1, 1, nullptr), E_POINTER);
}

TEST_F(DXMemorySurfaceTest, AnswersItsInterfacesAndRefusesNullArguments) {
  ComPtr<CDXMemorySurface> s = Make(2, 2);
  ComPtr<IDXSurface> surface;
  ComPtr<IDXBaseObject> base;
  ComPtr<IDXTransform> transform;
  EXPECT_EQ(s.As(&surface), S_OK);
  EXPECT_EQ(s.As(&base), S_OK);
  EXPECT_EQ(s.As(&transform), E_NOINTERFACE);
  EXPECT_EQ(s->GetBounds(nullptr), E_POINTER);
  EXPECT_EQ(s->GetGenerationId(nullptr), E_POINTER);
  EXPECT_EQ(s->GetObjectSize(nullptr), E_POINTER);
  // Flags and interface form a valid request here, so only the null out pointer can be the reason
  // for the refusal.
  EXPECT_EQ(s->LockSurface(nullptr, 0, DXLOCKF_READ, IID_IDXARGBReadPtr, nullptr, nullptr), E_POINTER);
}

// Samples lie top row first in rows of Width x 4 bytes, also through a lock of a part.
TEST_F(DXMemorySurfaceTest, PointersReadAndWriteTheRowsWhereTheyLie) {
  // Width and height differ so that a mix-up of the two, or a wrong row length, changes the bytes
  // compared.
  const LONG w = 5, h = 3;
  ComPtr<CDXMemorySurface> s = Make(w, h);
  Fill(s.Get());
  const std::vector<BYTE> before(s->Bytes(), s->Bytes() + s->ByteCount());
  {
    ComPtr<IDXARGBReadPtr> r = ReadLock(s.Get());
    for (LONG y = 0; y < h; ++y) {
      std::vector<DXPMSAMPLE> row(w);
      ASSERT_EQ(r->MoveToRow(static_cast<ULONG>(y)), S_OK);
      ASSERT_EQ(r->UnpackPremult(row.data(), w, FALSE), S_OK);
      // Row y starts at byte y * 20, as five samples of 4 bytes make a row.
      EXPECT_EQ(std::memcmp(row.data(), before.data() + y * w * 4, w * 4), 0) << "row " << y;
    }
  }
  // Columns [1, 4) of rows [1, 3): written at their own place, nothing else touched.
  const DXBNDS part = Area(1, 4, 1, 3);
  {
    // Rows and columns of this pointer count from the corner of the locked part: its row 0 is row
    // 1 of the surface.
    ComPtr<IDXARGBReadWritePtr> p = WriteLock(s.Get(), &part);
    const DXPMSAMPLE a{1, 2, 3, 4}, b{5, 6, 7, 8};
    for (ULONG y = 0; y < 2; ++y) {
      ASSERT_EQ(p->MoveToRow(y), S_OK);
      // TRUE moves the pointer past what was packed, so the pair below lands in surface columns 2
      // and 3 instead of overwriting column 1.
      ASSERT_EQ(p->PackPremult(&a, 1, TRUE), S_OK);
      const DXPMSAMPLE two[2] = {b, b};
      ASSERT_EQ(p->PackPremult(two, 2, TRUE), S_OK);
    }
  }
  std::vector<BYTE> want = before;
  for (int y = 1; y < 3; ++y) {
    const BYTE row[12] = {1, 2, 3, 4, 5, 6, 7, 8, 5, 6, 7, 8};
    // The part starts at byte (1 * 5 + 1) * 4 = 24 in row 1 and at 44 in row 2, and is 12 bytes
    // wide.
    std::memcpy(want.data() + (y * w + 1) * 4, row, sizeof row);
  }
  // Comparing the whole buffer also catches a write outside the part.
  EXPECT_EQ(std::vector<BYTE>(s->Bytes(), s->Bytes() + s->ByteCount()), want);
}

// Nothing past the locked area: a move below the last row, a run longer than what is left of
// the row (counted from the moved pixel), each refused with nothing read or written.
TEST_F(DXMemorySurfaceTest, PointersNeverLeaveTheLockedArea) {
  ComPtr<CDXMemorySurface> s = Make(4, 3);
  Fill(s.Get());
  const std::vector<BYTE> before(s->Bytes(), s->Bytes() + s->ByteCount());
  const DXBNDS whole = Area(0, 4, 0, 3), part = Area(1, 3, 0, 2);
  struct Case {
    const DXBNDS* bounds;
    ULONG rows, width;
  };
  // The second case locks 2 by 2 inside a 4 by 3 surface. There is real memory beyond the part, so
  // limits taken from the surface instead of the locked area would wrongly accept these calls.
  for (const Case& c : {Case{&whole, 3, 4}, Case{&part, 2, 2}}) {
    ComPtr<IDXARGBReadWritePtr> p = WriteLock(s.Get(), c.bounds);
    EXPECT_EQ(p->MoveToRow(c.rows), E_INVALIDARG);
    // As a signed number this row is -1, which a signed comparison with the row count would let
    // through.
    EXPECT_EQ(p->MoveToRow(0xFFFFFFFFu), E_INVALIDARG);
    ASSERT_EQ(p->MoveToRow(c.rows - 1), S_OK);
    // One sample longer than the row, so the buffer itself can hold the run that is asked for; the
    // 0xEE bytes show whether a refused read wrote part of it.
    std::vector<DXPMSAMPLE> got(c.width + 1, DXPMSAMPLE{0xEE, 0xEE, 0xEE, 0xEE});
    const std::vector<DXPMSAMPLE> untouched = got;
    EXPECT_EQ(p->UnpackPremult(got.data(), c.width + 1, FALSE), E_INVALIDARG);
    EXPECT_EQ(p->PackPremult(got.data(), c.width + 1, FALSE), E_INVALIDARG);
    EXPECT_EQ(std::memcmp(got.data(), untouched.data(), got.size() * 4), 0);
    // With width 4 this reads three samples and stops at column 3. Two more do not fit, one does
    // and moves to the end of the row, and from there one is refused while a run of zero is still
    // fine.
    ASSERT_EQ(p->UnpackPremult(got.data(), c.width - 1, TRUE), S_OK);
    EXPECT_EQ(p->UnpackPremult(got.data(), 2, FALSE), E_INVALIDARG);
    EXPECT_EQ(p->PackPremult(got.data(), 2, TRUE), E_INVALIDARG);
    EXPECT_EQ(p->UnpackPremult(got.data(), 1, TRUE), S_OK);
    EXPECT_EQ(p->UnpackPremult(got.data(), 1, FALSE), E_INVALIDARG);
    EXPECT_EQ(p->UnpackPremult(got.data(), 0, FALSE), S_OK);
    // The pointer stands at the end of the row, where one sample is too many as well, so E_POINTER
    // shows that null is checked before the length.
    EXPECT_EQ(p->UnpackPremult(nullptr, 1, FALSE), E_POINTER);
    EXPECT_EQ(p->PackPremult(nullptr, 1, FALSE), E_POINTER);
  }
  EXPECT_EQ(std::vector<BYTE>(s->Bytes(), s->Bytes() + s->ByteCount()), before);
}

TEST_F(DXMemorySurfaceTest, LockRequestsItCannotServeAreRefused) {
  ComPtr<CDXMemorySurface> s = Make(4, 3);
  // The numbers are those of the whole surface, so only the type of the bounds can cause the
  // refusal.
  DXBNDS continuous = Area(0, 4, 0, 3);
  continuous.eType = DXBT_CONTINUOUS;
  const DXBNDS empty = Area(2, 2, 0, 3), inverted = Area(0, 4, 2, 1), wide = Area(0, 5, 0, 3), tall = Area(0, 4, 0, 4),
               negative = Area(-1, 4, 0, 3);
  struct Case {
    const char* what;
    const DXBNDS* bounds;
    DWORD flags;
    const IID* riid;
    HRESULT want;
  };
  const Case cases[] = {
      {"read-write pointer for a read lock", nullptr, DXLOCKF_READ, &IID_IDXARGBReadWritePtr, E_INVALIDARG},
      {"unknown flags", nullptr, 2, &IID_IDXARGBReadPtr, E_INVALIDARG},
      {"no pointer interface", nullptr, DXLOCKF_READ, &IID_IDXSurface, E_NOINTERFACE},
      {"continuous bounds", &continuous, DXLOCKF_READ, &IID_IDXARGBReadPtr, E_INVALIDARG},
      {"empty bounds", &empty, DXLOCKF_READ, &IID_IDXARGBReadPtr, E_INVALIDARG},
      {"inverted bounds", &inverted, DXLOCKF_READWRITE, &IID_IDXARGBReadWritePtr, E_INVALIDARG},
      {"too wide", &wide, DXLOCKF_READ, &IID_IDXARGBReadPtr, E_INVALIDARG},
      {"too tall", &tall, DXLOCKF_READ, &IID_IDXARGBReadPtr, E_INVALIDARG},
      {"left of the surface", &negative, DXLOCKF_READWRITE, &IID_IDXARGBReadPtr, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    ComPtr<IUnknown> p;
    EXPECT_EQ(Lock(s.Get(), c.flags, *c.riid, &p, 0, c.bounds), c.want) << c.what;
    EXPECT_EQ(p, nullptr) << c.what;
    // A refused request must not leave a lock counted, or the surface would stay locked with no
    // pointer to release it.
    EXPECT_EQ(s->ReadLockCount(), 0u) << c.what;
    EXPECT_FALSE(s->IsWriteLocked()) << c.what;
  }
  // A read lock's pointer does not write.
  ComPtr<IDXARGBReadPtr> r = ReadLock(s.Get());
  ComPtr<IDXARGBReadWritePtr> w;
  // The kind of lock also holds for QueryInterface, so a reader cannot turn its pointer into a
  // writing one later.
  EXPECT_EQ(r.As(&w), E_NOINTERFACE);
}

TEST_F(DXMemorySurfaceTest, ManyReadLocksAndOneReadWriteLock) {
  ComPtr<CDXMemorySurface> s = Make(2, 2);
  ComPtr<IDXARGBReadPtr> r1 = ReadLock(s.Get()), r2 = ReadLock(s.Get());
  // Succeeds without waiting although two readers hold the surface: read locks do not keep a
  // writer out.
  ComPtr<IDXARGBReadWritePtr> w = WriteLock(s.Get());
  ASSERT_TRUE(w);
  ComPtr<IDXARGBReadPtr> r3 = ReadLock(s.Get());  // readers still come in
  EXPECT_EQ(s->ReadLockCount(), 3u);
  EXPECT_TRUE(s->IsWriteLocked());

  ComPtr<IUnknown> second;
  EXPECT_EQ(Lock(s.Get(), DXLOCKF_READWRITE, IID_IDXARGBReadWritePtr, &second, 0), HRESULT_FROM_WIN32(ERROR_BUSY));
  // Asks only for the reading interface, yet is busy: the flags decide which lock is taken, not
  // the interface. The timeout of 5 runs out because w is held by this same thread.
  EXPECT_EQ(Lock(s.Get(), DXLOCKF_READWRITE, IID_IDXARGBReadPtr, &second, 5), HRESULT_FROM_WIN32(ERROR_BUSY));
  EXPECT_EQ(second, nullptr);

  r1.Reset();
  r2.Reset();
  r3.Reset();
  EXPECT_EQ(s->ReadLockCount(), 0u);
  // A lock that waits without limit gets the surface once the holder lets go.
  std::thread waiter([&] {
    ComPtr<IDXARGBReadWritePtr> next = WriteLock(s.Get(), nullptr, DXTIMEOUT_INFINITE);
    EXPECT_TRUE(next);
  });
  // Has to come before the join: the waiter has no time limit, so with w still held neither thread
  // would go on. If the waiter starts only after this line, it gets the lock at once, and the test
  // passes either way.
  w.Reset();
  waiter.join();
  // The waiter's own lock ended with its lambda, before join returned.
  EXPECT_FALSE(s->IsWriteLocked());
}

TEST_F(DXMemorySurfaceTest, TheGenerationGrowsWithEveryReadWriteUnlock) {
  ComPtr<CDXMemorySurface> s = Make(3, 3);
  const ULONG g0 = Generation(s.Get());
  ReadLock(s.Get()).Reset();
  EXPECT_EQ(Generation(s.Get()), g0);
  ULONG atLock = 0xFFFF;
  {
    ComPtr<IUnknown> w;
    ASSERT_EQ(Lock(s.Get(), DXLOCKF_READWRITE, IID_IDXARGBReadWritePtr, &w, 0, nullptr, &atLock), S_OK);
    EXPECT_EQ(atLock, g0);
    EXPECT_EQ(Generation(s.Get()), g0);  // not before the unlock
  }
  EXPECT_EQ(Generation(s.Get()), g0 + 1);
  WriteLock(s.Get()).Reset();
  EXPECT_EQ(Generation(s.Get()), g0 + 2);
  // Counts up without any lock being involved.
  EXPECT_EQ(s->IncrementGenerationId(FALSE), S_OK);
  EXPECT_EQ(Generation(s.Get()), g0 + 3);
  // A refused lock changes nothing.
  ComPtr<IDXARGBReadWritePtr> held = WriteLock(s.Get());
  ComPtr<IUnknown> refused;
  EXPECT_EQ(Lock(s.Get(), DXLOCKF_READWRITE, IID_IDXARGBReadWritePtr, &refused), HRESULT_FROM_WIN32(ERROR_BUSY));
  held.Reset();
  // Three steps were counted above and the unlock of held is the fourth, so the refused lock added
  // none.
  EXPECT_EQ(Generation(s.Get()), g0 + 4);
}

// A pointer keeps its surface: the surface may be released first (ASan sees any use after free).
TEST_F(DXMemorySurfaceTest, APointerOutlivesTheReleasedSurface) {
  ComPtr<CDXMemorySurface> s = Make(3, 2);
  Fill(s.Get());
  // Rows are 12 bytes long, so bytes 12 to 23 are row 1. They are copied because the test gives up
  // its access to the buffer below.
  const std::vector<BYTE> row1(s->Bytes() + 12, s->Bytes() + 24);
  ComPtr<IDXARGBReadWritePtr> w = WriteLock(s.Get());
  ComPtr<IDXARGBReadPtr> r = ReadLock(s.Get());
  // Drops the test's own reference; from here on only the two pointers keep the bytes alive.
  s.Reset();
  std::vector<DXPMSAMPLE> got(3);
  ASSERT_EQ(r->MoveToRow(1), S_OK);
  ASSERT_EQ(r->UnpackPremult(got.data(), 3, FALSE), S_OK);
  EXPECT_EQ(std::memcmp(got.data(), row1.data(), 12), 0);
  ASSERT_EQ(w->MoveToRow(1), S_OK);
  // Only the return code can be checked, as the test has no surface left to read the bytes from.
  EXPECT_EQ(w->PackPremult(got.data(), 3, FALSE), S_OK);
  r.Reset();
  w.Reset();
}

}  // namespace
