#pragma once
// What needs FFmpeg's libraries (decoding, containers and encoders, pixel conversions,
// PNG pictures) lives in lib/libdeinterlace-media.so beside the executable's bin/ folder,
// loaded the first time a run needs it: runs that only move the filter's own bytes start
// without FFmpeg and the many libraries it pulls in.
#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "FrameReader.h"
#include "FrameWriter.h"
#include "PackedFormat.h"

struct FFmpegInputOptions;
struct PictureSampling;
class PictureToPacked;
class PackedToPicture;

// The library's one entry point hands out this table. Both sides are built together;
// the size the host expects guards against a library of another build.
struct MediaFunctions {
  size_t size;
  std::unique_ptr<FrameReader> (*openReader)(const FFmpegInputOptions& options);
  std::unique_ptr<FrameWriter> (*makeContainerWriter)(const OutputOptions& options);
  // range: the frame's codes (full range, or limited).
  void (*writePng)(const std::string& path, const PackedGeometry& geometry, const uint8_t* frame, bool overwrite,
                   AVColorRange range);
  // The same picture as PNG bytes in memory, at a fast compression level.
  std::string (*encodePng)(const PackedGeometry& geometry, const uint8_t* frame, AVColorRange range);
  std::unique_ptr<PictureToPacked> (*toPacked)(AVPixelFormat source, int width, int height,
                                               const PackedGeometry& target, const PictureSampling& sampling);
  std::unique_ptr<PackedToPicture> (*fromPacked)(const PackedGeometry& source, AVPixelFormat target,
                                                 AVColorRange range);
  AVPixelFormat (*namedPixelFormat)(const std::string& name);  // NamedPixelFormat
  AVPixelFormat (*pixelFormatByName)(const char* name);        // AV_PIX_FMT_NONE when unknown
  const char* (*pixelFormatName)(AVPixelFormat format);        // null when unknown
  bool (*holdsFrames)(AVPixelFormat format);                   // false: a hardware or bitstream format
  PackedFormat (*packedFormatFor)(AVPixelFormat source, int width);
  int (*imageBytes)(AVPixelFormat format, int width, int height);  // tightly packed; <= 0 when impossible
  int (*imageLayout)(uint8_t* data[4], int linesize[4], const uint8_t* buffer, AVPixelFormat format, int width,
                     int height);  // the planes of a tightly packed picture; < 0 on failure
  // libavformat's muxer for a file name, or empty; *onePicture when it writes a file per picture.
  std::string (*guessMuxer)(const std::string& path, bool* onePicture);
};

// What the library takes from the executable, passed to its entry function: the cancel
// state (Cancel.h) stays the executable's alone, and the library resolves no symbol of the
// executable's, so the executable exports none.
struct MediaHostServices {
  uint32_t abi;                            // kMediaHostAbi: a table of this layout, from a host of this build
  uint32_t size;                           // sizeof(MediaHostServices)
  int (*cancelSignal)();                   // CancelSignal
  int (*interruptCallback)(void* opaque);  // CancelInterruptCallback
  void (*wakeOnCancel)(pthread_t thread, bool wake);  // CCancelWakeScope's two halves
  ssize_t (*writeFully)(int fd, const void* data, size_t n);
  // Calls fn(context, first, count) over bands of the rows [0, rows) on the host's slice
  // threads and returns when every band is done; one band, on the calling thread, when the
  // work (rowBytes a row) is too small to share.
  void (*runRowBands)(int rows, size_t rowBytes, void* context, void (*fn)(void* context, int first, int count));
};
// "DM" and the version of the two tables' layout: a change to either changes it.
constexpr uint32_t kMediaHostAbi = 0x444D0002u;

#define DEINTERLACE_MEDIA_ENTRY "DeinterlaceMediaFunctions"
// Null unless host is a table of this build's layout (its ABI word and size) and hostSize
// is the library's own sizeof(MediaFunctions): the library works inside its host only.
extern "C" {
typedef const MediaFunctions* (*MediaEntryFunction)(const MediaHostServices* host, size_t hostSize);
}

// The table, the library loaded on the first call (once per process). Throws HostError
// when it is missing or broken.
const MediaFunctions& Media();
// FFmpeg's name of a pixel format ("?" when unknown); the filter's own packed layouts are
// named without loading the library.
const char* PixelFormatName(AVPixelFormat format);

// Implemented in the media library.
std::unique_ptr<FrameWriter> MakeContainerWriter(const OutputOptions& options);
void WritePngPicture(const std::string& path, const PackedGeometry& geometry, const uint8_t* frame, bool overwrite,
                     AVColorRange range);
std::string EncodePngPicture(const PackedGeometry& geometry, const uint8_t* frame, AVColorRange range);
