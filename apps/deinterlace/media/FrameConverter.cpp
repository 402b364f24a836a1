#include "FrameConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "MediaHost.h"
#include "engine/SliceRunner.h"
#include "platform/win32/SystemServices.h"

namespace {

constexpr int kSwsFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
// Between YUV layouts of one size only the chroma resolution changes: the nearest sample
// each way repeats chroma rows (columns) going up and takes them back going down, so
// 4:2:0 -> 4:2:2 -> 4:2:0 returns the very bytes, where interpolating filters would blur
// the chroma once on the way in and once on the way out.
constexpr int kSameSizeYuvFlags = SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT;
// Within a field the chroma rows are interpolated where they are sited (a quarter of a
// field row down in the top field, three quarters in the bottom one): the nearest sample
// would take every other row's colour from most of a row away.
constexpr int kFieldFlags = SWS_BICUBIC;

// Gray formats fail the component count, and a format without a descriptor counts as not YUV, so
// both get the interpolating flags.
bool IsYuv(AVPixelFormat f) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
  return d && !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) && d->nb_components >= 3;
}

bool IsRgbOrPalette(AVPixelFormat f) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
  return d && (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL));
}

// 720x576 4:2:0 into 720x576 YUY2 takes the nearest-sample flags; the same source into 704x576
// takes the bicubic ones.
int FlagsFor(AVPixelFormat from, int fromW, int fromH, AVPixelFormat to, int toW, int toH) {
  return IsYuv(from) && IsYuv(to) && fromW == toW && fromH == toH ? kSameSizeYuvFlags : kSwsFlags;
}

// Line sizes of scratch pictures a scaler writes: a multiple of kLineAlign, so that its
// slice threads may write them (see ScalePicture).
constexpr int kLineAlign = 64;

