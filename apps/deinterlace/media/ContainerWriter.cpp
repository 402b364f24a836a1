// The writers that need FFmpeg's libraries: containers through libavformat and an
// encoder, and PNG pictures of single frames.
#include <algorithm>
#include <cstdio>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "Cancel.h"
#include "EncoderSetup.h"
#include "FFmpegHandles.h"
#include "FrameConverter.h"
#include "FrameWriter.h"
#include "HostError.h"
#include "MediaLibrary.h"
#include "OutputFile.h"
#include "PicturePool.h"
#include "StreamCopy.h"

namespace {

// Start and stop times arrive in units of 100 ns, ten million to the second, so 400000 is 40 ms.
constexpr AVRational kHundredNs = {1, 10000000};

// The calls go in a fixed order: Open once, then Prepare and Put for each frame, then Finish.
// Prepare converts packed pixels into a pooled picture, Put stamps and encodes it, and Encode
// passes whatever packets come out to the muxer. Failures leave by exception, and the handles free
// what was set up so far.
class ContainerWriter final : public FrameWriter {
 public:
  explicit ContainerWriter(const OutputOptions& o) : m_options(o) {}

  // The steps depend on each other. The encoder must be open before its parameters are copied to
  // the stream, every stream must exist before the header is written, and the stream's final time
  // base is known only after that.
  void Open(const SinkFormat& format) override {
    m_geometry = format.geometry;
    const std::string& name = m_options.name;
    AVFormatContext* oc = nullptr;
    int err = avformat_alloc_output_context2(&oc, nullptr, m_options.container.c_str(), nullptr);
    // The handle takes the context before the error test, so a throw on the next line cannot leak
    // it.
    m_oc.reset(oc);
    if (err < 0 || !m_oc) UsageError(name, "no muxer for this kind of file (" + AvErrorText(err) + ")");

    const EncoderChoice choice = ChooseEncoder(m_oc->oformat, m_options, format);
    const AVCodec* codec = choice.codec;
    const AVPixelFormat pix = choice.pixelFormat;
    if (!choice.note.empty()) m_notes.push_back(choice.note);
    if (!choice.warning.empty()) m_notes.push_back("warning: " + choice.warning);
    m_pix = pix;
    m_timeOrigin = format.timeOrigin;
    m_cutStreams = format.cutStreamsAtVideoEnd;

    m_enc.reset(avcodec_alloc_context3(codec));
    if (!m_enc) ProcessingError(name, "out of memory");
    // A raw pointer that no handle owns: DescribeEncoder fills it, and it is freed before the
    // first throw that follows the opening.
    AVDictionary* encoderOptions = nullptr;
    DescribeEncoder(m_enc, choice, format, m_options, &encoderOptions);
    // Some containers keep the codec's headers once in the file header instead of in the packets.
    // The encoder has to know this before it is opened, since it prepares those headers then.
    if (m_oc->oformat->flags & AVFMT_GLOBALHEADER) m_enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    err = avcodec_open2(m_enc, codec, &encoderOptions);
    // avcodec_open2 takes out the options it recognised and leaves the rest. The first leftover
    // key is copied here because the next line frees the dictionary.
    const std::string unused = UnusedOption(encoderOptions);
    av_dict_free(&encoderOptions);
    if (err < 0)
      UsageError(name, std::string("cannot open the ") + codec->name + " encoder for " + av_get_pix_fmt_name(pix) +
                           " " + std::to_string(m_geometry.width) + " x " + std::to_string(m_geometry.height) +
                           " pictures (" + AvErrorText(err) + ")" + EncoderFormats(codec) +
                           (m_options.pixelFormat.empty() ? " (choose one with --output-pix-fmt)" : ""));
    // A leftover "preset" is blamed on --preset only if that option was given; otherwise it came
    // in through --codec-opt and is reported by the next test.
    if (unused == "preset" && !m_options.preset.empty())
      UsageError("--preset " + m_options.preset, std::string("the ") + codec->name + " encoder has no presets");
    if (!unused.empty())
      UsageError("--codec-opt " + unused, std::string("the ") + codec->name + " encoder has no such option");
    m_codecName = codec->name;

    m_stream = avformat_new_stream(m_oc, nullptr);
    if (!m_stream) ProcessingError(name, "out of memory");
    err = avcodec_parameters_from_context(m_stream->codecpar, m_enc);
    if (err < 0) ProcessingError(name, AvErrorText(err));
    // This is only a request: the muxer may replace it while writing the header, which is why
    // Encode rescales each packet.
    m_stream->time_base = m_enc->time_base;
    m_stream->avg_frame_rate = m_enc->framerate;
    m_stream->r_frame_rate = m_enc->framerate;
    m_stream->sample_aspect_ratio = m_enc->sample_aspect_ratio;
    m_streams = format.streams;
    if (format.streams) m_copied.AddStreams(m_oc, *format.streams, name, &m_notes);

    // The muxer writes to the descriptor the run opened (created exclusively), never to a name.
    if (m_oc->oformat->flags & AVFMT_NOFILE) UsageError(name, "this file type is not written to one file");
    // The muxer only borrows this I/O context. The custom I/O flag below tells libavformat that it
    // is not its own to close.
    m_io = MakeDescriptorOutput(m_options.fd, name);
    m_oc->pb = m_io;
    m_oc->flags |= AVFMT_FLAG_CUSTOM_IO;
    m_oc->interrupt_callback.callback = CancelInterruptCallback;
    err = avformat_write_header(m_oc, nullptr);
    // Copied streams are a likely reason for a refused header, so with at least one present the
    // message names them and the switches that drop them.
    if (err < 0 && m_copied.Count() > 0)
      ProcessingError(name, "cannot write the header (" + AvErrorText(err) + "); this file type may not hold " +
                                m_copied.Describe() + ": leave them out with -an or -sn");
    if (err < 0) ProcessingError(name, "cannot write the header (" + AvErrorText(err) + ")");
    m_headerWritten = true;
    WarnIfTimeStampsCollapse(format.rate);

    m_packet.reset(av_packet_alloc());
    if (!m_packet) ProcessingError(name, "out of memory");
    m_converter = std::make_unique<FromPackedConverter>(m_geometry, pix, format.colour.range, HostConversionThreads());
  }

