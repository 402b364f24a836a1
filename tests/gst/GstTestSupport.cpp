/*
 * Supplies both sides of the byte comparisons between the element and the command-line host.
 * Synthetic packed clips travel one way through padded GStreamer buffers, a harness and back to
 * packed rows, and the other way through raw files and a shell command in a temporary folder. The
 * caps string ties the buffer helpers together: each parses it again for size, stride or rate, so
 * the string that pushed the frames must also be used to pack the outputs.
 */
#include "GstTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace gsttest {

const std::vector<ClipFormat>& PackedFormats() {
  // Built once and kept until the program ends, so the references FormatNamed hands out stay
  // valid.
  static const std::vector<ClipFormat> formats = {
      {"YUY2", "yuy2", 200},   {"UYVY", "uyvy", 200}, {"BGR", "rgb24", 300},
      {"GRAY8", "gray8", 100}, {"IYU2", "iyu2", 300},
  };
  return formats;
}

const ClipFormat& FormatNamed(const std::string& caps) {
  for (const ClipFormat& f : PackedFormats())
    if (caps == f.caps) return f;
  // PackedRows comes here with the format name parsed from caps, so an unlisted format throws
  // there too.
  throw std::invalid_argument(caps);
}

size_t RowBytes(const ClipFormat& format, int width) {
  // Multiplied before dividing, in size_t: 90 pixels of BGR give 90 * 300 / 100 = 270 bytes,
  // without the two bytes GStreamer adds to reach a stride of 272.
  return static_cast<size_t>(width) * format.bytesPerPixel100 / 100;
}

std::vector<Frame> MakeClip(const ClipFormat& format, int width, int height, int frames, ClipKind kind) {
  const size_t rowBytes = RowBytes(format, width);
  const int bytesPerPixel = format.bytesPerPixel100 / 100;
  std::vector<Frame> clip;
  for (int t = 0; t < frames; ++t) {
    Frame f(rowBytes * height);
    for (int y = 0; y < height; ++y) {
      // The second field shows the bar later, further right.
      const int shift = kind == ClipKind::Combed && (y % 2 == 1) ? width / 6 : 0;
      // With width 96, frame 3 has its bar at 18 on even rows and, when combed, at 18 + 16 = 34 on
      // odd rows.
      const int barLeft = (t * width / 16 + shift) % width;
      for (size_t b = 0; b < rowBytes; ++b) {
        const int x = static_cast<int>(b) / bytesPerPixel;
        // Adding the width keeps the remainder non-negative, so the bar wraps round the right
        // edge: with barLeft 90 and width 96, x = 2 gives 8, inside the 32-pixel bar.
        const bool inBar = ((x - barLeft + width) % width) < width / 3;
        // A fine texture, so that rebuilt rows differ from the rows they replace.
        const int texture = (x * 3 + y * 5 + t * 7 + static_cast<int>(b % bytesPerPixel) * 11) % 23;
        // The texture is 0 to 22, so values stay within 30 to 52 or 200 to 222 and never wrap in a
        // byte.
        f[y * rowBytes + b] = static_cast<uint8_t>((inBar ? 200 : 30) + texture);
      }
    }
    clip.push_back(std::move(f));
  }
  return clip;
}

std::string InterlacedCaps(const ClipFormat& format, int width, int height, const std::string& fieldOrder,
                           const std::string& rate) {
  std::string caps = std::string("video/x-raw,format=") + format.caps + ",width=" + std::to_string(width) +
                     ",height=" + std::to_string(height) + ",framerate=" + rate + ",interlace-mode=interleaved";
  // Any other order adds no field, which leaves the order to the buffer flags.
  if (fieldOrder == "tff") caps += ",field-order=top-field-first";
  if (fieldOrder == "bff") caps += ",field-order=bottom-field-first";
  return caps;
}

GstHarness* NewHarness(const std::vector<std::pair<std::string, std::string>>& properties) {
  GstHarness* h = gst_harness_new("tmvdeinterlace");
  if (!h) return nullptr;
  // Set in the order listed, which matters if one property's meaning depends on another.
  for (const auto& [name, value] : properties)
    gst_util_set_object_arg(G_OBJECT(h->element), name.c_str(), value.c_str());
  return h;
}

namespace {

GstVideoInfo InfoOf(const std::string& caps) {
  GstCaps* c = gst_caps_from_string(caps.c_str());
  GstVideoInfo info;
  if (!c || !gst_video_info_from_caps(&info, c)) throw std::invalid_argument(caps);
  gst_caps_unref(c);
  return info;
}

}  // namespace

GstBuffer* FrameBuffer(const std::string& caps, const Frame& frame, int index) {
  const GstVideoInfo info = InfoOf(caps);
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  // Clears the row padding too, so the element never sees uninitialised bytes.
  std::memset(map.data, 0, map.size);
  // Taken from the frame itself, which must therefore hold exactly info.height rows of equal
  // length.
  const size_t rowBytes = frame.size() / info.height;
  for (int y = 0; y < info.height; ++y)
    std::memcpy(map.data + static_cast<size_t>(y) * GST_VIDEO_INFO_PLANE_STRIDE(&info, 0), &frame[y * rowBytes],
                rowBytes);
  gst_buffer_unmap(buffer, &map);
  const int n = info.fps_n > 0 ? info.fps_n : 25, d = info.fps_n > 0 ? info.fps_d : 1;
  // Scaled from the index rather than summed, so rounding does not build up: at 30 frames per
  // second frame 1 is at 33333333 ns and frame 3 at exactly 100000000 ns.
  GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(index, GST_SECOND * d, n);
  GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(1, GST_SECOND * d, n);
  return buffer;
}

