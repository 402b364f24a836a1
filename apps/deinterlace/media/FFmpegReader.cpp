#include "FFmpegReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include "Cancel.h"
#include "HostError.h"

namespace {

FieldOrder FromAvFieldOrder(AVFieldOrder order) {
  switch (order) {
    case AV_FIELD_PROGRESSIVE: return FieldOrder::Progressive;
    case AV_FIELD_TT:
    case AV_FIELD_TB: return FieldOrder::TopFirst;
    case AV_FIELD_BB:
    case AV_FIELD_BT: return FieldOrder::BottomFirst;
    default: return FieldOrder::Unknown;
  }
}

const char* FieldOrderText(FieldOrder order) {
  switch (order) {
    case FieldOrder::Progressive: return "progressive";
    case FieldOrder::TopFirst: return "top field first";
    case FieldOrder::BottomFirst: return "bottom field first";
    case FieldOrder::Unknown: break;
  }
  return "";
}

constexpr AVRational kHundredNs = {1, 10000000};
constexpr int kMaxSkippedForKey = 1000;

}  // namespace

FFmpegReader::FFmpegReader(const FFmpegInputOptions& options) : m_name(options.path) {
  struct stat st {};
  if (::stat(options.path.c_str(), &st) != 0) ProcessingError(m_name, ErrnoText(errno));
  if (S_ISDIR(st.st_mode)) UsageError(m_name, "is a directory");
  if (S_ISREG(st.st_mode) && st.st_size == 0) ProcessingError(m_name, "no frames to write (the input is empty)");

  // Opening a FIFO waits for its writer, and probing reads: both give way to a stop.
  CCancelWakeScope wake;
  AVFormatContext* format = avformat_alloc_context();
  if (!format) ProcessingError(m_name, "out of memory");
  format->interrupt_callback.callback = &FFmpegReader::InterruptCallback;
  format->interrupt_callback.opaque = this;
  int err = avformat_open_input(&format, options.path.c_str(), nullptr, nullptr);
  m_format.reset(format);
  if (err < 0) UsageError(m_name, "not a video file FFmpeg reads (" + AvErrorText(err) + ")");
  err = avformat_find_stream_info(m_format, nullptr);
  if (err < 0) UsageError(m_name, "cannot read the stream information (" + AvErrorText(err) + ")");
  const AVCodec* decoder = nullptr;
  m_stream = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (m_stream < 0 || !decoder)
    ProcessingError(m_name, m_stream == AVERROR_DECODER_NOT_FOUND ? "no decoder for its video" : "has no video stream");
  AVStream* st2 = m_format->streams[m_stream];
  m_codec.reset(avcodec_alloc_context3(decoder));
  if (!m_codec) ProcessingError(m_name, "out of memory");
  err = avcodec_parameters_to_context(m_codec, st2->codecpar);
  if (err < 0) UsageError(m_name, "unusable codec parameters (" + AvErrorText(err) + ")");
  m_codec->thread_count = 0;  // one per core
  err = avcodec_open2(m_codec, decoder, nullptr);
  if (err < 0)
    UsageError(m_name, "cannot open the " + std::string(decoder->name) + " decoder (" + AvErrorText(err) + ")");
  m_frame.reset(av_frame_alloc());
  m_packet.reset(av_packet_alloc());
  if (!m_frame || !m_packet) ProcessingError(m_name, "out of memory");

  const AVCodecParameters* par = st2->codecpar;
  const AVPixelFormat pix = static_cast<AVPixelFormat>(par->format);
  if (par->width <= 0 || par->height <= 0 || pix == AV_PIX_FMT_NONE)
    ProcessingError(m_name, "the video's frame size or pixel format cannot be determined");
  const PackedFormat target = options.format.value_or(PackedFormatFor(pix, par->width));
  const std::string bad = CheckGeometry(par->width, par->height, target);
  if (!bad.empty()) UsageError(m_name, bad);
  m_info.geometry.width = par->width;
  m_info.geometry.height = par->height;
  m_info.geometry.format = target;
  m_info.geometry.bottomUp = options.bottomUp && FormatInfo(target).isRgb;

  AVRational rate = av_guess_frame_rate(m_format, st2, nullptr);
  if (rate.num <= 0 || rate.den <= 0 || av_q2d(rate) > 100000.0) rate = AVRational{25, 1};
  m_info.rate = Rational{rate.num, rate.den};
  if (st2->start_time != AV_NOPTS_VALUE) {
    m_startPts = st2->start_time;
    m_startKnown = true;
  }
  if (st2->duration != AV_NOPTS_VALUE && st2->duration > 0) {
    m_duration = av_rescale_q(st2->duration, st2->time_base, kHundredNs);
  } else if (m_format->duration != AV_NOPTS_VALUE && m_format->duration > 0) {
    m_duration = av_rescale_q(m_format->duration, AVRational{1, AV_TIME_BASE}, kHundredNs);
  }
  if (st2->nb_frames > 0) {
    m_info.frameCount = st2->nb_frames;
    m_info.frameCountShortfall = 0;
  } else if (m_duration > 0) {
    m_info.frameCount = FrameAtTime(m_duration - 1, m_info.rate) + 1;
    // Time stamps read from the file's end may leave out the last frame or so.
    if (m_format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) m_info.frameCountShortfall = 2;
  }
  m_info.container = m_format->iformat->name;
  const char* pixName = av_get_pix_fmt_name(pix);
  m_info.pixelFormat = std::string(decoder->name) + " " + (pixName ? pixName : "?");
  m_info.sourcePixFmt = pix;
  m_info.conversionNote = ConversionLoss(pix);
  // A yuvj format is full range whether or not the stream says so.
  m_info.colour.range = IsFullRange(par->color_range, pix) ? AVCOL_RANGE_JPEG : par->color_range;
  m_info.colour.primaries = par->color_primaries;
  m_info.colour.transfer = par->color_trc;
  m_info.colour.matrix = par->color_space;
  m_info.colour.chromaLocation = par->chroma_location;
  const AVRational sar = av_guess_sample_aspect_ratio(m_format, st2, nullptr);
  if (sar.num > 0 && sar.den > 0) m_info.colour.aspect = Rational{sar.num, sar.den};
  m_info.seekable = (m_format->pb && (m_format->pb->seekable & AVIO_SEEKABLE_NORMAL)) != 0;

  if (options.audio || options.subtitles) {
    auto copy = std::make_shared<StreamCopy>(m_format, options.audio, options.subtitles);
    if (!copy->Empty()) m_copy = std::move(copy);
  }
  // The output's clock starts at zero where the kept input starts: here at the input's
  // start, the earliest of its streams', the video's first frame lying timeOrigin after it
  // (a seek moves the zero to the frame the run starts at). Each stream's start in its own
  // time base, as its packets' times are converted: none comes out before zero.
  if (m_startKnown) {
    m_videoStart = av_rescale_q(m_startPts, st2->time_base, kHundredNs);
    int64_t earliest = m_videoStart;
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
      const AVStream* s = m_format->streams[i];
      if (s->start_time != AV_NOPTS_VALUE)
        earliest = std::min(earliest, av_rescale_q(s->start_time, s->time_base, kHundredNs));
    }
    if (m_copy) m_copy->SetTiming(earliest, 0);
    m_info.timeOrigin = m_videoStart - earliest;
  }
  // Streams that declare no order, or call themselves progressive while their pictures
  // are coded as fields, are told by the first picture.
  m_info.order = FromAvFieldOrder(par->field_order);
  if (m_info.order == FieldOrder::Unknown || m_info.order == FieldOrder::Progressive) {
    const FieldOrder probed = ProbeFieldOrder();
    if (probed != FieldOrder::Unknown) m_info.order = probed;
  }
  m_info.fieldOrder = FieldOrderText(m_info.order);

  // Interlaced pictures carry each field's chroma on that field's rows; the codes keep
  // their range all the way to the output.
  const FieldOrder order = options.fieldOrder.value_or(m_info.order);
  // An undeclared order is taken as interlaced, as the filter takes it (top field first).
  m_interlaced = order != FieldOrder::Progressive;
  m_sampling.fields = m_interlaced;
  m_sampling.range = m_info.colour.range;
  m_sampling.siting = par->chroma_location;
}

