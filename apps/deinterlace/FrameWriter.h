#pragma once
// Where the media sink puts the frames the filter delivers: nowhere (null), raw or Y4M
// bytes on a file or standard output, or a container written by FFmpeg's libraries.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <utility>
#include <vector>

#include "FrameReader.h"
#include "PackedFormat.h"

struct SinkFormat {
  PackedGeometry geometry;  // the filter's output frames
  Rational rate;            // the output's nominal frame rate
  // What the input carries that the output keeps.
  AVPixelFormat sourcePixFmt = AV_PIX_FMT_NONE;  // the default output pixel format
  VideoColour colour;
  int64_t timeOrigin = 0;               // 100 ns added to the sample times (the output starts at 0)
  std::shared_ptr<StreamCopy> streams;  // other streams to copy, or null
  bool cutStreamsAtVideoEnd = false;    // the run stops early: no sound past the last frame
};

// An output frame converted into the writer's own picture, waiting to be written.
class PreparedFrame {
 public:
  virtual ~PreparedFrame() = default;
};

class FrameWriter {
 public:
  virtual ~FrameWriter() = default;
  // Before the first frame. Throws HostError.
  virtual void Open(const SinkFormat& format) = 0;
  // One output frame (Stride x Height bytes) goes out in two steps, which may run on two
  // threads, each taking the frames in their order: Prepare converts it into the writer's
  // own picture, or gives null when Put takes the frame's bytes as they are (they must
  // then stay valid until Put returns); Put writes it with its sample times (100 ns, from
  // the start of the run). Both throw HostError.
  virtual std::unique_ptr<PreparedFrame> Prepare(const uint8_t* frame) = 0;
  virtual void Put(const uint8_t* frame, std::unique_ptr<PreparedFrame> prepared, int64_t start, int64_t stop) = 0;
  // Both steps on the caller's thread.
  void Write(const uint8_t* frame, int64_t start, int64_t stop) { Put(frame, Prepare(frame), start, stop); }
  // Whether the frames cost the writer more than a copy (a conversion, an encoder), once
  // open: work worth threads of its own.
  virtual bool Converts() const { return true; }
  // Whether the frames go nowhere (the null output).
  virtual bool Discards() const { return false; }
  // After the last frame: trailers, flushing, closing. Throws HostError.
  virtual void Finish() = 0;
  // What is written, for the summary ("FFV1 yuv422p in matroska").
  virtual std::string Description() const = 0;
  // Lines worth telling once the output is open (the encoder chosen, a stream dropped).
  virtual std::vector<std::string> Notes() const { return {}; }
};

enum class OutputKind { Null, Raw, Y4m, Container };

struct OutputOptions {
  OutputKind kind = OutputKind::Null;
  std::string name;         // for messages: the file name or "standard output"
  std::string path;         // the file finally written ("-": standard output)
  int fd = -1;              // where bytes go: opened by the run (a temporary file, a device, standard output)
  std::string container;    // libavformat's muxer name for OutputKind::Container
  std::string codec;        // --codec, or empty for the lossless default
  std::string pixelFormat;  // --output-pix-fmt, or empty
  // Encoder options: --crf, --preset, --bitrate (bits a second, 0: the encoder's own)
  // and --codec-opt key=value, in the order given.
  std::string crf, preset;
  int64_t bitrate = 0;
  std::vector<std::pair<std::string, std::string>> codecOptions;
};

std::unique_ptr<FrameWriter> MakeFrameWriter(const OutputOptions& options);

// The pixel format --output-pix-fmt names: AV_PIX_FMT_NONE for none given, AV_PIX_FMT_NB
// for the IYU2 layout itself (which FFmpeg has no name for). Throws HostError.
AVPixelFormat NamedPixelFormat(const std::string& name);

// Writes one packed frame as a PNG picture (FFmpeg's PNG encoder) as a new file; an
// existing one is replaced only with overwrite; range says what the frame's YUV codes
// span. Throws HostError.
void WritePng(const std::string& path, const PackedGeometry& geometry, const uint8_t* frame, bool overwrite,
              AVColorRange range);
