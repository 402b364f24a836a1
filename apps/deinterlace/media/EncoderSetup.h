#pragma once
// The video encoder of a container output: which one (the one asked for, else lossless
// FFV1 where the file type holds it, else the file type's own video codec), in which
// pixel format (the asked one, else the input's, else the nearest the encoder takes),
// with the input's colour description and the user's encoder options.
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
struct AVCodec;
struct AVCodecContext;
struct AVDictionary;
struct AVOutputFormat;
}

#include "FrameWriter.h"

struct EncoderChoice {
  const AVCodec* codec = nullptr;
  AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
  std::string note;     // a line saying which encoder the file type chose, or empty
  std::string warning;  // a line about an option the encoder cannot use, or empty
};

// Throws HostError when nothing fits.
EncoderChoice ChooseEncoder(const AVOutputFormat* muxer, const OutputOptions& options, const SinkFormat& format);

// Size, rate, pixel format, colour description, aspect ratio, progressive marking and
// threads of a new encoder context; the private options go to *options (the caller
// frees them).
void DescribeEncoder(AVCodecContext* enc, const EncoderChoice& choice, const SinkFormat& format,
                     const OutputOptions& options, AVDictionary** dictionary);

// "; it takes yuvj420p, yuvj422p" for an encoder that lists its pixel formats, else empty.
std::string EncoderFormats(const AVCodec* codec);

// The first of the options the encoder left untaken, or empty.
std::string UnusedOption(const AVDictionary* left);