size_t PlaneBytes(AVPixelFormat fmt, int w, int h, int align = 1) {
  const int n = av_image_get_buffer_size(fmt, w, h, align);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// The vertical place of a picture's first chroma row in its first two luma rows, in
// 256ths of a row from the first.
int ChromaRowPosition(AVChromaLocation siting) {
  switch (siting) {
    case AVCHROMA_LOC_TOPLEFT:
    case AVCHROMA_LOC_TOP: return 0;
    case AVCHROMA_LOC_BOTTOMLEFT:
    case AVCHROMA_LOC_BOTTOM: return 256;
    default: return 128;  // left (MPEG-2, H.264) and centre (JPEG, MPEG-1)
  }
}

// Where the first chroma row of one field lies among that field's luma rows (256ths of
// a field row). The two fields' chroma rows alternate at the picture's own spacing, so a
// row sited at p in the picture's grid is at p / 2 in the top field's rows and half a
// field row lower in the bottom field's: 64 and 192 for MPEG-2's interlaced 4:2:0.
int FieldChromaRowPosition(AVChromaLocation siting, int field) {
  return ChromaRowPosition(siting) / 2 + (field == 0 ? 0 : 128);
}

// The range flag swscale takes for one side: YUV codes are kept in the range they come
// in (both sides alike, so YUV to YUV converts no range); RGB is full range of itself.
int RangeFlag(AVPixelFormat f, bool fullRange) { return IsRgbOrPalette(f) ? 0 : (fullRange ? 1 : 0); }

struct ScalerSpec {
  int srcW, srcH;
  AVPixelFormat src;
  int dstW, dstH;
  AVPixelFormat dst;
  int flags;
  bool fullRange = false;
  int srcChromaRow = -513;  // swscale's own choice
  int dstChromaRow = -513;
};

// `threads`: swscale's slice threads.
SwsContext* MakeScaler(const ScalerSpec& s, int threads) {
  SwsContext* c = sws_alloc_context();
  if (!c) return nullptr;
  const bool set = av_opt_set_int(c, "srcw", s.srcW, 0) >= 0 && av_opt_set_int(c, "srch", s.srcH, 0) >= 0 &&
                   av_opt_set_int(c, "src_format", s.src, 0) >= 0 && av_opt_set_int(c, "dstw", s.dstW, 0) >= 0 &&
                   av_opt_set_int(c, "dsth", s.dstH, 0) >= 0 && av_opt_set_int(c, "dst_format", s.dst, 0) >= 0 &&
                   av_opt_set_int(c, "sws_flags", s.flags, 0) >= 0 &&
                   av_opt_set_int(c, "src_range", RangeFlag(s.src, s.fullRange), 0) >= 0 &&
                   av_opt_set_int(c, "dst_range", RangeFlag(s.dst, s.fullRange), 0) >= 0 &&
                   av_opt_set_int(c, "src_v_chr_pos", s.srcChromaRow, 0) >= 0 &&
                   av_opt_set_int(c, "dst_v_chr_pos", s.dstChromaRow, 0) >= 0 &&
                   av_opt_set_int(c, "threads", std::max(threads, 1), 0) >= 0;
  if (!set || sws_init_context(c, nullptr, nullptr) < 0) {
    sws_freeContext(c);
    return nullptr;
  }
  return c;
}

void KeepPlanes(void*, uint8_t*) {}

// One whole picture through the scaler: src and dst are w x h pictures of the context's
// formats, laid out as the planes and line sizes say. A context with slice threads splits
// the output rows across them, which only the frame call does (sws_scale runs one slice).
// swscale's vector loops may write a row up to a vector past its end: one thread fixes that
// when it writes the next row, but with rows on several threads the next row may already be
// written. So the rows are split only where each line size is a multiple of kLineAlign
// (then the overrun stays in the row's own padding), and run on one thread elsewhere.
bool ScalePicture(SwsContext* c, int threads, const uint8_t* const src[4], const int srcLines[4], int srcW, int srcH,
                  AVPixelFormat srcFormat, uint8_t* const dst[4], const int dstLines[4], int dstW, int dstH,
                  AVPixelFormat dstFormat) {
  for (int i = 0; i < 4; ++i) {
    if (dst[i] && dstLines[i] % kLineAlign != 0) threads = 1;
  }
  if (threads <= 1) return sws_scale(c, src, srcLines, 0, srcH, dst, dstLines) == dstH;
  AVFrame* in = av_frame_alloc();
  AVFrame* out = av_frame_alloc();
  // The frames borrow the planes: a buffer that frees nothing marks them as held, so that
  // swscale neither copies the input nor allocates an output of its own.
  static uint8_t anchor;
  bool ok = in && out;
  if (ok) {
    in->buf[0] = av_buffer_create(&anchor, 1, KeepPlanes, nullptr, AV_BUFFER_FLAG_READONLY);
    out->buf[0] = av_buffer_create(&anchor, 1, KeepPlanes, nullptr, 0);
    ok = in->buf[0] && out->buf[0];
  }
  if (ok) {
    for (int i = 0; i < 4; ++i) {
      in->data[i] = const_cast<uint8_t*>(src[i]);
      in->linesize[i] = srcLines[i];
      out->data[i] = dst[i];
      out->linesize[i] = dstLines[i];
    }
    in->width = srcW;
    in->height = srcH;
    in->format = srcFormat;
    out->width = dstW;
    out->height = dstH;
    out->format = dstFormat;
    ok = sws_scale_frame(c, out, in) >= 0;
  }
  av_frame_free(&in);
  av_frame_free(&out);
  return ok;
}

// Catmull-Rom weights, in 256ths summing to 256, of the samples at -1, 0, 1 and 2 for a
// point t (0 <= t < 1) past the sample at 0.
void CubicWeights(double t, int weight[4]) {
  const double w[4] = {(-t * t * t + 2 * t * t - t) / 2, (3 * t * t * t - 5 * t * t + 2) / 2,
                       (-3 * t * t * t + 4 * t * t + t) / 2, (t * t * t - t * t) / 2};
  int sum = 0;
  for (int i = 0; i < 4; ++i) sum += weight[i] = static_cast<int>(std::lround(w[i] * 256));
  weight[t < 0.5 ? 1 : 2] += 256 - sum;
}

// One row of chroma from four: their samples weighted (256ths), rounded and clamped.
void WeighRows(const uint8_t* const in[4], const int weight[4], uint8_t* out, int n) {
  int x = 0;
#if defined(__SSE2__)
  const auto w = [&](int i) { return static_cast<short>(weight[i]); };
  const __m128i w01 = _mm_set_epi16(w(1), w(0), w(1), w(0), w(1), w(0), w(1), w(0));
  const __m128i w23 = _mm_set_epi16(w(3), w(2), w(3), w(2), w(3), w(2), w(3), w(2));
  const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi32(128);
  const auto load = [&](int i) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in[i] + x)), zero);
  };
  for (; x + 8 <= n; x += 8) {
    const __m128i a = load(0), b = load(1), c = load(2), d = load(3);
    __m128i lo =
        _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), w01), _mm_madd_epi16(_mm_unpacklo_epi16(c, d), w23));
    __m128i hi =
        _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), w01), _mm_madd_epi16(_mm_unpackhi_epi16(c, d), w23));
    lo = _mm_srai_epi32(_mm_add_epi32(lo, half), 8);
    hi = _mm_srai_epi32(_mm_add_epi32(hi, half), 8);
    const __m128i words = _mm_packs_epi32(lo, hi);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
  }
