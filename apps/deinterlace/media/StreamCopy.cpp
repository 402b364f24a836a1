/*
 * Carries sound and subtitle packets from an input to an output without decoding them. StreamCopy
 * picks the streams and queues their packets as Push receives them; CopiedStreamsOut makes the
 * matching output streams in AddStreams, and its Drain takes the packets that are due, rescales
 * them and writes them. Both sides share a stream's position in the StreamCopy list, so AddStreams
 * must run before Drain and with the same StreamCopy. One mutex guards the queue, its byte count
 * and the timing, while the stream list stays fixed after construction and is read without it.
 */
#include "StreamCopy.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "HostError.h"

namespace {

// The common unit for comparing streams of different time bases: one second is 10000000.
constexpr AVRational kHundredNs = {1, 10000000};

// A definite no from the muxer leaves a stream out. Many muxers cannot say: they get
// sound of any codec, but subtitles only in the codec they are made for, since some
// would write any other as a data stream no player shows.
bool MuxerHolds(const AVOutputFormat* muxer, const AVCodecParameters* par) {
  // 1 is yes, 0 is no, and a negative answer means the muxer can't tell.
  const int answer = avformat_query_codec(muxer, par->codec_id, FF_COMPLIANCE_NORMAL);
  if (answer >= 0) return answer == 1;
  if (par->codec_type != AVMEDIA_TYPE_SUBTITLE) return true;
  if (par->codec_id == muxer->subtitle_codec) return true;
  return std::strcmp(muxer->name, "mpegts") == 0 &&
         (par->codec_id == AV_CODEC_ID_DVB_SUBTITLE || par->codec_id == AV_CODEC_ID_DVB_TELETEXT);
}

}  // namespace

// INT64_MIN marks a packet without any timestamp, so callers must test for it before doing
// arithmetic. A pts of 45000 at 1/90000 gives 5000000.
int64_t PacketTime(const AVPacket* packet, AVRational timeBase) {
  const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  if (ts == AV_NOPTS_VALUE) return INT64_MIN;
  return av_rescale_q(ts, timeBase, kHundredNs);
}

StreamCopy::StreamCopy(AVFormatContext* input, bool audio, bool subtitles) {
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* st = input->streams[i];
    const AVMediaType type = st->codecpar->codec_type;
    if (!((type == AVMEDIA_TYPE_AUDIO && audio) || (type == AVMEDIA_TYPE_SUBTITLE && subtitles))) continue;
    // A stream nothing can name cannot be written either.
    if (st->codecpar->codec_id == AV_CODEC_ID_NONE) continue;
    CopiedStream c;
    c.inputIndex = static_cast<int>(i);
    // The list's entries hold a plain pointer to this copy, which the destructor frees.
    c.parameters = avcodec_parameters_alloc();
    if (!c.parameters || avcodec_parameters_copy(c.parameters, st->codecpar) < 0) {
      avcodec_parameters_free(&c.parameters);
      ProcessingError("input", "out of memory");
    }
    c.timeBase = st->time_base;
    c.kind = type == AVMEDIA_TYPE_AUDIO ? "audio" : "subtitle";
    const char* name = avcodec_get_name(st->codecpar->codec_id);
    c.codec = name ? name : "?";
    m_streams.push_back(c);
  }
}

StreamCopy::~StreamCopy() {
  Clear();
  for (CopiedStream& c : m_streams) avcodec_parameters_free(&c.parameters);
}

// Turns an input stream index into a position in m_streams: with streams 1 and 3 copied, 3 gives
// 1. Returns -1 for a stream that is not copied.
int StreamCopy::Find(int inputIndex) const {
  for (size_t i = 0; i < m_streams.size(); ++i)
    if (m_streams[i].inputIndex == inputIndex) return static_cast<int>(i);
  return -1;
}

