/*
 * Checks the byte layout of the stream storage and how it behaves when the data lies or ends too
 * soon. Values are found by position alone, so each read must leave the stream exactly where the
 * next value begins. A test builds its bytes with Le32, wraps them in a StreamStorage, and looks
 * at both the result code and the target buffer.
 */
#include "persistence/StreamPersistence.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct StreamStorage {
  ComPtr<IStream> stream;
  ComPtr<IVXPersistence> storage;
  explicit StreamStorage(const std::vector<BYTE>& bytes = {}) {
    // EXPECT and not ASSERT, because an ASSERT returns from its function and cannot be used in a
    // constructor.
    EXPECT_EQ(CreateMemoryStreamFrom(bytes.data(), bytes.size(), stream.GetAddressOf()), S_OK);
    storage = ComPtr<IVXPersistence>(new CVXStreamPersistence(stream.Get()));
  }
  std::vector<BYTE> Contents() {
    std::vector<BYTE> bytes;
    EXPECT_EQ(ReadStreamContents(stream.Get(), &bytes), S_OK);
    return bytes;
  }
};

// Lowest byte first, with the tail added unchanged: 9 becomes 09 00 00 00. The cast to unsigned
// makes -1 four FF bytes.
std::vector<BYTE> Le32(std::initializer_list<int32_t> words, std::vector<BYTE> tail = {}) {
  std::vector<BYTE> bytes;
  for (int32_t w : words) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(static_cast<uint32_t>(w) >> (8 * i)));
  }
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

TEST(StreamPersistence, StringsAreWrittenAsUtf16AndReadBack) {
  StreamStorage s;
  ASSERT_EQ(s.storage->WriteValue("ab", 3, "Name", String, VT_EMPTY), S_OK);
  ASSERT_EQ(s.storage->WriteValue(nullptr, 0, "None", String, VT_EMPTY), S_OK);
  // A text is the marker -1, a count of characters, then two bytes for each. "ab" was passed with
  // size 3, but its closing zero is neither counted nor stored. A null text is the marker and a
  // count of 0.
  EXPECT_EQ(s.Contents(), (std::vector<BYTE>{0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0,    0, 0, 0x61, 0,
                                             0x62, 0,    0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0,    0}));
  StreamStorage r(s.Contents());
  char text[8] = "xxxxxxx";
  ASSERT_EQ(r.storage->ReadValue(text, sizeof text, "Name", String, VT_EMPTY), S_OK);
  EXPECT_STREQ(text, "ab");
  ASSERT_EQ(r.storage->ReadValue(text, sizeof text, "None", String, VT_EMPTY), S_OK);
  EXPECT_STREQ(text, "");
}

TEST(StreamPersistence, StringCountsFromTheDataNeverSizeAnything) {
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
    HRESULT result;
    const char* text;  // what the buffer holds afterwards
  };
  // A first count of 0 or more means single-byte text; -1 announces UTF-16 with its own count. A
  // four-byte buffer keeps three characters and the closing zero. 0x40000000 characters would be
  // 0x80000000 bytes, past a signed 32-bit size, and give E_FAIL. One fewer still fits, so the
  // read is tried, runs out of data and gives S_FALSE.
  const Case cases[] = {
      {"ANSI text cut to the buffer, the rest skipped", Le32({9}, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'}), S_OK,
       "abc"},
      {"UTF-16 text cut to the buffer", Le32({-1, 5}, {'v', 0, 'w', 0, 'x', 0, 'y', 0, 'z', 0}), S_OK, "vwx"},
      {"count below -1", Le32({-2}), E_FAIL, "old"},
      {"UTF-16 count of 0x40000000", Le32({-1, 0x40000000}), E_FAIL, "old"},
      {"UTF-16 count of 0x3FFFFFFF over ten bytes", Le32({-1, 0x3FFFFFFF}, {'a', 0}), S_FALSE, "old"},
      {"ANSI count of 0x7FFFFFFF over a short stream", Le32({0x7FFFFFFF}, {'a', 'b'}), S_FALSE, "old"},
      {"no count at all", {1, 2}, S_FALSE, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamStorage s(c.bytes);
    char text[4] = "old";
    EXPECT_EQ(s.storage->ReadValue(text, sizeof text, "Name", String, VT_EMPTY), c.result);
    EXPECT_STREQ(text, c.text);
  }
  // What follows a cut text is read from its right place.
  StreamStorage s(Le32({6}, {'a', 'b', 'c', 'd', 'e', 'f', 0x2A, 0, 0, 0}));
  // Room for "ab" and a zero. The other four letters must be skipped, or the next read would not
  // start at the 2A.
  char text[3] = {};
  ASSERT_EQ(s.storage->ReadValue(text, sizeof text, "Name", String, VT_EMPTY), S_OK);
  EXPECT_STREQ(text, "ab");
  int32_t next = 0;
  ASSERT_EQ(s.storage->ReadValue(&next, 4, "Next", Typed, VT_I4), S_OK);
  EXPECT_EQ(next, 42);
}

TEST(StreamPersistence, AValueCutByTheEndIsLeftWhole) {
  StreamStorage s({0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
  int32_t first = -1, second = -1;
  EXPECT_EQ(s.storage->ReadValue(&first, 4, "A", Typed, VT_I4), S_OK);
  EXPECT_EQ(first, 0x04030201);
  // Only two of the four bytes are left, so the result is S_FALSE and the target keeps its old
  // value.
  EXPECT_EQ(s.storage->ReadValue(&second, 4, "B", Typed, VT_I4), S_FALSE);
  EXPECT_EQ(second, -1);  // not 0x0605 mixed into the old bytes
  BYTE record[64];
  std::memset(record, 0x5A, sizeof record);
  EXPECT_EQ(s.storage->ReadValue(record, 64, "Seg_0", Bytes, VT_EMPTY), S_FALSE);
  for (BYTE b : record) ASSERT_EQ(b, 0x5A);
}

}  // namespace
