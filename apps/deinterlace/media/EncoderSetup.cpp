#include "EncoderSetup.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>

#include "FFmpegHandles.h"
#include "HostError.h"

namespace {

// Pixel formats a packed layout goes to, best first: the same bytes, then lossless
// rearrangements, then conversions. For an input without an FFmpeg pixel format.
std::vector<AVPixelFormat> Candidates(PackedFormat f) {
  switch (f) {
    case PackedFormat::YUY2:
      return {AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUV422P, AV_PIX_FMT_UYVY422, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV420P};
    case PackedFormat::UYVY:
      return {AV_PIX_FMT_UYVY422, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV420P};
    case PackedFormat::RGB24:
      return {AV_PIX_FMT_BGR24, AV_PIX_FMT_RGB24,   AV_PIX_FMT_GBRP,
              AV_PIX_FMT_BGR0,  AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV420P};
    case PackedFormat::IYU2: return {AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV420P};
    case PackedFormat::Gray8: return {AV_PIX_FMT_GRAY8, AV_PIX_FMT_YUV420P};
  }
  return {};
}

bool Supports(const AVCodec* codec, AVPixelFormat f) {
  if (!codec->pix_fmts) return true;
  for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
    if (*p == f) return true;
  return false;
}

// Only a definite no from the muxer rules a codec out; many muxers cannot say.
bool MuxerTakes(const AVOutputFormat* muxer, AVCodecID id) {
  return avformat_query_codec(muxer, id, FF_COMPLIANCE_NORMAL) != 0;
}

bool IsRgb(AVPixelFormat f) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
  return d && (d->flags & AV_PIX_FMT_FLAG_RGB);
}

// The pixel format for codec: the asked one, else the input's, else the nearest.
AVPixelFormat PickPixelFormat(const AVCodec* codec, const std::string& container, AVPixelFormat asked,
                              const SinkFormat& format) {
  if (asked != AV_PIX_FMT_NONE) return Supports(codec, asked) ? asked : AV_PIX_FMT_NONE;
  // Raw frames outside Matroska and NUT only in the layouts those files have tags for.
  const bool rawTagged = codec->id == AV_CODEC_ID_RAWVIDEO && container != "matroska" && container != "nut";
  if (format.sourcePixFmt != AV_PIX_FMT_NONE && !rawTagged) {
    if (Supports(codec, format.sourcePixFmt)) return format.sourcePixFmt;
    if (codec->pix_fmts) {
      const AVPixelFormat best = avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, format.sourcePixFmt, 0, nullptr);
      if (best != AV_PIX_FMT_NONE) return best;
    }
  }
  for (AVPixelFormat f : Candidates(format.geometry.format)) {
    if (rawTagged && (f == AV_PIX_FMT_YUV444P || f == AV_PIX_FMT_YUV422P || f == AV_PIX_FMT_YUV420P)) continue;
    if (Supports(codec, f)) return f;
  }
  return AV_PIX_FMT_NONE;
}

// The FFV1 slice count for a picture size, most first: the encoder takes a count only
// where its grid of slices fits the picture (whole chroma samples, a row or more each),
// so small pictures take fewer, tiny ones a single slice. Found by opening the encoder;
// 0 (its own choice) when no count opens.
int FfV1SliceCount(const AVCodec* codec, int width, int height, AVPixelFormat pix) {
  static const int kCounts[] = {16, 12, 9, 6, 4, 2, 1};
  std::vector<int> order;
  for (int n : kCounts)
    if (width >= 16 * n && height >= 8 * n) order.push_back(n);
  for (int n : kCounts)
    if (std::find(order.begin(), order.end(), n) == order.end()) order.push_back(n);
  for (int n : order) {
    AvCodecContextHandle probe(avcodec_alloc_context3(codec));
    if (!probe) return 0;
    probe->width = width;
    probe->height = height;
    probe->pix_fmt = pix;
    probe->time_base = AVRational{1, 25};
    probe->level = 3;
    probe->slices = n;
    probe->thread_count = 1;
    if (avcodec_open2(probe, codec, nullptr) >= 0) return n;
  }
  return 0;
}

}  // namespace

