// Named mappings: one block per name in the process, freed with its last handle and view.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32/Event.h"
#include "platform/win32/FileMapping.h"

namespace {

constexpr char16_t kName[] = u"mapping-test/block";

TEST(FileMapping, OneNameIsOneBlockFreedWithItsLastHandleAndView) {
  // Later counts are compared with this one, so names held elsewhere in the process do not matter.
  const size_t before = NamedMappingCount();
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, kName), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  HANDLE first = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, kName);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // Creating a name that exists still succeeds and gives a usable handle. Only the thread error
  // tells the caller that it joined a block and may find data in it.
  HANDLE second = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, kName);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(NamedMappingCount(), before + 1);

  auto* a = static_cast<unsigned char*>(MapViewOfFile(first, FILE_MAP_ALL_ACCESS, 0, 0, 16));
  // A length of 0 maps the block from the offset to its end, here 16 bytes. Both views show the
  // same memory, so the byte written through a is read through b.
  auto* b = static_cast<unsigned char*>(MapViewOfFile(second, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_TRUE(a && b);
  const unsigned char zeros[16] = {};
  EXPECT_EQ(std::memcmp(a, zeros, 16), 0);
  a[3] = 0x5A;
  EXPECT_EQ(b[3], 0x5A);
  EXPECT_EQ(MapViewOfFile(first, FILE_MAP_ALL_ACCESS, 0, 0, 17), nullptr);  // past the block

  EXPECT_TRUE(CloseHandle(first));
  EXPECT_TRUE(CloseHandle(second));
  EXPECT_EQ(NamedMappingCount(), before + 1);  // the views keep it
  EXPECT_TRUE(UnmapViewOfFile(a));
  EXPECT_TRUE(UnmapViewOfFile(b));
  // The view is already gone, so a second unmap fails instead of giving up a reference twice.
  EXPECT_FALSE(UnmapViewOfFile(b));
  EXPECT_EQ(NamedMappingCount(), before);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, kName), nullptr);

  // A new block of that name starts zeroed.
  HANDLE again = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, kName);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  auto* c = static_cast<unsigned char*>(MapViewOfFile(again, FILE_MAP_ALL_ACCESS, 0, 0, 16));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::memcmp(c, zeros, 16), 0);
  UnmapViewOfFile(c);
  CloseHandle(again);
}

TEST(FileMapping, BadArgumentsAreRefused) {
  EXPECT_EQ(CreateFileMappingW(nullptr, nullptr, PAGE_READWRITE, 0, 16, kName), nullptr);  // a file
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, kName), nullptr);
  // The size comes as a high and a low half: 1 and 0 mean 4 GiB, which is refused, while the 0 and
  // 0 above mean an empty block.
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 1, 0, kName), nullptr);
  HANDLE event = CreateEvent(TRUE, FALSE);
  EXPECT_EQ(MapViewOfFile(event, FILE_MAP_ALL_ACCESS, 0, 0, 0), nullptr);  // not a mapping
  EXPECT_TRUE(CloseHandle(event));                                         // one CloseHandle for every kind
  EXPECT_FALSE(CloseHandle(event));
}

}  // namespace
