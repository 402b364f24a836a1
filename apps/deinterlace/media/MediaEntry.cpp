// The media library's one entry point: the table of what the host reaches through it.
#include <cstdlib>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include "FFmpegReader.h"
#include "FrameConverter.h"
#include "MediaHost.h"
#include "MediaLibrary.h"

namespace {

std::unique_ptr<FrameReader> OpenReader(const FFmpegInputOptions& options) {
  return std::make_unique<FFmpegReader>(options);
}

// The caller gets the abstract PictureToPacked, and the slice thread count is filled in here, so a
// host that goes through the table never picks it.
std::unique_ptr<PictureToPacked> ToPacked(AVPixelFormat source, int width, int height, const PackedGeometry& target,
                                          const PictureSampling& sampling) {
  return std::make_unique<ToPackedConverter>(source, width, height, target, sampling, HostConversionThreads());
}

std::unique_ptr<PackedToPicture> FromPacked(const PackedGeometry& source, AVPixelFormat target, AVColorRange range) {
  return std::make_unique<FromPackedConverter>(source, target, range, HostConversionThreads());
}

AVPixelFormat PixelFormatByName(const char* name) { return av_get_pix_fmt(name); }

const char* PixelFormatNameOf(AVPixelFormat format) { return av_get_pix_fmt_name(format); }

// False for hardware surfaces, whose planes don't hold the samples, and for bitstream formats,
// whose pixels are not byte-aligned.
bool HoldsFrames(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return !(d && (d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)));
}

// Alignment 1 means rows without padding: yuv420p at 720x576 takes 414720 + 2 * 103680 = 622080
// bytes. Negative on failure.
int ImageBytes(AVPixelFormat format, int width, int height) {
  return av_image_get_buffer_size(format, width, height, 1);
}

// Copies nothing: data points into buffer, which must outlive it. The alignment must stay the same
// as in ImageBytes, or the planes would run past a buffer of that size.
int ImageLayout(uint8_t* data[4], int linesize[4], const uint8_t* buffer, AVPixelFormat format, int width, int height) {
  return av_image_fill_arrays(data, linesize, buffer, format, width, height, 1);
}

// Goes by the file name alone and opens nothing; an empty result means that no muxer claims it.
std::string GuessMuxer(const std::string& path, bool* onePicture) {
  const AVOutputFormat* muxer = av_guess_format(nullptr, path.c_str(), nullptr);
  *onePicture = muxer && (muxer->flags & AVFMT_NOFILE);
  return muxer ? muxer->name : "";
}

// Static storage, so the host may keep the pointer it is given.
const MediaFunctions kFunctions = {
    .size = sizeof(MediaFunctions),
    .openReader = OpenReader,
    .makeContainerWriter = MakeContainerWriter,
    .writePng = WritePngPicture,
    .encodePng = EncodePngPicture,
    .toPacked = ToPacked,
    .fromPacked = FromPacked,
    .namedPixelFormat = NamedPixelFormat,
    .pixelFormatByName = PixelFormatByName,
    .pixelFormatName = PixelFormatNameOf,
    .holdsFrames = HoldsFrames,
    .packedFormatFor = PackedFormatFor,
    .imageBytes = ImageBytes,
    .imageLayout = ImageLayout,
    .guessMuxer = GuessMuxer,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const MediaFunctions* DeinterlaceMediaFunctions(
    const MediaHostServices* host, size_t hostSize) {
  // Both tables are compared by size, and the host's also by ABI number, before any entry is used;
  // a mismatch gives null and leaves the stored host untouched.
  if (!host || host->abi != kMediaHostAbi || host->size != sizeof(MediaHostServices) ||
      hostSize != sizeof(MediaFunctions))
    return nullptr;
  SetMediaHost(host);
  // A static initializer runs once, so the variable is read at the first successful call only.
  // Being set is enough, whatever its value.
  static const bool logSet = [] {
    av_log_set_level(std::getenv("DEINTERLACE_FFMPEG_LOG") ? AV_LOG_INFO : AV_LOG_QUIET);
    return true;
  }();
  (void)logSet;
  return &kFunctions;
}
