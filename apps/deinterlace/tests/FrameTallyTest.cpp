// The tally's frame digest is XXH3-64 of the picture bytes: the values below are xxhsum's
// (`xxhsum -H3 FILE`, xxHash 0.8.1) for files holding the same bytes, padding left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FrameTally.h"

namespace {

constexpr size_t kRows = 4;
constexpr size_t kRowBytes = 1441;
constexpr size_t kStride = 1444;

// The picture bytes, row after row: ((i * 7 + i / 251) & 0xFF) for i = 0, 1, ...
std::vector<uint8_t> Picture() {
  std::vector<uint8_t> bytes(kRows * kRowBytes);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// The same picture in rows of kStride bytes, the padding filled with `pad`.
std::vector<uint8_t> Padded(const std::vector<uint8_t>& picture, uint8_t pad) {
  std::vector<uint8_t> frame(kRows * kStride, pad);
  for (size_t r = 0; r < kRows; ++r)
    std::copy(picture.begin() + r * kRowBytes, picture.begin() + (r + 1) * kRowBytes, frame.begin() + r * kStride);
  return frame;
}

TEST(FrameTally, DigestIsXxh3OfThePictureBytes) {
  const std::vector<uint8_t> picture = Picture();
  const std::string word = "deinterlace";
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    uint64_t xxhsum;
  } cases[] = {
      {"empty", {}, 0x2d06800538d394c2ull},
      {"a word", std::vector<uint8_t>(word.begin(), word.end()), 0x6f66d1dbc0726bd8ull},
      {"a picture", picture, 0x653bcbdf92cd0810ull},
  };
  const FrameTally tally;
  for (const auto& c : cases) EXPECT_EQ(tally.Digest(c.bytes.data(), c.bytes.size()), c.xxhsum) << c.name;

  // Rows given: the same picture with padded rows has the same digest, whatever the padding.
  FrameTally rows;
  rows.SetRows(kRowBytes, kStride, kRows);
  for (uint8_t pad : {uint8_t{0x00}, uint8_t{0xEE}}) {
    const std::vector<uint8_t> frame = Padded(picture, pad);
    EXPECT_EQ(rows.Digest(frame.data(), frame.size()), 0x653bcbdf92cd0810ull) << int{pad};
  }
  // Rows that stand without padding are one run.
  FrameTally tight;
  tight.SetRows(kRowBytes, kRowBytes, kRows);
  EXPECT_EQ(tight.Digest(picture.data(), picture.size()), 0x653bcbdf92cd0810ull);
}

// The count the digest serves: an output that differs from its input in the padding only
// is unchanged, one that differs in a picture byte is changed.
TEST(FrameTally, OnlyPictureBytesChangeAFrame) {
  const std::vector<uint8_t> input = Padded(Picture(), 0x00);
  std::vector<uint8_t> paddingOnly = Padded(Picture(), 0x5A);
  std::vector<uint8_t> pictureByte = input;
  pictureByte[kStride + 7] ^= 1;

  FrameTally tally;
  tally.SetRows(kRowBytes, kStride, kRows);
  tally.OfferInput(input.data(), input.size(), 0, 100);
  tally.OfferOutput(paddingOnly.data(), paddingOnly.size(), 0);
  tally.OfferInput(input.data(), input.size(), 100, 200);
  tally.OfferOutput(pictureByte.data(), pictureByte.size(), 100);
  const FrameTally::Counts counts = tally.Result();
  EXPECT_EQ(counts.unchanged, 1);
  EXPECT_EQ(counts.changed, 1);
}

}  // namespace