// Takes over the packet's data and leaves the caller's packet blank, unless its stream is not
// copied: then the packet is untouched.
void StreamCopy::Push(AVPacket* packet) {
  const int at = Find(packet->stream_index);
  if (at < 0) return;
  AVPacket* copy = av_packet_alloc();
  if (!copy) ProcessingError("input", "out of memory");
  av_packet_move_ref(copy, packet);
  std::lock_guard<std::mutex> lock(m_lock);
  // Checked under the same lock as the append, so the byte count and the queue always agree and
  // neither limit can be passed.
  if (m_bytes + static_cast<size_t>(copy->size) > kMaxBytes || m_queue.size() >= kMaxPackets) {
    av_packet_free(&copy);
    ProcessingError("input", "its " + m_streams[static_cast<size_t>(at)].kind +
                                 " runs too far ahead of the video to be carried along; drop it with -an or -sn");
  }
  m_bytes += static_cast<size_t>(copy->size);
  m_queue.push_back(copy);
}

// The shift is subtracted from packet times, and notBefore is compared with the shifted result;
// INT64_MIN there turns the cut at the start off.
void StreamCopy::SetTiming(int64_t shift, int64_t notBefore) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_shift = shift;
  m_notBefore = notBefore;
}

// Frees the waiting packets but keeps the streams and the timing, so the queue can be filled
// again.
void StreamCopy::Clear() {
  std::lock_guard<std::mutex> lock(m_lock);
  for (AVPacket*& p : m_queue) av_packet_free(&p);
  m_queue.clear();
  m_bytes = 0;
}

// Removes the packets due up to and including `until` and hands their ownership to the caller,
// with timestamps already cut and shifted.
std::vector<AVPacket*> StreamCopy::TakeUntil(int64_t until) {
  std::lock_guard<std::mutex> lock(m_lock);
  std::vector<AVPacket*> out;
  while (!m_queue.empty()) {
    AVPacket* p = m_queue.front();
    const CopiedStream& stream = m_streams[static_cast<size_t>(Find(p->stream_index))];
    const AVRational tb = stream.timeBase;
    const int64_t raw = PacketTime(p, tb);
    const int64_t t = raw == INT64_MIN ? raw : raw - m_shift;
    // The queue is in order of arrival, so the first packet that is too late stops the loop, even
    // if a later one is due. Packets without a time never wait.
    if (t != INT64_MIN && t > until) break;
    m_queue.pop_front();
    m_bytes -= static_cast<size_t>(p->size);
    if (m_notBefore != INT64_MIN && t != INT64_MIN && t < m_notBefore) {
      const int64_t end = t + av_rescale_q(p->duration, tb, kHundredNs);
      // Sound that starts too early is dropped whole; a subtitle still showing at notBefore is
      // shortened instead. With milliseconds, no shift and notBefore at 20000000, one at 1500
      // lasting 1000 ends at 25000000, so cut is 500 and it becomes 2000 lasting 500.
      if (stream.kind != "subtitle" || end <= m_notBefore) {
        av_packet_free(&p);
        continue;
      }
      // Rounded up, so that the kept part starts at notBefore, never before.
      const int64_t cut = av_rescale_q_rnd(m_notBefore - t, kHundredNs, tb, AV_ROUND_UP);
      if (p->pts != AV_NOPTS_VALUE) p->pts += cut;
      if (p->dts != AV_NOPTS_VALUE) p->dts += cut;
      // Rounding up can use the whole duration, so at least one tick is kept.
      p->duration = std::max<int64_t>(p->duration - cut, 1);
    }
    if (m_shift != 0) {
      const int64_t delta = av_rescale_q(m_shift, kHundredNs, tb);
      if (p->pts != AV_NOPTS_VALUE) p->pts -= delta;
      if (p->dts != AV_NOPTS_VALUE) p->dts -= delta;
    }
    out.push_back(p);
  }
  return out;
}