#endif
  for (; x < n; ++x) {
    const int v = weight[0] * in[0][x] + weight[1] * in[1][x] + weight[2] * in[2][x] + weight[3] * in[3][x] + 128;
    out[x] = static_cast<uint8_t>(std::clamp(v >> 8, 0, 255));
  }
}

// One row of YUY2 (or UYVY) from its luma and its U and V.
void PackRow(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint8_t* row, int pairs, bool uyvy) {
  int x = 0;
#if defined(__SSE2__)
  for (; x + 16 <= pairs; x += 16) {
    const __m128i cu = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x));
    const __m128i cv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x));
    const __m128i uv[2] = {_mm_unpacklo_epi8(cu, cv), _mm_unpackhi_epi8(cu, cv)};
    for (int h = 0; h < 2; ++h) {
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + 2 * x + 16 * h));
      __m128i* out = reinterpret_cast<__m128i*>(row + 4 * x + 32 * h);
      _mm_storeu_si128(out, uyvy ? _mm_unpacklo_epi8(uv[h], y) : _mm_unpacklo_epi8(y, uv[h]));
      _mm_storeu_si128(out + 1, uyvy ? _mm_unpackhi_epi8(uv[h], y) : _mm_unpackhi_epi8(y, uv[h]));
    }
  }
#endif
  for (; x < pairs; ++x) {
    uint8_t* p = row + 4 * x;
    p[uyvy ? 1 : 0] = luma[2 * x];
    p[uyvy ? 3 : 2] = luma[2 * x + 1];
    p[uyvy ? 0 : 1] = u[x];
    p[uyvy ? 2 : 3] = v[x];
  }
}

// Whether the field path can write the packed frame itself: 8-bit planar 4:2:0 into YUY2
// or UYVY of the same size.
bool InterleavesFields(AVPixelFormat source, int width, int height, const PackedGeometry& target) {
  return (source == AV_PIX_FMT_YUV420P || source == AV_PIX_FMT_YUVJ420P) && width == target.width &&
         height == target.height && (target.format == PackedFormat::YUY2 || target.format == PackedFormat::UYVY);
}

// Interlaced chroma needs the field path only where it is subsampled vertically, and the
// fields split evenly: each field of a 4:2:0 picture whose height is a multiple of four
// is a 4:2:0 picture of its own.
bool SplitsIntoFields(AVPixelFormat source, int height, const PackedGeometry& target) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(source);
  return d && IsYuv(source) && d->log2_chroma_h == 1 && height % 4 == 0 && target.height % 2 == 0 &&
         target.format != PackedFormat::Gray8;
}

}  // namespace

int HostConversionThreads() {
  const DWORD threads = TmvGetSliceThreads();
  return threads > 0 ? static_cast<int>(threads) : DefaultSliceThreads(static_cast<int>(TmvGetProcessorCount()));
}

bool IsFullRange(AVColorRange range, AVPixelFormat format) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P: return true;
    default: return range == AVCOL_RANGE_JPEG;
  }
}

// The order of the tests matters: RGB also has a log2_chroma_w of 0 and would end up as IYU2 if
// the chroma test came first. YUY2 shares one chroma pair between two pixels, so 4:2:0 at width
// 720 gets YUY2 but at width 719 gets IYU2.
PackedFormat PackedFormatFor(AVPixelFormat source, int width) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(source);
  if (!d) return PackedFormat::YUY2;
  if (d->nb_components <= 2 && !(d->flags & AV_PIX_FMT_FLAG_PAL)) return PackedFormat::Gray8;
  if (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) return PackedFormat::RGB24;
  if (d->log2_chroma_w == 0 || (width & 1)) return PackedFormat::IYU2;
  return PackedFormat::YUY2;
}

// Judges by the first component's depth alone.
std::string ConversionLoss(AVPixelFormat source) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(source);
  if (!d || d->comp[0].depth <= 8) return {};
  return std::string(d->name) + " has " + std::to_string(d->comp[0].depth) +
         " bits a component; the filter works on 8, so the output keeps 8 bits of precision";
}

// Constructors and Convert both ask here, so the scratch buffer is sized for the same format its
// planes are later laid out in.
AVPixelFormat PackedAvFormat(PackedFormat format) {
  const AVPixelFormat f = FormatInfo(format).avFormat;
  return f != AV_PIX_FMT_NONE ? f : AV_PIX_FMT_YUV444P;
}

