/*
 * Frees FFmpeg's objects for the handle types and lets a muxer write through a plain file
 * descriptor. MakeDescriptorOutput builds an AVIOContext whose callbacks get the descriptor packed
 * into the opaque pointer, so no extra state has to be kept alive. The descriptor must stay open
 * as long as the context is used, and nothing here closes it.
 */
#include "FFmpegHandles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "Cancel.h"
#include "HostError.h"

void AvInputFormatDeleter::operator()(AVFormatContext* p) const { avformat_close_input(&p); }
void AvOutputFormatDeleter::operator()(AVFormatContext* p) const { avformat_free_context(p); }
void AvCodecContextDeleter::operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
void AvFrameDeleter::operator()(AVFrame* p) const { av_frame_free(&p); }
void AvPacketDeleter::operator()(AVPacket* p) const { av_packet_free(&p); }
void AvIoContextDeleter::operator()(AVIOContext* p) const {
  if (!p) return;
  // avio_context_free leaves the buffer alone. It is read from the context because libavformat may
  // have replaced the one first given.
  av_freep(&p->buffer);
  avio_context_free(&p);
}

namespace {

constexpr int kBufferBytes = 1 << 16;

int WriteToDescriptor(void* opaque, uint8_t* buf, int size) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(opaque));
  if (WriteFully(fd, buf, static_cast<size_t>(size)) < 0) return AVERROR(errno);
  return size;
}

int64_t SeekInDescriptor(void* opaque, int64_t offset, int whence) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(opaque));
  // A query for the size, which must not move the position. Pipes and devices have none to give.
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return AVERROR(errno);
    return S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : AVERROR(ENOSYS);
  }
  // lseek does not know FFmpeg's force flag, so it is masked off.
  const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

}  // namespace

AvIoContextHandle MakeDescriptorOutput(int fd, const std::string& name) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
  if (!buffer) ProcessingError(name, "out of memory");
  AVIOContext* io = avio_alloc_context(buffer, kBufferBytes, 1, reinterpret_cast<void*>(static_cast<intptr_t>(fd)),
                                       nullptr, WriteToDescriptor, SeekInDescriptor);
  // The context never took the buffer, so it is freed here.
  if (!io) {
    av_free(buffer);
    ProcessingError(name, "out of memory");
  }
  AvIoContextHandle handle(io);
  // Pipes and devices cannot seek: the muxer then writes without going back.
  io->seekable = ::lseek(fd, 0, SEEK_CUR) < 0 ? 0 : AVIO_SEEKABLE_NORMAL;
  return handle;
}

std::string AvErrorText(int error) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, buffer, sizeof buffer);
  return buffer;
}
