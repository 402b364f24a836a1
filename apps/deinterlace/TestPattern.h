#pragma once
// The built-in test source ("test:"): interlaced moving pictures made on the fly. Each
// field is drawn at its own field time (top field first), so anything that moves shows
// real combing: scrolling stripes, a bar that sweeps across and a bouncing disc. A still
// area holds colour
// bars, a grey ramp and a patch of one-row horizontal lines (fine detail a deinterlacer
// must not smear where nothing moves). Exact time stamps from the frame rate; seekable.
#include <optional>
#include <string_view>
#include <vector>

#include "FrameReader.h"

struct TestPatternOptions {
  int32_t width = 720;
  int32_t height = 480;
  Rational rate{30000, 1001};
  int64_t frames = 300;
};

// "size=WxH,rate=N/D,frames=N" (any subset, any order; also "format=NAME", which sets
// *format when given). Throws a usage error naming the bad part.
TestPatternOptions ParseTestPatternOptions(std::string_view text, std::optional<PackedFormat>* format);

class TestPatternReader final : public FrameReader {
 public:
  TestPatternReader(const TestPatternOptions& options, PackedFormat format, bool bottomUp);

  const SourceInfo& Info() const override { return m_info; }
  bool ReadFrame(uint8_t* dst, FrameTimes* times) override;
  int64_t SeekTo(int64_t t) override;

  // Draws frame n into dst without moving the reader (used by tests of the pattern).
  void DrawFrame(int64_t n, uint8_t* dst) const;

 private:
  struct Color {
    uint8_t r, g, b;
  };
  // One horizontal span [x0, x1) of picture row y in colour c.
  void FillSpan(uint8_t* frame, int32_t y, int32_t x0, int32_t x1, Color c) const;
  void DrawField(uint8_t* frame, int parity, double seconds) const;

  SourceInfo m_info;
  PackedGeometry m_geometry;
  std::vector<uint8_t> m_background;  // the still picture, in the packed layout
  int64_t m_next = 0;
};
