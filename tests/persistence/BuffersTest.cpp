/*
 * Tests the growable byte buffers: CBuffer and CHeapBuffer share CBaseBuffer, which is handed its
 * free and resize functions by the derived class. That lets a fake pair stand in for real memory,
 * so growth near the 32-bit limit can be tried without allocating it. The other tests follow
 * length and capacity through appending, swapping and formatting.
 */
#include "persistence/Buffers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/Heap.h"

namespace {

TEST(Buffers, AppendGrowsToExactlyTheLengthAndKeepsTheBytes) {
  CBuffer buffer;
  EXPECT_EQ(buffer.Append("", 0), S_OK);
  EXPECT_EQ(buffer.Data(), nullptr);  // nothing appended, nothing allocated
  ASSERT_EQ(buffer.Append("abc", 3), S_OK);
  ASSERT_EQ(buffer.Append("de", 2), S_OK);
  EXPECT_EQ(buffer.Length(), 5);
  EXPECT_EQ(buffer.Capacity(), 5);
  EXPECT_EQ(std::memcmp(buffer.Data(), "abcde", 5), 0);
  // A reserve below the capacity succeeds and does not shrink the block. Empty then drops the
  // length and keeps the block, while FreeStorage gives the block up.
  EXPECT_TRUE(buffer.Reserve(3));
  EXPECT_EQ(buffer.Capacity(), 5);
  buffer.Empty();
  EXPECT_EQ(buffer.Length(), 0);
  EXPECT_EQ(buffer.Capacity(), 5);
  buffer.FreeStorage();
  EXPECT_EQ(buffer.Data(), nullptr);
  EXPECT_EQ(buffer.Capacity(), 0);
}

TEST(Buffers, SwapExchangesContentsAndRefusesNone) {
  CBuffer a, b;
  ASSERT_EQ(a.Append("xyz", 3), S_OK);
  EXPECT_EQ(a.Swap(nullptr), E_POINTER);
  EXPECT_EQ(a.Length(), 3);
  ASSERT_EQ(a.Swap(&b), S_OK);
  EXPECT_EQ(a.Length(), 0);
  EXPECT_EQ(a.Data(), nullptr);
  ASSERT_EQ(b.Length(), 3);
  EXPECT_EQ(std::memcmp(b.Data(), "xyz", 3), 0);
}

TEST(Buffers, FormatCountsItsTerminatingZero) {
  // Both kinds run through the base pointer and are deleted through it, which needs a virtual
  // destructor in the base.
  for (CBaseBuffer* buffer : {static_cast<CBaseBuffer*>(new CBuffer), static_cast<CBaseBuffer*>(new CHeapBuffer)}) {
    ASSERT_EQ(buffer->Format("%s-%d", "seg", 12), S_OK);
    EXPECT_EQ(buffer->Length(), 7);
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer->Data()), "seg-12");
    // The second text replaces the first instead of following it: 300 characters and the zero make
    // 301.
    ASSERT_EQ(buffer->Format("%s", std::string(300, 'x').c_str()), S_OK);
    EXPECT_EQ(buffer->Length(), 301);
    delete buffer;
  }
}

// A buffer whose block is a fake: resizes are recorded, sizes near the 32-bit limit granted
// without memory behind them.
BYTE g_fakeBlock[16];
std::vector<size_t> g_resizes;
void FakeFree(void*) {}
void* FakeResize(void*, size_t size) {
  g_resizes.push_back(size);
  return g_fakeBlock;
}

// Claims a length and capacity 15 below the largest signed 32-bit value over a block of 16 bytes,
// so nothing may really be written through it.
class CNearLimitBuffer : public CBaseBuffer {
 public:
  CNearLimitBuffer() : CBaseBuffer(FakeFree, FakeResize) {
    m_pData = g_fakeBlock;
    m_lLength = 0x7FFFFFF0;
    m_lCapacity = 0x7FFFFFF0;
  }
};

TEST(Buffers, GrowthPastTheThirtyTwoBitFieldsIsRefusedUnchanged) {
  g_resizes.clear();
  CNearLimitBuffer buffer;
  const BYTE bytes[32] = {};
  // 0x7FFFFFF0 + 32 is 0x80000010, past the largest value the fields hold.
  EXPECT_EQ(buffer.Append(bytes, 32), E_OUTOFMEMORY);
  EXPECT_EQ(buffer.Length(), 0x7FFFFFF0);
  EXPECT_FALSE(buffer.Reserve(size_t{0x80000000}));
  EXPECT_FALSE(buffer.Reserve(SIZE_MAX));
  EXPECT_EQ(buffer.Capacity(), 0x7FFFFFF0);
  EXPECT_TRUE(g_resizes.empty());  // refused before any resize, never a wrapped size
  // The limit itself is still granted, and the recorded size shows that it reached the resize
  // function unchanged.
  EXPECT_TRUE(buffer.Reserve(0x7FFFFFFF));
  ASSERT_EQ(g_resizes.size(), 1u);
  EXPECT_EQ(g_resizes[0], 0x7FFFFFFFu);
}

TEST(Buffers, HeapBufferLivesOnTheProcessHeap) {
  CHeapBuffer* buffer = new CHeapBuffer;
  ASSERT_EQ(buffer->Append("12345678", 8), S_OK);
  EXPECT_EQ(buffer->Length(), 8);
  delete buffer;
  void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 64);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(static_cast<BYTE*>(block)[63], 0);
  void* bigger = HeapReAlloc(GetProcessHeap(), 0, block, 4096);
  ASSERT_NE(bigger, nullptr);
  // A handle that is not the process heap is refused and the block stays as it was, so it is still
  // there to be freed next.
  EXPECT_EQ(HeapReAlloc(reinterpret_cast<HANDLE>(1), 0, bigger, 8), nullptr);
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, bigger));
}

}  // namespace