ToPackedConverter::ToPackedConverter(AVPixelFormat source, int width, int height, const PackedGeometry& target,
                                     const PictureSampling& sampling, int threads)
    : m_source(source), m_width(width), m_height(height), m_target(target), m_threads(std::max(threads, 1)) {
  const AVPixelFormat out = PackedAvFormat(target.format);
  const bool fullRange = IsFullRange(sampling.range, source);
  if (sampling.fields && SplitsIntoFields(source, height, target) && InterleavesFields(source, width, height, target)) {
    // Picture row r is row r / 2 of field r % 2, whose chroma row j lies at field row
    // 2j + p (p the field's siting in field rows).
    const int fieldChromaRows = height / 4;
    m_rowTaps.resize(static_cast<size_t>(height));
    for (int r = 0; r < height; ++r) {
      const int field = r & 1;
      const int at = (r >> 1) * 256 - FieldChromaRowPosition(sampling.siting, field);  // in 512ths of a chroma row
      const int first = at >= 0 ? at / 512 : -((-at + 511) / 512);
      RowTaps& taps = m_rowTaps[static_cast<size_t>(r)];
      CubicWeights((at - first * 512) / 512.0, taps.weight);
      for (int i = 0; i < 4; ++i) taps.row[i] = 2 * std::clamp(first - 1 + i, 0, fieldChromaRows - 1) + field;
    }
  } else if (sampling.fields && SplitsIntoFields(source, height, target)) {
    // The fields go to planar pictures first: swscale sites vertically upsampled chroma
    // as asked only there, not in its packed 4:2:2 output.
    const bool packed422 = target.format == PackedFormat::YUY2 || target.format == PackedFormat::UYVY;
    const AVPixelFormat planar = packed422 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV444P;
    m_fieldFormat = planar;
    for (int field = 0; field < 2; ++field) {
      ScalerSpec spec{width, height / 2, source, target.width, target.height / 2, planar, kFieldFlags, fullRange};
      spec.srcChromaRow = FieldChromaRowPosition(sampling.siting, field);
      spec.dstChromaRow = 0;  // chroma on every row
      m_sws[field] = MakeScaler(spec, m_threads);
    }
    // The planar picture into the packed layout: the same samples, rearranged.
    if (planar != out) {
      m_pack = MakeScaler(ScalerSpec{target.width, target.height, planar, target.width, target.height, out,
                                     FlagsFor(planar, target.width, target.height, out, target.width, target.height),
                                     fullRange},
                          m_threads);
      if (av_image_alloc(m_fieldPlanes, m_fieldLines, target.width, target.height, planar, 64) < 0)
        m_fieldPlanes[0] = nullptr;
    }
    // Both fields, or the picture as one.
    if (!m_sws[0] || !m_sws[1] || (planar != out && (!m_pack || !m_fieldPlanes[0]))) {
      sws_freeContext(m_sws[0]);
      sws_freeContext(m_sws[1]);
      sws_freeContext(m_pack);
      m_sws[0] = m_sws[1] = m_pack = nullptr;
      av_freep(&m_fieldPlanes[0]);
    }
  }
  if (!m_sws[0] && m_rowTaps.empty())
    m_sws[0] = MakeScaler(ScalerSpec{width, height, source, target.width, target.height, out,
                                     FlagsFor(source, width, height, out, target.width, target.height), fullRange},
                          m_threads);
  const bool direct =
      FormatInfo(target.format).avFormat != AV_PIX_FMT_NONE && !target.bottomUp && target.Stride() == target.RowBytes();
  if (!direct) m_scratch.resize(PlaneBytes(out, target.width, target.height, kLineAlign));
}

ToPackedConverter::~ToPackedConverter() {
  sws_freeContext(m_sws[0]);
  sws_freeContext(m_sws[1]);
  sws_freeContext(m_pack);
  av_freep(&m_fieldPlanes[0]);
}