FieldOrder FFmpegReader::ProbeFieldOrder() {
  if (!DecodeNext()) return FieldOrder::Unknown;
  m_pending = true;
  if (!m_frame->interlaced_frame)
    return m_info.order == FieldOrder::Progressive ? FieldOrder::Progressive : FieldOrder::Unknown;
  return m_frame->top_field_first ? FieldOrder::TopFirst : FieldOrder::BottomFirst;
}

// The decoder goes before the demuxer whose streams it was opened from.
FFmpegReader::~FFmpegReader() {
  m_interrupted = true;
  StopDecoding();
  m_packet.reset();
  m_frame.reset();
  m_codec.reset();
  m_format.reset();
}

std::string FFmpegReader::Warning() const {
  std::string text;
  if (m_damaged > 0) text = std::to_string(m_damaged) + " damaged packet(s) skipped";
  if (m_readError) text += (text.empty() ? "" : "; ") + ("reading stopped early (" + m_readErrorText + ")");
  if (!m_sizeChange.empty()) text += (text.empty() ? "" : "; ") + m_sizeChange;
  return text;
}

int FFmpegReader::InterruptCallback(void* opaque) {
  if (CancelRequested()) return 1;
  // An interrupt ends a wait for data from a pipe; a file's reads end by themselves, and
  // its demuxer is left in a state the next seek can start from.
  const auto* self = static_cast<const FFmpegReader*>(opaque);
  return self && self->m_interrupted.load() && !self->m_info.seekable ? 1 : 0;
}

