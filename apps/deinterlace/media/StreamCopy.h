#pragma once
// The input's other streams (sound, subtitles) copied to the output packet by packet,
// bypassing the graph: the reader hands their packets to a bounded queue as it demuxes,
// the container writer takes them whenever it writes video and lets the muxer interleave
// them by time. Time stamps stay in the input's time bases, shifted by the same amount
// as the video (to where the kept input starts), so the streams stay in step.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
struct AVCodecParameters;
struct AVFormatContext;
struct AVPacket;
}

struct CopiedStream {
  int inputIndex = -1;
  AVCodecParameters* parameters = nullptr;  // owned by the StreamCopy
  AVRational timeBase{1, 1};
  std::string kind;   // "audio" or "subtitle"
  std::string codec;  // the codec's name, for messages
};

class StreamCopy {
 public:
  // The audio and subtitle streams of an opened input, those asked for.
  StreamCopy(AVFormatContext* input, bool audio, bool subtitles);
  ~StreamCopy();
  StreamCopy(const StreamCopy&) = delete;
  StreamCopy& operator=(const StreamCopy&) = delete;

  const std::vector<CopiedStream>& Streams() const { return m_streams; }
  bool Empty() const { return m_streams.empty(); }
  // Where the packet's stream is among Streams(), or -1 when it is not copied.
  int Find(int inputIndex) const;

  // Reader side. Moves the packet's reference into the queue when its stream is copied.
  // Throws HostError when the queue would pass its bound.
  void Push(AVPacket* packet);
  // Forgets every queued packet (the reader moved).
  void Clear();
  // From now on packets leave with their times less shift (100 ns). Those that start before
  // notBefore (100 ns, after the shift), where the video starts, are left out: a packet of
  // sound cannot be cut. A subtitle still shown then is kept from notBefore on.
  void SetTiming(int64_t shift, int64_t notBefore);

  // Writer side: the queued packets in input order up to the first one after until
  // (100 ns), their time stamps shifted; the caller frees them.
  std::vector<AVPacket*> TakeUntil(int64_t until);

  // The bound: beyond it the other streams run too far ahead of the video to hold.
  static constexpr size_t kMaxBytes = size_t{256} << 20;
  static constexpr size_t kMaxPackets = 100000;

 private:
  std::vector<CopiedStream> m_streams;
  std::mutex m_lock;
  std::deque<AVPacket*> m_queue;
  size_t m_bytes = 0;
  int64_t m_shift = 0;
  int64_t m_notBefore = INT64_MIN;
};

// The copied streams on the output side: added to the output before its header,
// written as their packets arrive.
class CopiedStreamsOut {
 public:
  // Adds an output stream for each copied stream the file type can hold; one note for
  // each it cannot, which is left out.
  void AddStreams(AVFormatContext* output, const StreamCopy& copy, const std::string& name,
                  std::vector<std::string>* notes);
  // Writes the packets queued up to until (100 ns); those at or after cutAt are left out.
  // Throws HostError.
  void Drain(AVFormatContext* output, const std::shared_ptr<StreamCopy>& copy, int64_t until, int64_t cutAt,
             const std::string& name);
  int Count() const;
  // "the audio (aac) and subtitle (subrip) streams", for messages.
  std::string Describe() const;
  // " with aac and subrip copied", or empty.
  std::string Summary() const;

 private:
  struct Out {
    int outputIndex = -1;  // -1: left out
    AVRational inputTimeBase{1, 1};
    std::string kind, codec;
  };
  std::vector<Out> m_out;
  int64_t m_written = 0;
};

// The time of a packet in 100 ns units (its pts, else dts), or INT64_MIN when it has none.
int64_t PacketTime(const AVPacket* packet, AVRational timeBase);