bool ToPackedConverter::Scale(const PlanarImage& source, uint8_t* const dst[4], const int dstLinesize[4]) {
  const int height = m_target.height;
  const AVPixelFormat packed = PackedAvFormat(m_target.format);
  if (!ByField())
    return ScalePicture(m_sws[0], m_threads, source.data, source.linesize, m_width, m_height, m_source, dst,
                        dstLinesize, m_target.width, height, packed);
  const AVPixelFormat planar = m_fieldFormat;
  // Into the planar picture when the layout needs one, else straight into dst.
  uint8_t* const* planes = m_pack ? m_fieldPlanes : dst;
  const int* lines = m_pack ? m_fieldLines : dstLinesize;
  // A field is every other row of each plane: the rows from its first on, at twice the
  // line size.
  for (int field = 0; field < 2; ++field) {
    const uint8_t* src[4] = {};
    uint8_t* out[4] = {};
    int srcLines[4] = {}, outLines[4] = {};
    for (int i = 0; i < 4; ++i) {
      if (source.data[i]) src[i] = source.data[i] + static_cast<ptrdiff_t>(field) * source.linesize[i];
      srcLines[i] = 2 * source.linesize[i];
      if (planes[i]) out[i] = planes[i] + static_cast<ptrdiff_t>(field) * lines[i];
      outLines[i] = 2 * lines[i];
    }
    if (!ScalePicture(m_sws[field], m_threads, src, srcLines, m_width, m_height / 2, m_source, out, outLines,
                      m_target.width, height / 2, planar))
      return false;
  }
  if (!m_pack) return true;
  const uint8_t* whole[4] = {planes[0], planes[1], planes[2], planes[3]};
  return ScalePicture(m_pack, m_threads, whole, lines, m_target.width, height, planar, dst, dstLinesize, m_target.width,
                      height, packed);
}

void ToPackedConverter::InterleaveFields(const PlanarImage& source, uint8_t* dst) {
  const int pairs = m_target.width / 2;
  const size_t stride = static_cast<size_t>(m_target.Stride());
  const bool uyvy = m_target.format == PackedFormat::UYVY;
  // Every row stands alone (its chroma from the field's rows, its luma): bands of rows on
  // the host's threads, each with a chroma row of its own.
  auto rows = [&](int first, int count) {
    std::vector<uint8_t> chromaRow(2 * static_cast<size_t>(pairs));
    uint8_t* chroma[2] = {chromaRow.data(), chromaRow.data() + pairs};
    for (int r = first; r < first + count; ++r) {
      const RowTaps& taps = m_rowTaps[static_cast<size_t>(r)];
      for (int c = 0; c < 2; ++c) {
        const uint8_t* in[4];
        for (int i = 0; i < 4; ++i)
          in[i] = source.data[c + 1] + static_cast<ptrdiff_t>(taps.row[i]) * source.linesize[c + 1];
        WeighRows(in, taps.weight, chroma[c], pairs);
      }
      const uint8_t* luma = source.data[0] + static_cast<ptrdiff_t>(r) * source.linesize[0];
      uint8_t* row = dst + static_cast<size_t>(r) * stride;
      PackRow(luma, chroma[0], chroma[1], row, pairs, uyvy);
      std::memset(row + 4 * pairs, 0, stride - 4 * static_cast<size_t>(pairs));
    }
  };
  RunRowBands(m_target.height, stride, rows);
}

bool ToPackedConverter::Convert(const PlanarImage& source, uint8_t* dst) {
  if (!m_rowTaps.empty()) {
    InterleaveFields(source, dst);
    return true;
  }
  if (!m_sws[0]) return false;
  const PackedGeometry& g = m_target;
  const AVPixelFormat out = PackedAvFormat(g.format);
  if (m_scratch.empty()) {
    uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
    int lines[4] = {g.Stride(), 0, 0, 0};
    return Scale(source, planes, lines);
  }
  uint8_t* planes[4] = {};
  int lines[4] = {};
  if (av_image_fill_arrays(planes, lines, m_scratch.data(), out, g.width, g.height, kLineAlign) < 0) return false;
  if (!Scale(source, planes, lines)) return false;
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

FromPackedConverter::FromPackedConverter(const PackedGeometry& source, AVPixelFormat target, AVColorRange range,
                                         int threads)
    : m_source(source), m_target(target), m_threads(std::max(threads, 1)) {
  const AVPixelFormat in = PackedAvFormat(source.format);
  // The filter's output is progressive, whatever the input was: its chroma goes back as
  // one picture's.
  m_sws = MakeScaler(ScalerSpec{source.width, source.height, in, source.width, source.height, target,
                                FlagsFor(in, source.width, source.height, target, source.width, source.height),
                                IsFullRange(range, target)},
                     m_threads);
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
    return ScalePicture(m_sws, m_threads, planes, lines, g.width, g.height, PackedAvFormat(g.format), dst, dstLinesize,
                        g.width, g.height, m_target);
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
  return ScalePicture(m_sws, m_threads, src, lines, g.width, g.height, in, dst, dstLinesize, g.width, g.height,
                      m_target);
}
