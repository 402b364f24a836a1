#pragma once
// Any input FFmpeg's libraries read: demuxed by libavformat, decoded by libavcodec and
// converted by libswscale into the packed layout, with the decoder's time stamps.
// Damaged data is skipped as far as the decoder allows and reported once.
//
// Decoding runs on a thread of its own a few pictures ahead of ReadFrame, which converts
// them on the caller's thread: the decoder never waits for the conversion, nor the
// conversion for the decoder. A seek, an interrupt and the end stop that thread; the next
// ReadFrame starts it again.
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "BoundedQueue.h"
#include "FFmpegHandles.h"
#include "FrameConverter.h"
#include "FrameReader.h"
#include "StreamCopy.h"

struct FFmpegInputOptions {
  std::string path;
  std::optional<PackedFormat> format;
  bool bottomUp = false;
  bool audio = true;      // copy the sound streams
  bool subtitles = true;  // copy the subtitle streams
  // --field-order: overrides the input's own order, and with it how the chroma of its
  // pictures is read (field by field when interlaced).
  std::optional<FieldOrder> fieldOrder;
};

class FFmpegReader final : public FrameReader {
 public:
  explicit FFmpegReader(const FFmpegInputOptions& options);
  ~FFmpegReader() override;

  const SourceInfo& Info() const override { return m_info; }
  bool ReadFrame(uint8_t* dst, FrameTimes* times) override;
  int64_t SeekTo(int64_t t) override;
  std::string Warning() const override;
  void Interrupt(bool on) override;
  void SetChromaByField(bool on) override;

  // The stream's duration in 100 ns units (0 when unknown).
  int64_t Duration() const { return m_duration; }
  std::shared_ptr<StreamCopy> OtherStreams() const override { return m_copy; }

 private:
  // Decodes the next picture into frame; false at the end of the input.
  bool DecodeNext(AVFrame* frame);
  bool DecodeNext() { return DecodeNext(m_frame); }
  // The decoding thread: pictures into m_decoded, then a null one at the end.
  void DecodeLoop();
  // The next decoded picture into m_frame from the decoding thread (started if need be);
  // false at the end. Throws HostError when decoding failed or the reader was interrupted.
  bool NextDecoded();
  void StopDecoding();  // joins the decoding thread and forgets what it decoded
  static int InterruptCallback(void* opaque);
  int64_t FrameTime(const AVFrame* frame);
  // Seeks the demuxer to the key frame at or before target (stream time base) and
  // restarts decoding there.
  void SeekDemuxer(int64_t target);
  // The field order of the first decoded picture, when the stream declares none.
  FieldOrder ProbeFieldOrder();

  std::string m_name;
  AvInputFormatHandle m_format;
  AvCodecContextHandle m_codec;
  AvFrameHandle m_frame;
  AvPacketHandle m_packet;
  int m_stream = -1;
  bool m_draining = false;
  bool m_ended = false;         // ReadFrame's side: the end was handed out
  bool m_decoderEnded = false;  // the decoder's side: it gave its last picture
  bool m_pending = false;       // m_frame holds a decoded picture not yet handed out
  SourceInfo m_info;
  int64_t m_duration = 0;
  int64_t m_startPts = 0;    // stream time base
  int64_t m_videoStart = 0;  // 100 ns, the same
  bool m_startKnown = false;
  int64_t m_lastStart = -1;
  int64_t m_index = 0;
  std::atomic<int64_t> m_damaged{0};
  bool m_readError = false;
  std::string m_readErrorText;
  std::string m_sizeChange;  // the first change of picture size, for the warning
  std::unique_ptr<ToPackedConverter> m_converter;
  PictureSampling m_sampling;  // how the decoded pictures are read
  bool m_interlaced = false;   // the field order (or --field-order) is top or bottom first
  std::shared_ptr<StreamCopy> m_copy;
  bool m_needKey = false;  // after a seek, video packets up to the first key frame are skipped
  int m_skippedForKey = 0;

  // Decoded pictures on their way to ReadFrame; a null one ends the input.
  CBoundedQueue<AvFrameHandle> m_decoded{3};
  std::mutex m_decodeLock;  // starting and stopping the decoding thread
  std::thread m_decodeThread;
  bool m_decoding = false;                 // the thread was started and not yet joined
  std::atomic<bool> m_interrupted{false};  // Interrupt(true): no decoding until Interrupt(false)
  std::exception_ptr m_decodeError;        // what ended the decoding thread, set before its null picture
};
