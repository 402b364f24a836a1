/*
 * Turns the filter's packed frames into output bytes for the null, raw and Y4M outputs, and leaves
 * containers and PNG pictures to the media library. Open settles the pixel format and makes the
 * converter, so it comes before the other steps. Prepare then converts a frame into a buffer taken
 * from a pool, and Put writes that buffer and gives it back for a later Prepare.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "Cancel.h"
#include "FrameConverter.h"
#include "FrameWriter.h"
#include "HostError.h"
#include "MediaLibrary.h"
#include "OutputFile.h"
#include "PicturePool.h"

namespace {

// NamedPixelFormat, without the media library for no name or a packed layout's.
AVPixelFormat OutputPixelFormat(const std::string& name) {
  if (name.empty()) return AV_PIX_FMT_NONE;
  if (auto packed = PackedFormatFromName(name)) {
    const AVPixelFormat f = FormatInfo(*packed).avFormat;
    // NB keeps a layout without an FFmpeg name apart from NONE, which Y4mWriter takes as no format
    // asked for and replaces by a default.
    return f == AV_PIX_FMT_NONE ? AV_PIX_FMT_NB : f;
  }
  return Media().namedPixelFormat(name);
}

// Bytes to a descriptor the run opened (a temporary file, a device, standard output);
// writes to pipes and devices wait without holding up a stop.
class FdOutput {
 public:
  FdOutput(int fd, const std::string& name) : m_name(name), m_fd(fd) {
    if (m_fd < 0) ProcessingError(m_name, "has no open file");
  }
  void WriteAll(const uint8_t* data, size_t n) {
    // The reason for a failure is in errno; ECANCELED comes from a stopped run and is told apart
    // from a real write error.
    if (WriteFully(m_fd, data, n) < 0) {
      if (errno == ECANCELED) ProcessingError(m_name, "interrupted");
      ProcessingError(m_name, "cannot write: " + ErrnoText(errno));
    }
  }

 private:
  std::string m_name;
  // Borrowed: nothing here closes it.
  int m_fd = -1;
};

// A picture of `fmt` in a buffer of its own, tightly packed.
struct PlanarBuffer final : PreparedFrame {
  std::vector<uint8_t> bytes;
  // These point into bytes, which must therefore not be resized after Allocate; a copy of the
  // struct would still point into the first one's storage.
  uint8_t* data[4] = {};
  int linesize[4] = {};
  // For yuv420p at 720 x 576, n is 414720 + 2 x 103680 = 622080 bytes.
  void Allocate(AVPixelFormat fmt, int w, int h) {
    const int n = Media().imageBytes(fmt, w, h);
    if (n <= 0) ProcessingError("output", "cannot lay out a picture");
    bytes.resize(static_cast<size_t>(n));
    Media().imageLayout(data, linesize, bytes.data(), fmt, w, h);
  }
};

// Drops every frame. Prepare's null is harmless because Put looks at neither argument, and
// Converts is false as there is no work to give a thread.
class NullWriter final : public FrameWriter {
 public:
  void Open(const SinkFormat&) override {}
  std::unique_ptr<PreparedFrame> Prepare(const uint8_t*) override { return nullptr; }
  void Put(const uint8_t*, std::unique_ptr<PreparedFrame>, int64_t, int64_t) override {}
  bool Converts() const override { return false; }
  bool Discards() const override { return true; }
  void Finish() override {}
  std::string Description() const override { return "nothing (null output)"; }
};

// Tightly packed frames, top row first: the filter's own bytes, or converted.
class RawWriter final : public FrameWriter {
 public:
  explicit RawWriter(const OutputOptions& o) : m_options(o), m_out(o.fd, o.name) {}
  void Open(const SinkFormat& format) override {
    m_geometry = format.geometry;
    AVPixelFormat target = OutputPixelFormat(m_options.pixelFormat);
    const auto packed = PackedFormatFromName(m_options.pixelFormat);
    // Direct means no converter: no format was asked for, or the one asked for is the layout the
    // frames already have. The default below can still undo it: YUY2 frames from a yuv420p input,
    // with no option given, end with target yuv420p and m_direct false.
    m_direct = m_options.pixelFormat.empty() || (packed && *packed == m_geometry.format);
    // By default the frames leave in the input's own pixel format.
    if (m_options.pixelFormat.empty() && format.sourcePixFmt != AV_PIX_FMT_NONE &&
        format.sourcePixFmt != FormatInfo(m_geometry.format).avFormat) {
      target = format.sourcePixFmt;
      m_direct = false;
    }
    if (!m_direct) {
      // The same nameless layout on both sides would have been direct, so here the frames have
      // another layout and there is no FFmpeg format to convert to.
      if (target == AV_PIX_FMT_NB) UsageError("--output-pix-fmt iyu2", "only iyu2 output gives iyu2 bytes");
      m_converter = Media().fromPacked(m_geometry, target, format.colour.range);
      m_target = target;
      m_formatName = PixelFormatName(target);
    } else {
      m_formatName = FormatName(m_geometry.format);
      // A non-empty m_tight tells Put to rearrange the rows. Bottom-up frames need it, and so do
      // padded ones, such as rows of 6 bytes in a stride of 8.
      if (m_geometry.bottomUp || m_geometry.Stride() != m_geometry.RowBytes())
        m_tight.resize(static_cast<size_t>(m_geometry.PackedFrameBytes()));
    }
  }
  // The filter's own bytes go out as they are; other formats are converted first.
  std::unique_ptr<PreparedFrame> Prepare(const uint8_t* frame) override {
    if (m_direct) return nullptr;
    // Null when no picture is free. Format and size are fixed by Open, so a returned picture fits
    // any later frame without a new layout.
    std::unique_ptr<PlanarBuffer> picture = m_pool.Take();
    if (!picture) {
      picture = std::make_unique<PlanarBuffer>();
      picture->Allocate(m_target, m_geometry.width, m_geometry.height);
    }
    if (!m_converter->Convert(frame, picture->data, picture->linesize))
      ProcessingError(m_options.name, "the pixel conversion failed");
    return picture;
  }
  void Put(const uint8_t* frame, std::unique_ptr<PreparedFrame> prepared, int64_t, int64_t) override {
    if (prepared) {
      // The cast holds because the caller hands back what this writer's own Prepare made.
      const auto& picture = static_cast<const PlanarBuffer&>(*prepared);
      m_out.WriteAll(picture.bytes.data(), picture.bytes.size());
      // Only after the write: once given back, the picture may be taken and overwritten by a
      // Prepare on the other thread.
      m_pool.Give(std::move(prepared));
      return;
    }
    if (m_tight.empty()) {
      m_out.WriteAll(frame, static_cast<size_t>(m_geometry.PackedFrameBytes()));
    } else {
      // One buffer is enough for all frames, since only Put touches it.
      PackedToTight(m_geometry, frame, m_tight.data());
      m_out.WriteAll(m_tight.data(), m_tight.size());
    }
  }
  void Finish() override {}
  // Meaningful only after Open; the copy into m_tight does not count as a conversion.
  bool Converts() const override { return !m_direct; }
  std::string Description() const override { return "raw " + m_formatName + " frames"; }

 private:
  OutputOptions m_options;
  FdOutput m_out;
  PackedGeometry m_geometry;
  bool m_direct = true;
  std::vector<uint8_t> m_tight;
  std::unique_ptr<PackedToPicture> m_converter;
  AVPixelFormat m_target = AV_PIX_FMT_NONE;
  PicturePool<PlanarBuffer> m_pool;
  std::string m_formatName;
};

// Writes a YUV4MPEG2 stream: one text header, then a FRAME line and the picture's planes for each
// frame. Every frame is converted, so unlike RawWriter's, this Prepare never returns null and Put
// relies on having a picture.
class Y4mWriter final : public FrameWriter {
 public:
  explicit Y4mWriter(const OutputOptions& o) : m_options(o), m_out(o.fd, o.name) {}
  void Open(const SinkFormat& format) override {
    m_geometry = format.geometry;
    AVPixelFormat target = OutputPixelFormat(m_options.pixelFormat);
    // With no option, the input's own format is kept if the stream can hold it. A 10-bit 4:2:0
    // input matches no case and falls through to the choice by packed layout: yuv422p for UYVY
    // frames, for example.
    if (target == AV_PIX_FMT_NONE) {
      switch (format.sourcePixFmt) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUV422P:
        case AV_PIX_FMT_YUV444P:
        case AV_PIX_FMT_YUV411P:
        case AV_PIX_FMT_GRAY8: target = format.sourcePixFmt; break;
        default: break;
      }
    }
    if (target == AV_PIX_FMT_NONE) {
      switch (m_geometry.format) {
        case PackedFormat::YUY2:
        case PackedFormat::UYVY: target = AV_PIX_FMT_YUV422P; break;
        case PackedFormat::Gray8: target = AV_PIX_FMT_GRAY8; break;
        default: target = AV_PIX_FMT_YUV444P; break;
      }
    }
    const char* tag = nullptr;
    // Both defaults above have a tag, so the error can only concern a format named by the option,
    // including the NB of a nameless layout.
    switch (target) {
      case AV_PIX_FMT_YUV420P:
        // The siting the input gives: MPEG-2's (left), DV's (top left), else JPEG's (centre).
        tag = format.colour.chromaLocation == AVCHROMA_LOC_LEFT      ? "420mpeg2"
              : format.colour.chromaLocation == AVCHROMA_LOC_TOPLEFT ? "420paldv"
                                                                     : "420jpeg";
        break;
      case AV_PIX_FMT_YUV422P: tag = "422"; break;
      case AV_PIX_FMT_YUV444P: tag = "444"; break;
      case AV_PIX_FMT_YUV411P: tag = "411"; break;
      case AV_PIX_FMT_GRAY8: tag = "mono"; break;
      default:
        UsageError("--output-pix-fmt " + m_options.pixelFormat,
                   "YUV4MPEG2 holds yuv420p, yuv422p, yuv444p, yuv411p or gray");
    }
    m_target = target;
    m_converter = Media().fromPacked(m_geometry, target, format.colour.range);
    // 0:0 is how YUV4MPEG2 says that the aspect is unknown. A finished header reads "YUV4MPEG2
    // W720 H576 F50:1 Ip A16:15 C420mpeg2", where Ip declares progressive frames.
    const Rational aspect = format.colour.aspect.Valid() ? format.colour.aspect : Rational{0, 0};
    m_header = "YUV4MPEG2 W" + std::to_string(m_geometry.width) + " H" + std::to_string(m_geometry.height) + " F" +
               std::to_string(format.rate.num) + ":" + std::to_string(format.rate.den) + " Ip A" +
               std::to_string(aspect.num) + ":" + std::to_string(aspect.den) + " C" + tag + "\n";
  }
  std::unique_ptr<PreparedFrame> Prepare(const uint8_t* frame) override {
    std::unique_ptr<PlanarBuffer> picture = m_pool.Take();
    if (!picture) {
      picture = std::make_unique<PlanarBuffer>();
      picture->Allocate(m_target, m_geometry.width, m_geometry.height);
    }
    if (!m_converter->Convert(frame, picture->data, picture->linesize))
      ProcessingError(m_options.name, "the pixel conversion failed");
    return picture;
  }
  void Put(const uint8_t*, std::unique_ptr<PreparedFrame> prepared, int64_t, int64_t) override {
    // The header goes with the first frame: a run without frames writes nothing.
    if (!m_header.empty()) {
      m_out.WriteAll(reinterpret_cast<const uint8_t*>(m_header.data()), m_header.size());
      // The emptied string is the mark that the header has gone out.
      m_header.clear();
    }
    const auto& picture = static_cast<const PlanarBuffer&>(*prepared);
    static const uint8_t kFrame[] = {'F', 'R', 'A', 'M', 'E', '\n'};
    m_out.WriteAll(kFrame, sizeof kFrame);
    m_out.WriteAll(picture.bytes.data(), picture.bytes.size());
    m_pool.Give(std::move(prepared));
  }
  void Finish() override {}
  std::string Description() const override { return std::string("YUV4MPEG2 ") + PixelFormatName(m_target); }

 private:
  OutputOptions m_options;
  FdOutput m_out;
  PackedGeometry m_geometry;
  AVPixelFormat m_target = AV_PIX_FMT_NONE;
  std::unique_ptr<PackedToPicture> m_converter;
  PicturePool<PlanarBuffer> m_pool;
  std::string m_header;  // until the first frame
};

}  // namespace

// Raw and Y4M writers throw here already when their descriptor is not open. A container needs the
// media library at once, while the null output never asks for it.
std::unique_ptr<FrameWriter> MakeFrameWriter(const OutputOptions& options) {
  switch (options.kind) {
    case OutputKind::Null: return std::make_unique<NullWriter>();
    case OutputKind::Raw: return std::make_unique<RawWriter>(options);
    case OutputKind::Y4m: return std::make_unique<Y4mWriter>(options);
    case OutputKind::Container: return Media().makeContainerWriter(options);
  }
  // Reached only by a value outside the enum, as the switch covers each kind.
  return nullptr;
}

void WritePng(const std::string& path, const PackedGeometry& geometry, const uint8_t* frame, bool overwrite,
              AVColorRange range) {
  Media().writePng(path, geometry, frame, overwrite, range);
}