  // Reuses a pooled picture, or allocates one when the pool gives none. Format and size must be
  // set before av_frame_get_buffer, which works out the planes from them. The caller owns the
  // result until it passes it to Put.
  std::unique_ptr<PreparedFrame> Prepare(const uint8_t* data) override {
    std::unique_ptr<EncoderPicture> picture = m_pool.Take();
    if (!picture) {
      picture = std::make_unique<EncoderPicture>();
      picture->frame.reset(av_frame_alloc());
      if (!picture->frame) ProcessingError(m_options.name, "out of memory");
      picture->frame->format = m_pix;
      picture->frame->width = m_geometry.width;
      picture->frame->height = m_geometry.height;
      if (av_frame_get_buffer(picture->frame, 0) < 0) ProcessingError(m_options.name, "out of memory");
    }
    // An encoder that still holds the picture's buffers gets to keep them.
    const int err = av_frame_make_writable(picture->frame);
    if (err < 0) ProcessingError(m_options.name, AvErrorText(err));
    if (!m_converter->Convert(data, picture->frame->data, picture->frame->linesize))
      ProcessingError(m_options.name, "the pixel conversion failed");
    return picture;
  }

  // The packed pixels go unused because Prepare has already converted them. The prepared frame
  // must come from this writer's Prepare, as the cast below does not check its type.
  void Put(const uint8_t*, std::unique_ptr<PreparedFrame> prepared, int64_t start, int64_t stop) override {
    AVFrame* frame = static_cast<EncoderPicture&>(*prepared).frame;
    // Converts 100 ns units to encoder ticks, rounding to the nearest and halves away from zero.
    // With a time base of 1/25, a start of 400000 gives 1, and 600000, which is 1.5 ticks, gives
    // 2.
    int64_t pts = av_rescale_q_rnd(start + m_timeOrigin, kHundredNs, m_enc->time_base,
                                   static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    // Time stamps only move forward, even when two samples round to one tick.
    if (m_lastPts != AV_NOPTS_VALUE && pts <= m_lastPts) pts = m_lastPts + 1;
    // The value kept is the adjusted one, so a run of collisions keeps climbing: after 7, two more
    // frames that both round to 7 become 8 and 9.
    m_lastPts = pts;
    frame->pts = pts;
    // Encoders in fixed-quality mode read the quality from each frame, so the value
    // DescribeEncoder may have set on the context is repeated here.
    frame->quality = m_enc->global_quality;
    // Taking the maximum keeps the end from moving back if a later frame stops earlier.
    m_videoEnd = std::max(m_videoEnd, stop + m_timeOrigin);
    Encode(frame);
    // The picture can go back at once because the encoder holds its own reference to the buffers.
    // Prepare makes the frame writable before filling it again, so a picture still queued is not
    // overwritten.
    m_pool.Give(std::move(prepared));
    // The other streams' packets up to this frame's end go in beside it; the muxer
    // interleaves them with the video packets the encoder gives later.
    if (m_streams) m_copied.Drain(m_oc, m_streams, m_videoEnd, INT64_MAX, m_options.name);
  }

  // Call once, after the last Put. The null frame makes the encoder give up the packets it was
  // holding back, and these and the remaining copied packets must be in before the trailer closes
  // the file.
  void Finish() override {
    Encode(nullptr);
    // The video's end is final only now, so the cut for the other streams can be applied here;
    // INT64_MAX means no cut.
    if (m_streams) m_copied.Drain(m_oc, m_streams, INT64_MAX, m_cutStreams ? m_videoEnd : INT64_MAX, m_options.name);
    int err = av_write_trailer(m_oc);
    m_trailerWritten = true;
    if (err < 0) ProcessingError(m_options.name, "cannot finish the file (" + AvErrorText(err) + ")");
    // avio_flush returns nothing and a failed write is only recorded in the context, so a disk
    // that fills up on the last buffered bytes shows up in the test below.
    avio_flush(m_io);
    if (m_io->error < 0) ProcessingError(m_options.name, "cannot write: " + AvErrorText(m_io->error));
  }

  std::vector<std::string> Notes() const override { return m_notes; }

  // For example "FFV1 yuv422p in matroska", with the summary of copied streams before "in". The
  // cast to unsigned char is needed because toupper is undefined for negative values.
  std::string Description() const override {
    std::string c = m_codecName;
    for (char& ch : c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return c + " " + av_get_pix_fmt_name(m_pix) + m_copied.Summary() + " in " + m_options.container;
  }

 private:
  // Sends one frame, or null to flush, then takes every packet that is ready: none, one or
  // several. Emptying the encoder each time means it can accept the next frame.
  void Encode(AVFrame* frame) {
    int err = avcodec_send_frame(m_enc, frame);
    // Flushing an encoder that has already been flushed returns AVERROR_EOF, which is harmless and
    // let through.
    if (err < 0 && !(frame == nullptr && err == AVERROR_EOF))
      ProcessingError(m_options.name, "the encoder refused a frame (" + AvErrorText(err) + ")");
    for (;;) {
      err = avcodec_receive_packet(m_enc, m_packet);
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
      if (err < 0) ProcessingError(m_options.name, "encoding failed (" + AvErrorText(err) + ")");
      // With an encoder time base of 1/25 and a stream time base of 1/1000, a time stamp of 3
      // becomes 120.
      av_packet_rescale_ts(m_packet, m_enc->time_base, m_stream->time_base);
      m_packet->stream_index = m_stream->index;
      // This call takes over the packet's data and leaves the packet blank, so m_packet is reused
      // without an unref.
      err = av_interleaved_write_frame(m_oc, m_packet);
      if (err < 0) ProcessingError(m_options.name, "cannot write: " + AvErrorText(err));
    }
  }

  // A frame interval shorter than the container's time-stamp tick gives frames that
  // share time stamps (100000 frames/s in Matroska's milliseconds): worth saying.
  void WarnIfTimeStampsCollapse(Rational rate) const {
    // Read after the header is written, when the muxer has settled it. At 100000 frames/s with a
    // tick of 1/1000 the test compares 1000 with 100000 and warns; at 25 frames/s it compares 1000
    // with 25 and stays quiet.
    const AVRational tick = m_stream->time_base;
    // One frame lasts rate.den / rate.num seconds; one tick tick.num / tick.den.
    if (static_cast<double>(rate.den) * tick.den < static_cast<double>(rate.num) * tick.num) {
      std::fprintf(stderr,
                   "deinterlace: warning: %s: %s time stamps count in steps of %d/%d s, longer than a frame at %s "
                   "frames/s; players will see frames that share time stamps (choose another file type, e.g. .nut)\n",
                   Printable(m_options.name).c_str(), m_options.container.c_str(), tick.num, tick.den,
                   RationalText(rate).c_str());
    }
  }

  // The members go in this order so that the muxer is freed before its I/O.
  OutputOptions m_options;
  PackedGeometry m_geometry;
  AvIoContextHandle m_io;
  AvOutputFormatHandle m_oc;
  AvCodecContextHandle m_enc;
  AVStream* m_stream = nullptr;
  // Carries the converted picture from Prepare to Put behind the general PreparedFrame type.
  struct EncoderPicture final : PreparedFrame {
    AvFrameHandle frame;
  };
  PicturePool<EncoderPicture> m_pool;
  AvPacketHandle m_packet;
  AVPixelFormat m_pix = AV_PIX_FMT_NONE;
  std::string m_codecName;
  // In encoder ticks; AV_NOPTS_VALUE until the first frame, whose time stamp is therefore taken as
  // it is.
  int64_t m_lastPts = AV_NOPTS_VALUE;
  bool m_headerWritten = false;
  bool m_trailerWritten = false;
  std::unique_ptr<FromPackedConverter> m_converter;
  std::vector<std::string> m_notes;
  // In 100 ns units, added to each start and stop so that the output keeps the input's starting
  // time.
  int64_t m_timeOrigin = 0;
  int64_t m_videoEnd = INT64_MIN;  // 100 ns, the end of the last frame written
  bool m_cutStreams = false;
  // Null when there are no other streams to copy, in which case Put and Finish skip draining.
  std::shared_ptr<StreamCopy> m_streams;
  CopiedStreamsOut m_copied;
};

}  // namespace

// Gives AV_PIX_FMT_NONE for an empty name, meaning no choice was made, and throws for an unknown
// one. Packed layout names are tried first, so they win over an FFmpeg format of the same name.
// Callers must test for the AV_PIX_FMT_NB marker before using the result as a format.
AVPixelFormat NamedPixelFormat(const std::string& name) {
  if (name.empty()) return AV_PIX_FMT_NONE;
  if (auto packed = PackedFormatFromName(name)) {
    const AVPixelFormat f = FormatInfo(*packed).avFormat;
    if (f == AV_PIX_FMT_NONE) return AV_PIX_FMT_NB;  // marker: the IYU2 layout itself
    return f;
  }
  const AVPixelFormat f = av_get_pix_fmt(name.c_str());
  if (f == AV_PIX_FMT_NONE) UsageError("--output-pix-fmt " + name, "unknown pixel format");
  return f;
}

std::unique_ptr<FrameWriter> MakeContainerWriter(const OutputOptions& options) {
  return std::make_unique<ContainerWriter>(options);
}

// Encodes one picture wholly in memory with a short-lived encoder. The path only labels errors,
// and a negative level keeps the encoder's default compression.
static std::vector<uint8_t> EncodePng(const std::string& path, const PackedGeometry& geometry, const uint8_t* frame,
                                      AVColorRange range, int level) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (!codec) ProcessingError(path, "FFmpeg has no PNG encoder");
  AvCodecContextHandle enc(avcodec_alloc_context3(codec));
  AvFrameHandle picture(av_frame_alloc());
  AvPacketHandle packet(av_packet_alloc());
  if (!enc || !picture || !packet) ProcessingError(path, "out of memory");
  const AVPixelFormat pix = geometry.format == PackedFormat::Gray8 ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_RGB24;
  enc->width = geometry.width;
  enc->height = geometry.height;
  enc->pix_fmt = pix;
  // A still picture has no rate, but the encoder will not open without a valid time base.
  enc->time_base = AVRational{1, 25};
  if (level >= 0) enc->compression_level = level;
  int err = avcodec_open2(enc, codec, nullptr);
  if (err < 0) ProcessingError(path, "cannot open the PNG encoder (" + AvErrorText(err) + ")");
  picture->format = pix;
  picture->width = geometry.width;
  picture->height = geometry.height;
  if (av_frame_get_buffer(picture, 0) < 0) ProcessingError(path, "out of memory");
  FromPackedConverter converter(geometry, pix, range);
  if (!converter.Convert(frame, picture->data, picture->linesize)) ProcessingError(path, "the pixel conversion failed");
  picture->pts = 0;
  // The null frame sent straight after the picture marks the end of input, so the loop below ends
  // once the packets are out.
  if ((err = avcodec_send_frame(enc, picture)) < 0 || (err = avcodec_send_frame(enc, nullptr)) < 0)
    ProcessingError(path, "PNG encoding failed (" + AvErrorText(err) + ")");
  std::vector<uint8_t> bytes;
  while ((err = avcodec_receive_packet(enc, packet)) == 0) {
    bytes.insert(bytes.end(), packet->data, packet->data + packet->size);
    av_packet_unref(packet);
  }
  // A receive error before the first packet also ends the loop and is caught here.
  if (bytes.empty()) ProcessingError(path, "PNG encoding gave no picture");
  return bytes;
}

void WritePngPicture(const std::string& path, const PackedGeometry& geometry, const uint8_t* frame, bool overwrite,
                     AVColorRange range) {
  // Encoding finishes before the file is touched, so a failed encode leaves nothing on disk.
  const std::vector<uint8_t> bytes = EncodePng(path, geometry, frame, range, -1);
  WriteNewFile(path, bytes.data(), bytes.size(), overwrite);
}

// The preview's pictures: a fast level, since they are made on every change.
std::string EncodePngPicture(const PackedGeometry& geometry, const uint8_t* frame, AVColorRange range) {
  const std::vector<uint8_t> bytes = EncodePng("preview picture", geometry, frame, range, 1);
  // The string is a byte container: PNG data holds zero bytes, so its size must be used, not a
  // terminator.
  return std::string(bytes.begin(), bytes.end());
}