void FFmpegReader::Interrupt(bool on) {
  if (on) {
    m_interrupted = true;
    StopDecoding();
  } else {
    std::lock_guard<std::mutex> lock(m_decodeLock);
    m_interrupted = false;
  }
}

void FFmpegReader::SetChromaByField(bool on) {
  m_sampling.fields = on && m_interlaced;
  m_converter.reset();
}

void FFmpegReader::StopDecoding() {
  std::lock_guard<std::mutex> lock(m_decodeLock);
  if (!m_decoding) return;
  m_decoded.Abort();
  if (m_decodeThread.joinable()) m_decodeThread.join();
  // The queue stays aborted until the next start: a reader still waiting on it must
  // see the abort, not an empty queue.
  m_decoded.Take();
  m_decoding = false;
  m_decodeError = nullptr;
}

void FFmpegReader::DecodeLoop() {
  CCancelWakeScope wake;  // a read from a pipe gives way to a stop
  try {
    for (;;) {
      AvFrameHandle frame(av_frame_alloc());
      if (!frame) ProcessingError(m_name, "out of memory");
      if (!DecodeNext(frame)) break;
      if (!m_decoded.Push(frame)) return;  // stopped: nobody waits for the end
    }
  } catch (const HostError&) {
    m_decodeError = std::current_exception();
  } catch (const std::bad_alloc&) {
    m_decodeError = std::current_exception();
  }
  m_decoded.Push(AvFrameHandle());
}