std::string EncoderFormats(const AVCodec* codec) {
  std::string formats;
  if (codec->pix_fmts)
    for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) {
      const char* n = av_get_pix_fmt_name(*p);
      if (n) formats += (formats.empty() ? "" : ", ") + std::string(n);
      if (p - codec->pix_fmts >= 11 && p[1] != AV_PIX_FMT_NONE) {
        formats += " ...";
        break;
      }
    }
  return formats.empty() ? "" : "; it takes " + formats;
}

EncoderChoice ChooseEncoder(const AVOutputFormat* muxer, const OutputOptions& options, const SinkFormat& format) {
  const AVPixelFormat asked = NamedPixelFormat(options.pixelFormat);
  if (asked == AV_PIX_FMT_NB) UsageError("--output-pix-fmt iyu2", "containers do not hold iyu2 bytes");
  EncoderChoice choice;
  if (!options.codec.empty()) {
    const AVCodec* codec = avcodec_find_encoder_by_name(options.codec.c_str());
    if (!codec) {
      const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(options.codec.c_str());
      if (d) codec = avcodec_find_encoder(d->id);
    }
    if (!codec || codec->type != AVMEDIA_TYPE_VIDEO) UsageError("--codec " + options.codec, "no such video encoder");
    if (!MuxerTakes(muxer, codec->id))
      UsageError("--codec " + options.codec, "a " + options.container + " file cannot hold " + codec->name +
                                                 " video; choose another --codec or file type");
    choice.codec = codec;
  } else {
    // Lossless FFV1 where the file type holds it; else the file type's own codec, said
    // in one line since it is usually lossy.
    const bool ffv1Home = options.container == "matroska" || options.container == "nut" || options.container == "avi";
    const AVCodec* ffv1 = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    if (ffv1Home && ffv1 && MuxerTakes(muxer, AV_CODEC_ID_FFV1)) {
      choice.codec = ffv1;
    } else {
      const AVCodecID id = muxer->video_codec;
      const AVCodec* own = id == AV_CODEC_ID_NONE || id == AV_CODEC_ID_RAWVIDEO ? nullptr : avcodec_find_encoder(id);
      if (!own)
        UsageError(options.name, "this file type has no video encoder of its own here; choose one with --codec");
      choice.codec = own;
      choice.note = options.name + ": encoding with " + own->name + ", the usual video codec of this file type " +
                    "(--codec picks another; .mkv holds lossless FFV1)";
    }
  }
  // A lossless encoder has no bit rate to aim at: a rate given would be dropped without a word.
  const AVCodecDescriptor* described = avcodec_descriptor_get(choice.codec->id);
  const bool losslessOnly =
      described && (described->props & AV_CODEC_PROP_LOSSLESS) != 0 && (described->props & AV_CODEC_PROP_LOSSY) == 0;
  const bool rateOption = std::any_of(options.codecOptions.begin(), options.codecOptions.end(),
                                      [](const auto& kv) { return kv.first == "b" || kv.first == "b:v"; });
  if (losslessOnly && (options.bitrate > 0 || rateOption))
    choice.warning = std::string(options.bitrate > 0 ? "-b:v/--bitrate" : "--codec-opt b") + ": the " +
                     choice.codec->name +
                     " encoder is lossless and takes no bit rate, so the rate does nothing (a lossy --codec, "
                     "e.g. libx264, takes one)";
  choice.pixelFormat = PickPixelFormat(choice.codec, options.container, asked, format);
  if (choice.pixelFormat == AV_PIX_FMT_NONE) {
    if (asked != AV_PIX_FMT_NONE)
      UsageError("--output-pix-fmt " + options.pixelFormat,
                 std::string("the ") + choice.codec->name + " encoder does not take it" + EncoderFormats(choice.codec));
    UsageError(options.name, std::string("the ") + choice.codec->name +
                                 " encoder takes no pixel format the frames convert to" + EncoderFormats(choice.codec) +
                                 " (choose one with --output-pix-fmt, or another file type)");
  }
  return choice;
}

