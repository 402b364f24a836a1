/*
 * Takes the sample allocator through its cycle of SetProperties, Commit, GetBuffer, Release and
 * Decommit, and checks what each state permits. The fixture owns one allocator and compares the
 * count of live objects before and after a test, so a sample or allocator left behind fails the
 * test that leaked it. The threaded tests first wait until WaitingCount shows the callers blocked
 * and then release a sample or decommit, which makes sure that a real wake-up is tested. Free and
 * allocated counts show when buffers return and when their memory goes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "SpinUntil.h"
#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/Allocator.h"

namespace {

// A test must release its samples before it ends: one still out keeps the allocator alive, and the
// object count in TearDown no longer matches.
class AllocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the allocator is created, so TearDown also proves that the allocator itself is
    // gone.
    liveAtStart = ActiveObjectCount();
    allocator = new CMemAllocator("test allocator", nullptr, nullptr);
    allocator->NonDelegatingAddRef();
  }
  void TearDown() override {
    // Harmless after a test that has already decommitted, as a second Decommit also returns S_OK.
    allocator->Decommit();
    allocator->NonDelegatingRelease();
    EXPECT_EQ(ActiveObjectCount(), liveAtStart);
  }

  // Passes a local result structure even when the caller wants none, because SetProperties refuses
  // a null one. The defaults are valid, so a test names just the values it varies.
  HRESULT Set(LONG count, LONG size, LONG align = 1, LONG prefix = 0, ALLOCATOR_PROPERTIES* actualOut = nullptr) {
    ALLOCATOR_PROPERTIES request{count, size, align, prefix};
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(&request, &actual);
    if (actualOut) *actualOut = actual;
    return hr;
  }

  // Waits (yielding, no sleeping) until n threads are blocked in GetBuffer.
  void WaitForWaiters(LONG n) {
    // A failed assertion leaves this helper but not the test that called it.
    ASSERT_TRUE(SpinUntil([&] { return allocator->WaitingCount() >= n; }))
        << allocator->WaitingCount() << " of " << n << " callers wait in GetBuffer";
  }

  LONG liveAtStart = 0;
  CMemAllocator* allocator = nullptr;
};

// The refused values each miss in their own way: 24 is a multiple of 8 but no power of two, and
// 131072 is a power of two but above 65536.
TEST_F(AllocatorTest, AlignmentMustBeAPowerOfTwoUpTo64K) {
  const struct {
    LONG align;
    HRESULT expected;
  } cases[] = {
      {1, S_OK},           {2, S_OK},           {16, S_OK},           {4096, S_OK},         {65536, S_OK},
      {0, VFW_E_BADALIGN}, {3, VFW_E_BADALIGN}, {24, VFW_E_BADALIGN}, {-4, VFW_E_BADALIGN}, {131072, VFW_E_BADALIGN}};
  for (const auto& c : cases) {
    EXPECT_EQ(Set(1, 100, c.align), c.expected) << c.align;
  }
  EXPECT_EQ(Set(-1, 100), E_INVALIDARG);
  EXPECT_EQ(Set(1, -100), E_INVALIDARG);
  EXPECT_EQ(Set(1, 100, 1, -1), E_INVALIDARG);
  // The next multiple of 16 after 0x7FFFFFFF is 0x80000000, one more than a LONG can hold.
  EXPECT_EQ(Set(1, 0x7FFFFFFF, 16, 0), E_INVALIDARG);  // rounding would overflow
  ALLOCATOR_PROPERTIES request{1, 1, 1, 0};
  EXPECT_EQ(allocator->SetProperties(&request, nullptr), E_POINTER);
  EXPECT_EQ(allocator->SetProperties(nullptr, &request), E_POINTER);
}

TEST_F(AllocatorTest, BuffersAreAlignedWithTheirPrefix) {
  ALLOCATOR_PROPERTIES actual{};
  ASSERT_EQ(Set(3, 100, 16, 8, &actual), S_OK);
  // 100 + 8 rounds up to 112; the reported size excludes the prefix.
  EXPECT_EQ(actual.cBuffers, 3);
  // 112 bytes per buffer less the 8 of the prefix: rounding gives the caller 4 bytes more than the
  // 100 asked for.
  EXPECT_EQ(actual.cbBuffer, 104);
  EXPECT_EQ(actual.cbAlign, 16);
  EXPECT_EQ(actual.cbPrefix, 8);
  ALLOCATOR_PROPERTIES got{};
  ASSERT_EQ(allocator->GetProperties(&got), S_OK);
  EXPECT_EQ(got.cbBuffer, 104);

  ASSERT_EQ(allocator->Commit(), S_OK);
  IMediaSample* samples[3] = {};
  std::set<uintptr_t> starts;
  for (auto*& s : samples) {
    ASSERT_EQ(allocator->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    BYTE* p = nullptr;
    ASSERT_EQ(s->GetPointer(&p), S_OK);
    EXPECT_EQ(s->GetSize(), 104);
    // Alignment applies to the start of the prefix, so the data pointer itself lies 8 past a
    // multiple of 16.
    EXPECT_EQ((reinterpret_cast<uintptr_t>(p) - 8) % 16, 0u);
    // The prefix and the whole buffer are usable (the sanitizer build checks the bounds).
    p[-8] = 1;
    p[103] = 2;
    starts.insert(reinterpret_cast<uintptr_t>(p));
  }
  ASSERT_EQ(starts.size(), 3u);
  // The set is sorted, so its first two entries are neighbours; less than 112 between them would
  // mean that one buffer runs into the next one's prefix.
  EXPECT_GE(*std::next(starts.begin()) - *starts.begin(), 112u);
  for (auto* s : samples) s->Release();
  EXPECT_EQ(allocator->FreeCount(), 3);
}

TEST_F(AllocatorTest, PropertiesAreFixedWhileCommittedOrWithSamplesOut) {
  ASSERT_EQ(Set(1, 16), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  EXPECT_EQ(Set(2, 32), VFW_E_ALREADY_COMMITTED);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(allocator->Decommit(), S_OK);
  // Decommitted, yet still refused with another error: the sample out there uses memory laid out
  // by the old properties.
  EXPECT_EQ(Set(2, 32), VFW_E_BUFFERS_OUTSTANDING);
  // The memory stays until the sample is back, then goes.
  EXPECT_EQ(allocator->AllocatedCount(), 1);
  // With the allocator decommitted, the last sample to return frees the memory, and new properties
  // are accepted again.
  sample->Release();
  EXPECT_EQ(allocator->AllocatedCount(), 0);
  EXPECT_EQ(Set(2, 32), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  EXPECT_EQ(allocator->AllocatedCount(), 2);
}

TEST_F(AllocatorTest, GetBufferNeedsSizeAndCommit) {
  // A non-null start value, so the null found after the failure must have been stored by
  // GetBuffer.
  IMediaSample* sample = reinterpret_cast<IMediaSample*>(1);
  EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_SIZENOTSET);
  EXPECT_EQ(sample, nullptr);
  EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);
  ASSERT_EQ(Set(1, 16), S_OK);
  // Once the size is set the error changes from VFW_E_SIZENOTSET to VFW_E_NOT_COMMITTED.
  EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(allocator->GetBuffer(nullptr, nullptr, nullptr, 0), E_POINTER);
  ASSERT_EQ(allocator->Commit(), S_OK);
  EXPECT_EQ(allocator->Commit(), S_OK);
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  IMediaSample* second = nullptr;
  // The one buffer is out. Without AM_GBF_NOWAIT this call would block for good, as no other
  // thread is there to release it.
  EXPECT_EQ(allocator->GetBuffer(&second, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  EXPECT_EQ(second, nullptr);
  sample->Release();
  EXPECT_EQ(allocator->Decommit(), S_OK);
  EXPECT_EQ(allocator->Decommit(), S_OK);
  EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
}

TEST_F(AllocatorTest, RequestFlagsAreRecordedAndSamplesComeBackClean) {
  ASSERT_EQ(Set(1, 16), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr,
                                 AM_GBF_PREVFRAMESKIPPED | AM_GBF_NOTASYNCPOINT | AM_GBF_NOWAIT),
            S_OK);
  DWORD flags = 0;
  ASSERT_EQ(GetSampleRequestFlags(sample, &flags), S_OK);
  // AM_GBF_NOWAIT steers the call itself and is not recorded with the sample.
  EXPECT_EQ(flags, static_cast<DWORD>(AM_GBF_PREVFRAMESKIPPED | AM_GBF_NOTASYNCPOINT));
  REFERENCE_TIME start = 10;
  REFERENCE_TIME stop = 20;
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(TRUE);
  sample->SetActualDataLength(3);
  sample->AddRef();
  EXPECT_EQ(sample->Release(), 1u);  // still held once
  EXPECT_EQ(allocator->FreeCount(), 0);
  sample->Release();
  EXPECT_EQ(allocator->FreeCount(), 1);

  IMediaSample* again = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&again, nullptr, nullptr, 0), S_OK);
  // With a single buffer the next request must get the same one, which makes leftovers from the
  // first use visible.
  EXPECT_EQ(again, sample);  // the same buffer, reset
  ASSERT_EQ(GetSampleRequestFlags(again, &flags), S_OK);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(again->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(again->IsSyncPoint(), S_FALSE);
  // Back to the full buffer size, not the 3 set before.
  EXPECT_EQ(again->GetActualDataLength(), 16);
  again->Release();
}

TEST_F(AllocatorTest, BlockedGetBufferGetsTheSampleAnotherThreadReleases) {
  ASSERT_EQ(Set(1, 16), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  IMediaSample* held = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);

  HRESULT waited = E_FAIL;
  IMediaSample* got = nullptr;
  std::thread waiter([&] { waited = allocator->GetBuffer(&got, nullptr, nullptr, 0); });
  // If the release came first, the waiter would find a free buffer at once and the wake-up would
  // go untested.
  WaitForWaiters(1);
  std::thread releaser([&] { held->Release(); });
  releaser.join();
  waiter.join();
  EXPECT_EQ(waited, S_OK);
  EXPECT_EQ(got, held);
  EXPECT_EQ(allocator->WaitingCount(), 0);
  if (got) got->Release();
}

TEST_F(AllocatorTest, DecommitWakesEveryBlockedGetBuffer) {
  ASSERT_EQ(Set(1, 16), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  IMediaSample* held = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);

  HRESULT results[2] = {S_OK, S_OK};
  // Non-null start values, so each woken call must itself store the null.
  IMediaSample* got[2] = {reinterpret_cast<IMediaSample*>(1), reinterpret_cast<IMediaSample*>(1)};
  std::thread a([&] { results[0] = allocator->GetBuffer(&got[0], nullptr, nullptr, 0); });
  std::thread b([&] { results[1] = allocator->GetBuffer(&got[1], nullptr, nullptr, 0); });
  WaitForWaiters(2);
  ASSERT_EQ(allocator->Decommit(), S_OK);
  a.join();
  b.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(results[i], VFW_E_NOT_COMMITTED);
    EXPECT_EQ(got[i], nullptr);
  }
  // The buffer held through the Decommit is the last to return, and the memory goes with it.
  held->Release();
  EXPECT_EQ(allocator->AllocatedCount(), 0);
}

TEST_F(AllocatorTest, ADecommittedAllocatorOutlivesItsLastReferenceUntilTheSamplesReturn) {
  // Counts the fixture's own allocator too, so the checks below look at the difference.
  const LONG before = ActiveObjectCount();
  IMemAllocator* other = nullptr;
  ASSERT_EQ(CreateMemoryAllocator(&other), S_OK);
  ALLOCATOR_PROPERTIES request{2, 8, 1, 0};
  ALLOCATOR_PROPERTIES actual{};
  ASSERT_EQ(other->SetProperties(&request, &actual), S_OK);
  ASSERT_EQ(other->Commit(), S_OK);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(other->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(other->Decommit(), S_OK);
  // Drops the last outside reference while a sample is still out.
  other->Release();
  EXPECT_EQ(ActiveObjectCount(), before + 1);  // kept alive by the outstanding sample
  BYTE* p = nullptr;
  ASSERT_EQ(sample->GetPointer(&p), S_OK);
  // The last of the 8 bytes requested.
  p[7] = 0x5A;  // still valid memory
  sample->Release();
  EXPECT_EQ(ActiveObjectCount(), before);
}

TEST_F(AllocatorTest, ManyThreadsShareTheBuffers) {
  ASSERT_EQ(Set(3, 64), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  constexpr int kThreads = 6;
  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  // Atomic because the six threads count failures at the same time.
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        IMediaSample* s = nullptr;
        if (allocator->GetBuffer(&s, nullptr, nullptr, 0) != S_OK) {
          ++failures;
          return;
        }
        BYTE* p = nullptr;
        s->GetPointer(&p);
        // Each thread fills the buffer with its own number and reads it back. With six threads on
        // three buffers, one handed to two threads at once would show a foreign number.
        std::memset(p, t, 64);  // exclusive use: nobody else writes this buffer now
        for (int k = 0; k < 64; ++k)
          if (p[k] != t) ++failures;
        s->Release();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(allocator->FreeCount(), 3);
}

}  // namespace