bool FFmpegReader::NextDecoded() {
  {
    std::lock_guard<std::mutex> lock(m_decodeLock);
    if (m_interrupted) ProcessingError(m_name, "interrupted");
    if (!m_decoding) {
      m_decoded.Reset();
      m_decodeError = nullptr;
      m_decodeThread = std::thread(&FFmpegReader::DecodeLoop, this);
      m_decoding = true;
    }
  }
  AvFrameHandle frame;
  if (!m_decoded.Pop(&frame)) ProcessingError(m_name, "interrupted");
  if (!frame) {
    // The thread has ended: what it met, if anything, is the caller's to hear.
    const std::exception_ptr failure = m_decodeError;
    StopDecoding();
    m_ended = true;
    if (failure) std::rethrow_exception(failure);
    return false;
  }
  av_frame_unref(m_frame);
  av_frame_move_ref(m_frame, frame);
  return true;
}

bool FFmpegReader::DecodeNext(AVFrame* frame) {
  if (m_decoderEnded) return false;
  for (;;) {
    int err = avcodec_receive_frame(m_codec, frame);
    if (err == 0) return true;
    if (err == AVERROR_EOF) {
      m_decoderEnded = true;
      return false;
    }
    if (err != AVERROR(EAGAIN)) {
      // A damaged picture: skip it and go on with the next.
      ++m_damaged;
      if (m_draining) {
        m_decoderEnded = true;
        return false;
      }
      continue;
    }
    if (m_draining) {
      m_decoderEnded = true;
      return false;
    }
    err = av_read_frame(m_format, m_packet);
    if (err < 0) {
      // A read the run's own stop interrupted is no fault of the input.
      if (err != AVERROR_EOF && !(err == AVERROR_EXIT && m_interrupted)) {
        m_readError = true;
        m_readErrorText = AvErrorText(err);
      }
      m_draining = true;
      avcodec_send_packet(m_codec, nullptr);
      continue;
    }
    if (m_packet->stream_index == m_stream) {
      // After a seek decoding starts at a key frame: pictures before it would be built
      // on references the decoder never saw.
      // (A stream that marks no key frames at all is decoded as it comes.)
      if (m_needKey && !(m_packet->flags & AV_PKT_FLAG_KEY) && ++m_skippedForKey < kMaxSkippedForKey) {
        av_packet_unref(m_packet);
        continue;
      }
      m_needKey = false;
      err = avcodec_send_packet(m_codec, m_packet);
      if (err < 0 && err != AVERROR(EAGAIN) && err != AVERROR_EOF) ++m_damaged;
    } else if (m_copy) {
      m_copy->Push(m_packet);
    }
    av_packet_unref(m_packet);
  }
}

int64_t FFmpegReader::FrameTime(const AVFrame* frame) {
  const AVStream* st = m_format->streams[m_stream];
  int64_t t;
  const int64_t pts = frame->best_effort_timestamp;
  if (pts != AV_NOPTS_VALUE) {
    if (!m_startKnown) {
      m_startPts = pts;
      m_startKnown = true;
    }
    t = av_rescale_q(pts - m_startPts, st->time_base, kHundredNs);
  } else {
    t = m_lastStart < 0 ? 0 : m_lastStart + AverageFrameTime(m_info.rate);
  }
  // Samples must move forward for the sink's time stamps.
  if (t <= m_lastStart) t = m_lastStart + 1;
  if (t < 0) t = 0;
  return t;
}

