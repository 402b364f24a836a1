#pragma once
// Where the media source gets its frames: the built-in test pictures, raw or Y4M bytes,
// or anything FFmpeg decodes. A reader hands out frames already in the packed layout the
// filter receives, written straight into the buffer it is given.
#include <cstdint>
#include <memory>
#include <string>

#include "PackedFormat.h"

class StreamCopy;

// Which field of an interlaced frame is the earlier moment, as the input declares it.
enum class FieldOrder { Unknown, Progressive, TopFirst, BottomFirst };

// The colour description and shape of the input's pictures, carried to the output.
struct VideoColour {
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  AVChromaLocation chromaLocation = AVCHROMA_LOC_UNSPECIFIED;
  Rational aspect{1, 1};  // sample (pixel) aspect ratio
};

struct SourceInfo {
  PackedGeometry geometry;  // what the filter receives
  Rational rate;            // nominal frame rate
  int64_t frameCount = -1;  // -1 when not known
  // How many frames the input may have beyond frameCount: 0 when that is the count itself
  // (an index, the file's size), a couple when it comes from a duration, -1 when it is
  // only a guess (a duration from the bit rate).
  int64_t frameCountShortfall = -1;
  std::string container;    // "test pattern", "raw", "yuv4mpegpipe", "matroska,webm" ...
  std::string pixelFormat;  // the input's own pixel format
  std::string fieldOrder;   // "top field first", "bottom field first", "progressive", or empty
  bool seekable = false;
  FieldOrder order = FieldOrder::Unknown;        // what fieldOrder says, for the host's settings
  AVPixelFormat sourcePixFmt = AV_PIX_FMT_NONE;  // the input's pixel format, when FFmpeg names it
  VideoColour colour;
  int64_t timeOrigin = 0;      // 100 ns: the first frame's time after the input's start
  std::string conversionNote;  // one warning line about the pixel conversion, or empty
};

struct FrameTimes {
  int64_t start = 0;  // 100 ns units from the start of the input
  int64_t stop = 0;
  bool interlaced = false;  // the decoder marks the frame interlaced (nothing marked: not)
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
  // Off: interlaced pictures' chroma is read as one picture's, not field by field, for a
  // filter that hands every frame on as it came (so that the output keeps its bytes).
  // Before the first ReadFrame.
  virtual void SetChromaByField(bool on) { (void)on; }
  // The input's other streams (sound, subtitles) for the output to copy; null when there
  // are none.
  virtual std::shared_ptr<StreamCopy> OtherStreams() const { return nullptr; }
};