Frame PackedRows(const std::string& caps, GstBuffer* buffer) {
  const GstVideoInfo info = InfoOf(caps);
  const ClipFormat& format = FormatNamed(gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info)));
  const size_t rowBytes = RowBytes(format, info.width);
  Frame f(rowBytes * info.height);
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return {};
  const size_t stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
  // The last row may lack its padding. A buffer too small for the caps gives an empty frame, which
  // the callers' size checks catch.
  if (map.size >= stride * (info.height - 1) + rowBytes) {
    for (int y = 0; y < info.height; ++y) std::memcpy(&f[y * rowBytes], map.data + y * stride, rowBytes);
  } else {
    f.clear();
  }
  gst_buffer_unmap(buffer, &map);
  return f;
}

// Sends no end of stream, so frames the element still holds stay inside until the caller pushes
// one. A flow other than OK ends the run early and shows as a short list.
std::vector<GstBuffer*> RunFrames(GstHarness* h, const std::string& caps, const std::vector<Frame>& frames,
                                  const std::vector<guint>& flags) {
  gst_harness_set_src_caps_str(h, caps.c_str());
  std::vector<GstBuffer*> out;
  for (size_t i = 0; i < frames.size(); ++i) {
    GstBuffer* in = FrameBuffer(caps, frames[i], static_cast<int>(i));
    if (i < flags.size()) GST_BUFFER_FLAG_SET(in, flags[i]);
    // The push takes over the input buffer, so it is not unreferenced here.
    if (gst_harness_push(h, in) != GST_FLOW_OK) break;
    while (GstBuffer* b = gst_harness_try_pull(h)) out.push_back(b);
  }
  return out;
}

void UnrefAll(std::vector<GstBuffer*>& buffers) {
  for (GstBuffer* b : buffers) gst_buffer_unref(b);
  buffers.clear();
}

CTempDir::CTempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/tmv-gst-test-XXXXXX";
  // mkdtemp writes the chosen name into the pattern itself, hence the mutable string.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  m_Path = pattern;
}

CTempDir::~CTempDir() {
  std::error_code ignored;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(m_Path, ignored);
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  // A quote closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

CommandResult RunCommand(const std::string& command) {
  CTempDir dir;
  const std::string err = (dir.Path() / "stderr").string();
  const int raw = std::system((command + " 2>" + Quote(err)).c_str());
  CommandResult r;
  // Death by a signal is reported as shells do: signal 11 gives 139.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  std::ifstream in(err);
  std::stringstream ss;
  ss << in.rdbuf();
  r.err = ss.str();
  return r;
}

const std::vector<std::string>& HostLevel1Arguments() {
  static const std::vector<std::string> arguments = {
      "--set", "Enabled=true",
      "--set", "MergeFields=false",
      "--set", "DoubleFrameRate=false",
      "--set", "AutoDeinterlace=false",
      "--set", "AutoDeinterlaceSensitivity=1",
      "--set", "EnableROI=false",
      "--set", "EnableProtectedArea=false",
      "--set", "EnableGlobalPattern=false",
      "--set", "SegmentsTimeFormat=1",
  };
  return arguments;
}

std::vector<Frame> RunHost(const ClipFormat& format, int width, int height, const std::string& fieldOrder,
                           const std::vector<std::string>& arguments, const std::vector<Frame>& frames,
                           std::string* error, const std::string& rate) {
  CTempDir dir;
  const std::filesystem::path registry = dir.Path() / "registry";  // empty: no stored settings
  std::filesystem::create_directory(registry);
  const std::filesystem::path in = dir.Path() / "in.raw", out = dir.Path() / "out.raw";
  {
    // The inner block closes the file, flushing every frame before the host opens it.
    std::ofstream file(in, std::ios::binary);
    for (const Frame& f : frames) file.write(reinterpret_cast<const char*>(f.data()), f.size());
  }
  // The formats, rate and field order go in unquoted, so they must be plain shell words.
  std::string command = "TMV_REGISTRY_DIR=" + Quote(registry.string()) + " " + Quote(DEINTERLACE_EXE) +
                        " run --quiet -y --input-format rawvideo --input-pix-fmt " + format.cli + " --input-size " +
                        std::to_string(width) + "x" + std::to_string(height) + " --input-rate " + rate + " --format " +
                        format.cli + " --output-format rawvideo --field-order " + fieldOrder;
  for (const std::string& a : arguments) command += " " + Quote(a);
  command += " " + Quote(in.string()) + " " + Quote(out.string());
  const CommandResult r = RunCommand(command);
  if (r.status != 0) {
    // Written only on failure, so callers must pass in an empty string to test it afterwards.
    if (error) *error = "status " + std::to_string(r.status) + ": " + r.err;
    return {};
  }
  std::ifstream file(out, std::ios::binary);
  std::vector<Frame> result;
  const size_t frameBytes = RowBytes(format, width) * height;
  while (true) {
    Frame f(frameBytes);
    // A short read ends the loop, and a trailing partial frame is dropped.
    if (!file.read(reinterpret_cast<char*>(f.data()), frameBytes)) break;
    result.push_back(std::move(f));
  }
  return result;
}

}  // namespace gsttest