bool FFmpegReader::ReadFrame(uint8_t* dst, FrameTimes* times) {
  if (!m_pending) {
    if (m_ended || !NextDecoded()) return false;
  }
  m_pending = false;
  const AVPixelFormat pix = static_cast<AVPixelFormat>(m_frame->format);
  if (!m_converter || !m_converter->Matches(pix, m_frame->width, m_frame->height)) {
    if (m_frame->width <= 0 || m_frame->height <= 0 || pix == AV_PIX_FMT_NONE)
      ProcessingError(m_name, "the decoder gave an empty picture");
    if (m_converter && m_sizeChange.empty() &&
        (m_frame->width != m_info.geometry.width || m_frame->height != m_info.geometry.height))
      m_sizeChange = "the picture size changes to " + std::to_string(m_frame->width) + " x " +
                     std::to_string(m_frame->height) + " at frame " + std::to_string(m_index) +
                     "; such frames were scaled to " + std::to_string(m_info.geometry.width) + " x " +
                     std::to_string(m_info.geometry.height);
    m_converter = std::make_unique<ToPackedConverter>(pix, m_frame->width, m_frame->height, m_info.geometry, m_sampling,
                                                      HostConversionThreads());
  }
  PlanarImage image;
  for (int i = 0; i < 4; ++i) {
    image.data[i] = m_frame->data[i];
    image.linesize[i] = m_frame->linesize[i];
  }
  if (!m_converter->Convert(image, dst)) ProcessingError(m_name, "the pixel conversion failed");
  times->start = FrameTime(m_frame);
  times->stop = times->start + AverageFrameTime(m_info.rate);
  times->interlaced = m_frame->interlaced_frame != 0;
  m_lastStart = times->start;
  ++m_index;
  av_frame_unref(m_frame);
  return true;
}

void FFmpegReader::SeekDemuxer(int64_t target) {
  int err = -1;
  // Demuxers that search for time stamps land a few packets off; the very start is
  // exactly byte 0.
  const int64_t origin = m_startKnown ? m_startPts : 0;
  if (target <= origin && m_format->iformat->read_timestamp && !(m_format->iformat->flags & AVFMT_NO_BYTE_SEEK))
    err = av_seek_frame(m_format, -1, 0, AVSEEK_FLAG_BYTE);
  if (err < 0) err = av_seek_frame(m_format, m_stream, target, AVSEEK_FLAG_BACKWARD);
  if (err < 0) err = av_seek_frame(m_format, m_stream, target, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
  if (err < 0) ProcessingError(m_name, "cannot seek (" + AvErrorText(err) + ")");
  avcodec_flush_buffers(m_codec);
  av_frame_unref(m_frame);
  m_draining = m_ended = m_decoderEnded = m_pending = false;
  m_needKey = true;
  m_skippedForKey = 0;
  m_lastStart = -1;
  if (m_copy) m_copy->Clear();
}

int64_t FFmpegReader::SeekTo(int64_t t) {
  // The decoding thread stops where it is: the seek starts the decoder afresh.
  StopDecoding();
  CCancelWakeScope wake;
  if (!m_info.seekable) ProcessingError(m_name, "the input cannot seek");
  const AVStream* st = m_format->streams[m_stream];
  const int64_t origin = m_startKnown ? m_startPts : 0;
  // The frame whose interval holds t, with a quarter frame of slack for containers that
  // round their time stamps (milliseconds).
  const int64_t frameTime = AverageFrameTime(m_info.rate);
  const int64_t reach = frameTime * 3 / 4;
  // Demuxers that seek by time stamp rather than by an index (MPEG-TS, MPEG-PS) may land
  // after the key frame the asked picture needs, or past the picture itself: the first
  // picture decoded then lies beyond t, and the seek goes back further.
  int64_t back = 0;
  for (int attempt = 0;; ++attempt) {
    const int64_t aim = std::max<int64_t>(t - back, 0);
    SeekDemuxer(av_rescale_q(aim, kHundredNs, st->time_base) + origin);
    bool first = true;
    while (DecodeNext()) {
      const int64_t start = FrameTime(m_frame);
      m_lastStart = start - 1;  // the kept picture is stamped again when it is read
      if (first && start > t + (frameTime - reach) && aim > 0 && attempt < 8) break;
      first = false;
      if (start + reach > t) {
        m_pending = true;
        // The other streams start where the video does.
        if (m_copy) m_copy->SetTiming(m_videoStart + start, 0);
        return start;
      }
      m_lastStart = start;
      av_frame_unref(m_frame);
    }
    if (!first || aim == 0 || attempt >= 8) break;
    back = back == 0 ? std::max<int64_t>(10000000, frameTime * 4) : back * 2;
  }
  return t;
}
