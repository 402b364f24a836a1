#pragma once
// What the element's tests share: the element in a harness, raw clips in the five packed
// layouts, buffers laid out as GStreamer lays out frames, and runs of the command-line host.
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace gsttest {

// One frame as a raw file holds it: rows packed without padding.
using Frame = std::vector<uint8_t>;

struct ClipFormat {
  const char* caps;      // GStreamer's name
  const char* cli;       // the command line's name
  int bytesPerPixel100;  // bytes per pixel times 100 (2 for the 4:2:2 layouts, 3, 1)
};

// YUY2, UYVY, BGR, GRAY8, IYU2.
const std::vector<ClipFormat>& PackedFormats();
const ClipFormat& FormatNamed(const std::string& caps);

enum class ClipKind {
  Combed,       // two fields of a moving bar, a frame's rows alternating between them
  Progressive,  // the same bar drawn whole: no combing
};

// `frames` frames of width x height in `format`, each row packed.
std::vector<Frame> MakeClip(const ClipFormat& format, int width, int height, int frames, ClipKind kind);
size_t RowBytes(const ClipFormat& format, int width);

// Caps of interlaced frames (field order "tff", "bff" or "" for none) at 25 frames per second,
// or the rate given ("30000/1001").
std::string InterlacedCaps(const ClipFormat& format, int width, int height, const std::string& fieldOrder,
                           const std::string& rate = "25/1");

// A harness around a new tmvdeinterlace with the properties set from their text forms.
GstHarness* NewHarness(const std::vector<std::pair<std::string, std::string>>& properties);

// The frame as a buffer laid out for `caps` (rows padded to the stride), stamped as frame
// `index` at the caps' rate (25 frames per second when they give none).
GstBuffer* FrameBuffer(const std::string& caps, const Frame& frame, int index);
// The buffer's rows packed again.
Frame PackedRows(const std::string& caps, GstBuffer* buffer);

// Pushes every frame and returns every output buffer in order (the caller unrefs them).
// `flags`, when given, holds the buffer flags of each frame.
std::vector<GstBuffer*> RunFrames(GstHarness* h, const std::string& caps, const std::vector<Frame>& frames,
                                  const std::vector<guint>& flags = {});
void UnrefAll(std::vector<GstBuffer*>& buffers);

// A fresh folder that is removed with the object.
class CTempDir {
 public:
  CTempDir();
  ~CTempDir();
  CTempDir(const CTempDir&) = delete;
  CTempDir& operator=(const CTempDir&) = delete;
  const std::filesystem::path& Path() const { return m_Path; }

 private:
  std::filesystem::path m_Path;
};

struct CommandResult {
  int status = -1;
  std::string err;
};
// Runs a shell command line with its standard error kept.
CommandResult RunCommand(const std::string& command);
std::string Quote(const std::string& s);

// Every setting the comparisons with the host depend on, at its level-1 value, as `deinterlace
// run` arguments: the host's run then does not depend on the defaults its construction applies.
const std::vector<std::string>& HostLevel1Arguments();

// `deinterlace run` on the raw frames (at 25 frames per second, or the --input-rate given) with
// an empty registry folder: its output frames.
// *error receives its status and messages when it fails.
std::vector<Frame> RunHost(const ClipFormat& format, int width, int height, const std::string& fieldOrder,
                           const std::vector<std::string>& arguments, const std::vector<Frame>& frames,
                           std::string* error, const std::string& rate = "25");

}  // namespace gsttest