void CopiedStreamsOut::AddStreams(AVFormatContext* output, const StreamCopy& copy, const std::string& name,
                                  std::vector<std::string>* notes) {
  m_out.clear();
  for (const CopiedStream& c : copy.Streams()) {
    Out out;
    out.inputTimeBase = c.timeBase;
    out.kind = c.kind;
    out.codec = c.codec;
    // A cut-short input can name a sound stream whose packets never came: without its rate
    // and channels no muxer takes it, and the fault is the input's, not the file type's.
    if (c.parameters->codec_type == AVMEDIA_TYPE_AUDIO &&
        (c.parameters->sample_rate <= 0 || c.parameters->ch_layout.nb_channels <= 0)) {
      notes->push_back(name + ": its " + c.kind + " stream (" + c.codec +
                       ") is left out: the input gives no sample rate or channel count for it");
      // Streams left out get an entry too, so that positions here match those from Find.
      m_out.push_back(out);
      continue;
    }
    if (!MuxerHolds(output->oformat, c.parameters)) {
      notes->push_back(name + ": its " + c.kind + " stream (" + c.codec + ") is left out: this file type cannot hold " +
                       c.codec);
      m_out.push_back(out);
      continue;
    }
    AVStream* st = avformat_new_stream(output, nullptr);
    if (!st || avcodec_parameters_copy(st->codecpar, c.parameters) < 0) ProcessingError(name, "out of memory");
    // The input container's tag may mean nothing in this one.
    st->codecpar->codec_tag = 0;
    // Only a request: the muxer may choose another time base when it writes the header, so Drain
    // reads the stream's own.
    st->time_base = c.timeBase;
    out.outputIndex = st->index;
    m_out.push_back(out);
  }
}

void CopiedStreamsOut::Drain(AVFormatContext* output, const std::shared_ptr<StreamCopy>& copy, int64_t until,
                             int64_t cutAt, const std::string& name) {
  std::vector<AVPacket*> packets = copy->TakeUntil(until);
  std::string failure;
  for (AVPacket*& p : packets) {
    // Must come before stream_index is overwritten below, since Find expects the input's index.
    const int at = copy->Find(p->stream_index);
    const Out* out = at >= 0 && static_cast<size_t>(at) < m_out.size() ? &m_out[static_cast<size_t>(at)] : nullptr;
    const int64_t t = out ? PacketTime(p, out->inputTimeBase) : INT64_MIN;
    // cutAt itself is excluded, though `until` is included. After a failure the remaining packets
    // are only freed.
    if (failure.empty() && out && out->outputIndex >= 0 && (t == INT64_MIN || t < cutAt)) {
      AVStream* st = output->streams[out->outputIndex];
      av_packet_rescale_ts(p, out->inputTimeBase, st->time_base);
      p->stream_index = out->outputIndex;
      p->pos = -1;
      const int err = av_interleaved_write_frame(output, p);
      if (err < 0) failure = "cannot write its " + out->kind + " stream: " + AvErrorText(err);
      ++m_written;
    }
    // The write has taken the data by now, leaving a blank packet to free; for a skipped packet
    // this releases the data as well.
    av_packet_free(&p);
  }
  // Raised only after the loop, so that no packet taken from the queue leaks.
  if (!failure.empty()) ProcessingError(name, failure);
}

int CopiedStreamsOut::Count() const {
  int n = 0;
  for (const Out& o : m_out) n += o.outputIndex >= 0;
  return n;
}

// Gives, for example, "the audio (aac) and subtitle (subrip) streams", naming only streams that
// have an output.
std::string CopiedStreamsOut::Describe() const {
  std::string kinds;
  int n = 0;
  for (const Out& o : m_out) {
    if (o.outputIndex < 0) continue;
    kinds += (n++ ? " and " : "") + o.kind + " (" + o.codec + ")";
  }
  return "the " + kinds + (n > 1 ? " streams" : " stream");
}

std::string CopiedStreamsOut::Summary() const {
  std::string codecs;
  int n = 0;
  for (const Out& o : m_out) {
    if (o.outputIndex < 0) continue;
    codecs += (n++ ? ", " : "") + o.codec;
  }
  return n ? " with " + codecs + " copied" : "";
}
