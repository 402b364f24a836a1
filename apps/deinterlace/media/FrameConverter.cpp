#include "FrameConverter.h"

#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kSwsFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
// Between YUV layouts of one size only the chroma resolution changes: the nearest sample
// each way repeats chroma rows (columns) going up and takes them back going down, so
// 4:2:0 -> 4:2:2 -> 4:2:0 returns the very bytes, where interpolating filters would blur
// the chroma once on the way in and once on the way out.
constexpr int kSameSizeYuvFlags = SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT;

bool IsYuv(AVPixelFormat f) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
  return d && !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) && d->nb_components >= 3;
}

int FlagsFor(AVPixelFormat from, int fromW, int fromH, AVPixelFormat to, int toW, int toH) {
  return IsYuv(from) && IsYuv(to) && fromW == toW && fromH == toH ? kSameSizeYuvFlags : kSwsFlags;
}

size_t PlaneBytes(AVPixelFormat fmt, int w, int h) {
  const int n = av_image_get_buffer_size(fmt, w, h, 1);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace

PackedFormat PackedFormatFor(AVPixelFormat source, int width) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(source);
  if (!d) return PackedFormat::YUY2;
  if (d->nb_components <= 2 && !(d->flags & AV_PIX_FMT_FLAG_PAL)) return PackedFormat::Gray8;
  if (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) return PackedFormat::RGB24;
  if (d->log2_chroma_w == 0 || (width & 1)) return PackedFormat::IYU2;
  return PackedFormat::YUY2;
}

std::string ConversionLoss(AVPixelFormat source) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(source);
  if (!d || d->comp[0].depth <= 8) return {};
  return std::string(d->name) + " has " + std::to_string(d->comp[0].depth) +
         " bits a component; the filter works on 8, so the output keeps 8 bits of precision";
}

AVPixelFormat PackedAvFormat(PackedFormat format) {
  const AVPixelFormat f = FormatInfo(format).avFormat;
  return f != AV_PIX_FMT_NONE ? f : AV_PIX_FMT_YUV444P;
}

ToPackedConverter::ToPackedConverter(AVPixelFormat source, int width, int height, const PackedGeometry& target)
    : m_source(source), m_width(width), m_height(height), m_target(target) {
  const AVPixelFormat out = PackedAvFormat(target.format);
  m_sws = sws_getContext(width, height, source, target.width, target.height, out,
                         FlagsFor(source, width, height, out, target.width, target.height), nullptr, nullptr, nullptr);
  const bool direct =
      FormatInfo(target.format).avFormat != AV_PIX_FMT_NONE && !target.bottomUp && target.Stride() == target.RowBytes();
  if (!direct) m_scratch.resize(PlaneBytes(out, target.width, target.height));
}

ToPackedConverter::~ToPackedConverter() { sws_freeContext(m_sws); }

bool ToPackedConverter::Convert(const PlanarImage& source, uint8_t* dst) {
  if (!m_sws) return false;
  const PackedGeometry& g = m_target;
  const AVPixelFormat out = PackedAvFormat(g.format);
  if (m_scratch.empty()) {
    uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
    int lines[4] = {g.Stride(), 0, 0, 0};
    return sws_scale(m_sws, source.data, source.linesize, 0, m_height, planes, lines) == g.height;
  }
  uint8_t* planes[4] = {};
  int lines[4] = {};
  if (av_image_fill_arrays(planes, lines, m_scratch.data(), out, g.width, g.height, 1) < 0) return false;
  if (sws_scale(m_sws, source.data, source.linesize, 0, m_height, planes, lines) != g.height) return false;
  const size_t stride = static_cast<size_t>(g.Stride());
  for (int32_t y = 0; y < g.height; ++y) {
    uint8_t* row = dst + static_cast<size_t>(g.bottomUp ? g.height - 1 - y : y) * stride;
    if (g.format == PackedFormat::IYU2) {
      const uint8_t* py = planes[0] + static_cast<size_t>(y) * lines[0];
      const uint8_t* pu = planes[1] + static_cast<size_t>(y) * lines[1];
      const uint8_t* pv = planes[2] + static_cast<size_t>(y) * lines[2];
      for (int32_t x = 0; x < g.width; ++x) {
        row[3 * x] = pu[x];
        row[3 * x + 1] = py[x];
        row[3 * x + 2] = pv[x];
      }
    } else {
      std::memcpy(row, planes[0] + static_cast<size_t>(y) * lines[0], static_cast<size_t>(g.RowBytes()));
    }
    // Padding bytes of a row are defined.
    std::memset(row + g.RowBytes(), 0, stride - static_cast<size_t>(g.RowBytes()));
  }
  return true;
}

FromPackedConverter::FromPackedConverter(const PackedGeometry& source, AVPixelFormat target)
    : m_source(source), m_target(target) {
  const AVPixelFormat in = PackedAvFormat(source.format);
  m_sws = sws_getContext(source.width, source.height, in, source.width, source.height, target,
                         FlagsFor(in, source.width, source.height, target, source.width, source.height), nullptr,
                         nullptr, nullptr);
  const bool direct = FormatInfo(source.format).avFormat != AV_PIX_FMT_NONE && !source.bottomUp;
  if (!direct) m_scratch.resize(PlaneBytes(in, source.width, source.height));
}

FromPackedConverter::~FromPackedConverter() { sws_freeContext(m_sws); }

bool FromPackedConverter::Convert(const uint8_t* frame, uint8_t* const dst[4], const int dstLinesize[4]) {
  if (!m_sws) return false;
  const PackedGeometry& g = m_source;
  const size_t stride = static_cast<size_t>(g.Stride());
  if (m_scratch.empty()) {
    const uint8_t* planes[4] = {frame, nullptr, nullptr, nullptr};
    int lines[4] = {g.Stride(), 0, 0, 0};
    return sws_scale(m_sws, planes, lines, 0, g.height, dst, dstLinesize) == g.height;
  }
  const AVPixelFormat in = PackedAvFormat(g.format);
  uint8_t* planes[4] = {};
  int lines[4] = {};
  if (av_image_fill_arrays(planes, lines, m_scratch.data(), in, g.width, g.height, 1) < 0) return false;
  for (int32_t y = 0; y < g.height; ++y) {
    const uint8_t* row = frame + static_cast<size_t>(g.bottomUp ? g.height - 1 - y : y) * stride;
    if (g.format == PackedFormat::IYU2) {
      uint8_t* py = planes[0] + static_cast<size_t>(y) * lines[0];
      uint8_t* pu = planes[1] + static_cast<size_t>(y) * lines[1];
      uint8_t* pv = planes[2] + static_cast<size_t>(y) * lines[2];
      for (int32_t x = 0; x < g.width; ++x) {
        pu[x] = row[3 * x];
        py[x] = row[3 * x + 1];
        pv[x] = row[3 * x + 2];
      }
    } else {
      std::memcpy(planes[0] + static_cast<size_t>(y) * lines[0], row, static_cast<size_t>(g.RowBytes()));
    }
  }
  const uint8_t* src[4] = {planes[0], planes[1], planes[2], planes[3]};
  return sws_scale(m_sws, src, lines, 0, g.height, dst, dstLinesize) == g.height;
}
