#pragma once
// Raw video (tightly packed frames in picture order, top row first) and YUV4MPEG2 from a
// file or from standard input. Frames already in the filter's layout are read straight
// into the sample buffer; others are read once and converted into it.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FrameConverter.h"
#include "FrameReader.h"
#include "ParallelRead.h"

struct RawInputOptions {
  std::string path;                    // "-" for standard input
  bool y4m = false;                    // else raw
  std::string pixelFormat;             // raw: a filter format name or an FFmpeg pixel format name
  int64_t width = 0, height = 0;       // raw
  Rational rate{25, 1};                // raw
  std::optional<PackedFormat> format;  // --format; else chosen from the pixel format
  bool bottomUp = false;
  std::optional<FieldOrder> fieldOrder;  // --field-order: overrides the Y4M header's
};

class RawVideoReader final : public FrameReader {
 public:
  // Opens the input and reads a Y4M header. Throws HostError (usage for bad options or a
  // file that is not what it claims, processing for read failures).
  explicit RawVideoReader(const RawInputOptions& options);
  ~RawVideoReader() override;

  const SourceInfo& Info() const override { return m_info; }
  bool ReadFrame(uint8_t* dst, FrameTimes* times) override;
  int64_t SeekTo(int64_t t) override;
  std::string Warning() const override { return m_warning; }

  void Interrupt(bool on) override { m_cancel = on; }
  void SetChromaByField(bool on) override;

 private:
  // Reads exactly n bytes; false at a clean end before the first byte. A partial read
  // throws (a truncated frame).
  bool ReadExact(uint8_t* dst, size_t n, bool* partial);
  size_t ReadSome(uint8_t* dst, size_t n);
  void ParseY4mHeader();
  bool ReadY4mFrameHeader();
  void MakeConverter();

  std::string m_name;
  int m_fd = -1;
  bool m_ownsFd = false;
  bool m_regular = false;
  std::atomic<bool> m_cancel{false};
  SourceInfo m_info;
  AVPixelFormat m_sourceFormat = AV_PIX_FMT_NONE;  // AV_PIX_FMT_NONE: bytes are the filter's layout
  int64_t m_frameBytes = 0;                        // picture bytes of one frame in the input
  int64_t m_headerBytes = 0;                       // Y4M stream header
  int64_t m_next = 0;                              // index of the next frame
  std::vector<uint8_t> m_scratch;                  // a frame to convert
  std::unique_ptr<PictureToPacked> m_converter;
  PictureSampling m_sampling;  // how the frames' samples are read
  bool m_interlaced = false;   // the field order (or --field-order) is top or bottom first
  std::string m_warning;
  // Y4M: whether the stream's frames are interlaced (its I tag), and the frame just read
  // (a mixed stream's frame header says); raw frames are marked nothing.
  bool m_streamInterlaced = false;
  bool m_frameInterlaced = false;
  // Regular files are read at explicit offsets, large blocks by several threads.
  off_t m_offset = 0;
  std::unique_ptr<ParallelRead> m_parallel;
};
