#pragma once
// Owners of FFmpeg's objects, each freed by its own function, so that an error thrown
// half-way through setting up a reader or writer leaks nothing. A handle converts to
// the raw pointer, so the library calls read as they would with one.
#include <memory>
#include <string>

extern "C" {
struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVIOContext;
}

struct AvInputFormatDeleter {
  void operator()(AVFormatContext* p) const;  // avformat_close_input
};
struct AvOutputFormatDeleter {
  void operator()(AVFormatContext* p) const;  // avformat_free_context (the I/O is not its own)
};
struct AvCodecContextDeleter {
  void operator()(AVCodecContext* p) const;  // avcodec_free_context
};
struct AvFrameDeleter {
  void operator()(AVFrame* p) const;  // av_frame_free
};
struct AvPacketDeleter {
  void operator()(AVPacket* p) const;  // av_packet_free
};
struct AvIoContextDeleter {
  void operator()(AVIOContext* p) const;  // its buffer, then avio_context_free
};

template <class T, class Deleter>
class CAvHandle {
 public:
  CAvHandle() = default;
  explicit CAvHandle(T* p) : m_p(p) {}
  operator T*() const { return m_p.get(); }  // NOLINT: stands for the raw pointer in calls
  T* operator->() const { return m_p.get(); }
  T* get() const { return m_p.get(); }
  void reset(T* p = nullptr) { m_p.reset(p); }
  T* release() { return m_p.release(); }

 private:
  std::unique_ptr<T, Deleter> m_p;
};

using AvInputFormatHandle = CAvHandle<AVFormatContext, AvInputFormatDeleter>;
using AvOutputFormatHandle = CAvHandle<AVFormatContext, AvOutputFormatDeleter>;
using AvCodecContextHandle = CAvHandle<AVCodecContext, AvCodecContextDeleter>;
using AvFrameHandle = CAvHandle<AVFrame, AvFrameDeleter>;
using AvPacketHandle = CAvHandle<AVPacket, AvPacketDeleter>;
using AvIoContextHandle = CAvHandle<AVIOContext, AvIoContextDeleter>;

// An AVIOContext writing to (and seeking in) an open descriptor that stays the caller's;
// writes to pipes and devices give up when a stop is asked for. Throws HostError.
AvIoContextHandle MakeDescriptorOutput(int fd, const std::string& name);
