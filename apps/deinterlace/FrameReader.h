#pragma once
// Where the media source gets its frames: the built-in test pictures, raw or Y4M bytes,
// or anything FFmpeg decodes. A reader hands out frames already in the packed layout the
// filter receives, written straight into the buffer it is given.
#include <cstdint>
#include <memory>
#include <string>

#include "PackedFormat.h"

struct SourceInfo {
  PackedGeometry geometry;  // what the filter receives
  Rational rate;            // nominal frame rate
  int64_t frameCount = -1;  // -1 when not known
  std::string container;    // "test pattern", "raw", "yuv4mpegpipe", "matroska,webm" ...
  std::string pixelFormat;  // the input's own pixel format
  std::string fieldOrder;   // "top field first", "bottom field first", "progressive", or empty
  bool seekable = false;
};

struct FrameTimes {
  int64_t start = 0;  // 100 ns units from the start of the input
  int64_t stop = 0;
};

class FrameReader {
 public:
  virtual ~FrameReader() = default;
  virtual const SourceInfo& Info() const = 0;
  // One frame into dst (Info().geometry's stride and orientation, ImageSize bytes).
  // False at the end of the input. Throws HostError when the input cannot be read.
  virtual bool ReadFrame(uint8_t* dst, FrameTimes* times) = 0;
  // Positions the reader so that the next ReadFrame returns the frame whose interval
  // holds t; returns that frame's start time. Throws HostError when it cannot.
  virtual int64_t SeekTo(int64_t t) = 0;
  // A condition worth one warning line once the run is over (damaged data), or empty.
  virtual std::string Warning() const { return {}; }
  // On: a read that waits for data (a pipe) gives up with an error soon; off again
  // before the next run.
  virtual void Interrupt(bool on) { (void)on; }
};