void DescribeEncoder(AVCodecContext* enc, const EncoderChoice& choice, const SinkFormat& format,
                     const OutputOptions& options, AVDictionary** dictionary) {
  enc->width = format.geometry.width;
  enc->height = format.geometry.height;
  enc->pix_fmt = choice.pixelFormat;
  enc->time_base = AVRational{static_cast<int>(format.rate.den), static_cast<int>(format.rate.num)};
  // An input that starts between two frame ticks keeps its start with ticks a thousand
  // times finer, where the codec allows more than its frame rate as time base.
  const int64_t frameTime = AverageFrameTime(format.rate);
  const bool rateBound = choice.codec->id == AV_CODEC_ID_MPEG1VIDEO || choice.codec->id == AV_CODEC_ID_MPEG2VIDEO ||
                         choice.codec->id == AV_CODEC_ID_MPEG4 || choice.codec->id == AV_CODEC_ID_H263 ||
                         choice.codec->id == AV_CODEC_ID_H263P || choice.codec->id == AV_CODEC_ID_DVVIDEO;
  if (!rateBound && frameTime > 0 && format.timeOrigin % frameTime != 0 && format.rate.num <= INT32_MAX / 1000)
    enc->time_base = AVRational{static_cast<int>(format.rate.den), static_cast<int>(format.rate.num * 1000)};
  enc->framerate = AVRational{static_cast<int>(format.rate.num), static_cast<int>(format.rate.den)};
  enc->sample_aspect_ratio =
      AVRational{static_cast<int>(format.colour.aspect.num), static_cast<int>(format.colour.aspect.den)};
  enc->field_order = AV_FIELD_PROGRESSIVE;
  // The colour description stays the input's; RGB pictures have no YUV matrix.
  enc->color_primaries = format.colour.primaries;
  enc->color_trc = format.colour.transfer;
  if (IsRgb(choice.pixelFormat)) {
    enc->colorspace = AVCOL_SPC_RGB;
  } else {
    enc->colorspace = format.colour.matrix;
    enc->color_range = format.colour.range;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(choice.pixelFormat);
    if (d && d->log2_chroma_h == 1) enc->chroma_sample_location = format.colour.chromaLocation;
  }
  enc->thread_count = 0;  // one per core
  if (choice.codec->id == AV_CODEC_ID_FFV1) {
    // Version 3 with slices, so the encoder can use every core.
    enc->level = 3;
    enc->slices = FfV1SliceCount(choice.codec, enc->width, enc->height, choice.pixelFormat);
    av_opt_set_int(enc->priv_data, "slicecrc", 1, 0);
  }
  // Refused before anything is allocated for the caller to free.
  const AVClass* privateClass = choice.codec->priv_class;
  const bool hasCrf =
      privateClass && av_opt_find2(&privateClass, "crf", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ, nullptr) != nullptr;
  if (!options.crf.empty() && !hasCrf)
    UsageError("--crf", std::string("the ") + choice.codec->name + " encoder has no crf setting");
  if (options.bitrate > 0) enc->bit_rate = options.bitrate;
  if (!options.crf.empty()) av_dict_set(dictionary, "crf", options.crf.c_str(), 0);
  if (!options.preset.empty()) av_dict_set(dictionary, "preset", options.preset.c_str(), 0);
  for (const auto& [key, value] : options.codecOptions) av_dict_set(dictionary, key.c_str(), value.c_str(), 0);
  // Encoders whose own default is a low fixed bit rate (MPEG-2, MPEG-4 part 2) get a
  // fixed high quality instead, unless the user chose a rate or quality.
  if (!hasCrf && options.bitrate == 0 && options.crf.empty() && !av_dict_get(*dictionary, "b", nullptr, 0) &&
      !av_dict_get(*dictionary, "q", nullptr, 0) && !av_dict_get(*dictionary, "qscale", nullptr, 0) &&
      (choice.codec->id == AV_CODEC_ID_MPEG2VIDEO || choice.codec->id == AV_CODEC_ID_MPEG1VIDEO ||
       choice.codec->id == AV_CODEC_ID_MPEG4 || choice.codec->id == AV_CODEC_ID_MJPEG)) {
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    enc->global_quality = FF_QP2LAMBDA * 2;
  }
}

std::string UnusedOption(const AVDictionary* left) {
  const AVDictionaryEntry* e = av_dict_get(left, "", nullptr, AV_DICT_IGNORE_SUFFIX);
  return e ? e->key : "";
}
