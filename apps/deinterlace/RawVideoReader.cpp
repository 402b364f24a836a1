/*
 * Supplies packed frames one at a time from raw video or a YUV4MPEG2 stream, in a file or on a
 * pipe. The constructor settles everything the later calls rely on: the descriptor, the picture
 * size, the bytes per input frame and, where the input layout differs from the target, a
 * converter. Input bytes arrive through ReadSome, which hides the difference between offset reads
 * of a regular file and polled reads of a pipe. ReadFrame and SeekTo share m_next, the index of
 * the frame to come, and for regular files m_offset; the two must move together or times and
 * pictures drift apart.
 */
#include "RawVideoReader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <numeric>
#include <thread>

#include "Cancel.h"
#include "HostError.h"
#include "MediaLibrary.h"

namespace {

// Bounds the stream header line and also the parameters of a frame header, so input without a line
// feed cannot grow a string without end.
constexpr size_t kMaxHeaderLine = 4096;

// The packed format a picture of this FFmpeg format becomes unless --format says otherwise.
AVPixelFormat Y4mColorspace(const std::string& c) {
  // Takes the value of the C tag without its letter. A stream with no C tag counts as 4:2:0, and a
  // 420 variant outside this list, such as 420p10, gives AV_PIX_FMT_NONE, which the caller reports
  // as unsupported.
  if (c.empty() || c.rfind("420", 0) == 0) {
    if (c.empty() || c == "420" || c == "420jpeg" || c == "420paldv" || c == "420mpeg2") return AV_PIX_FMT_YUV420P;
    return AV_PIX_FMT_NONE;
  }
  if (c == "422") return AV_PIX_FMT_YUV422P;
  if (c == "444") return AV_PIX_FMT_YUV444P;
  if (c == "411") return AV_PIX_FMT_YUV411P;
  if (c == "mono") return AV_PIX_FMT_GRAY8;
  return AV_PIX_FMT_NONE;
}

bool ParseInt(const std::string& s, int64_t* v) {
  // Eighteen characters always fit in an int64_t, whose largest value has 19 digits. A minus sign
  // still parses, so callers check the range themselves.
  if (s.empty() || s.size() > 18) return false;
  char* end = nullptr;
  errno = 0;
  const long long x = std::strtoll(s.c_str(), &end, 10);
  // The end pointer must reach the end of the string, so "720x" is refused rather than read as
  // 720.
  if (errno != 0 || end != s.c_str() + s.size()) return false;
  *v = x;
  return true;
}

// The A tag, "N:D"; "0:0" (unknown) and what does not parse leave the square default.
void ParseY4mAspect(const std::string& value, Rational* aspect) {
  const size_t colon = value.find(':');
  Rational r;
  if (colon == std::string::npos || !ParseInt(value.substr(0, colon), &r.num) ||
      !ParseInt(value.substr(colon + 1), &r.den) || !r.Valid() || r.num > INT32_MAX || r.den > INT32_MAX)
    return;
  // Reduces to lowest terms: 8:6 has the divisor 2 and is stored as 4:3.
  const int64_t g = std::gcd(r.num, r.den);
  *aspect = Rational{r.num / g, r.den / g};
}

// Where the chroma samples of 4:2:0 sit, as the C tag names it.
AVChromaLocation Y4mChromaSiting(const std::string& c) {
  // Only the 4:2:0 names say anything about siting; 422, 444, 411 and mono fall through to
  // unspecified.
  if (c == "420mpeg2") return AVCHROMA_LOC_LEFT;
  if (c == "420paldv") return AVCHROMA_LOC_TOPLEFT;
  if (c.empty() || c == "420" || c == "420jpeg") return AVCHROMA_LOC_CENTER;
  return AVCHROMA_LOC_UNSPECIFIED;
}

constexpr int kPipeBufferBytes = 1 << 20;

}  // namespace

// The order of the steps matters. m_regular and m_parallel must be set before ParseY4mHeader,
// which already reads through ReadSome, and the geometry must be final before the frame size is
// computed and the converter is made.
RawVideoReader::RawVideoReader(const RawInputOptions& options)
    : m_name(options.path == "-" ? "standard input" : options.path) {
  if (options.path == "-") {
    // m_ownsFd stays false here, so the destructor leaves standard input open.
    m_fd = STDIN_FILENO;
  } else {
    // A FIFO waits here for its writer; a stop ends the wait.
    CCancelWakeScope wake;
    while ((m_fd = ::open(options.path.c_str(), O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
      if (CancelRequested())
        ProcessingError(m_name,
                        "interrupted while waiting for a writer to open it (a FIFO opens once a program writes to it)");
    }
    if (m_fd < 0) ProcessingError(m_name, ErrnoText(errno));
    m_ownsFd = true;
  }
  struct stat st {};
  if (fstat(m_fd, &st) != 0) ProcessingError(m_name, ErrnoText(errno));
  if (S_ISDIR(st.st_mode)) UsageError(m_name, "is a directory");
  m_regular = S_ISREG(st.st_mode);
  // A pipe's default 64 KiB makes the writer and this reader take turns a few pages at a time:
  // raw frames of megabytes then move at a third of the speed a larger buffer gives. The
  // largest an unprivileged process may ask for is the usual 1 MiB; a refusal leaves the pipe
  // as it was.
  if (S_ISFIFO(st.st_mode)) (void)::fcntl(m_fd, F_SETPIPE_SZ, kPipeBufferBytes);
  if (m_regular) {
    const unsigned cores = std::thread::hardware_concurrency();
    // Six or more cores pass 3, four or five pass 1, and fewer pass 0. hardware_concurrency may
    // return 0 when the count is unknown, which also ends up as 0.
    m_parallel = std::make_unique<ParallelRead>(cores >= 6 ? 3 : cores >= 4 ? 1 : 0);
  }

  PackedFormat target;
  int64_t width = options.width, height = options.height;
  if (options.y4m) {
    ParseY4mHeader();
    width = m_info.geometry.width;
    height = m_info.geometry.height;
    target = options.format.value_or(Media().packedFormatFor(m_sourceFormat, static_cast<int>(width)));
    m_info.container = "yuv4mpegpipe";
  } else {
    // Both sizes at zero means none was given, which gets its own message; one zero or a negative
    // value is a bad size.
    if (width <= 0 || height <= 0) {
      if (width == 0 && height == 0) UsageError(m_name, "raw input needs --input-size WxH");
      UsageError(m_name, "the input size must be positive");
    }
    if (width > 16384 || height > 16384) UsageError(m_name, "the input size is larger than 16384 x 16384");
    const std::string name = options.pixelFormat.empty() ? "yuy2" : options.pixelFormat;
    m_info.pixelFormat = name;
    // A filter format name means the input bytes are already packed, so m_sourceFormat stays
    // AV_PIX_FMT_NONE and no converter is made. Only a different --format sets it, which sends the
    // frames through the converter.
    if (auto packed = PackedFormatFromName(name)) {
      target = options.format.value_or(*packed);
      if (target != *packed) {
        if (*packed == PackedFormat::IYU2)
          UsageError(m_name, "iyu2 input converts to no other format; use --format iyu2");
        m_sourceFormat = FormatInfo(*packed).avFormat;
      }
    } else {
      // An FFmpeg name always sets m_sourceFormat, so these frames always go through m_scratch and
      // the converter.
      m_sourceFormat = Media().pixelFormatByName(name.c_str());
      if (m_sourceFormat == AV_PIX_FMT_NONE) UsageError("--input-pix-fmt " + name, "unknown pixel format");
      if (!Media().holdsFrames(m_sourceFormat))
        UsageError("--input-pix-fmt " + name, "not a pixel format of raw frames");
      target = options.format.value_or(Media().packedFormatFor(m_sourceFormat, static_cast<int>(width)));
    }
    m_info.rate = options.rate;
    m_info.container = "rawvideo";
  }
  // Checked against the target format, not the source. Both branches have limited width and height
  // to 1 through 16384 by now, so the narrowing casts below lose nothing.
  const std::string bad = CheckGeometry(width, height, target);
  if (!bad.empty()) UsageError(m_name, bad);
  m_info.geometry.width = static_cast<int32_t>(width);
  m_info.geometry.height = static_cast<int32_t>(height);
  m_info.geometry.format = target;
  // The bottom-up option is dropped for targets that are not RGB.
  m_info.geometry.bottomUp = options.bottomUp && FormatInfo(target).isRgb;
  m_info.sourcePixFmt = m_sourceFormat != AV_PIX_FMT_NONE ? m_sourceFormat : FormatInfo(target).avFormat;
  if (m_info.fieldOrder == "top field first") m_info.order = FieldOrder::TopFirst;
  if (m_info.fieldOrder == "bottom field first") m_info.order = FieldOrder::BottomFirst;
  if (m_info.fieldOrder == "progressive") m_info.order = FieldOrder::Progressive;

  if (m_sourceFormat == AV_PIX_FMT_NONE) {
    m_frameBytes = m_info.geometry.PackedFrameBytes();
  } else {
    const int n = Media().imageBytes(m_sourceFormat, static_cast<int>(width), static_cast<int>(height));
    if (n <= 0) UsageError(m_name, "the frame size does not suit pixel format " + m_info.pixelFormat);
    m_frameBytes = n;
    m_scratch.resize(static_cast<size_t>(n));
    // The option decides only how samples are converted; m_info.order keeps what the stream
    // declared.
    const FieldOrder order = options.fieldOrder.value_or(m_info.order);
    // An undeclared order is taken as interlaced, as the filter takes it (top field first).
    m_interlaced = order != FieldOrder::Progressive;
    m_sampling.fields = m_interlaced;
    m_sampling.range = m_info.colour.range;
    m_sampling.siting = m_info.colour.chromaLocation;
    // Comes last because the converter is built from m_sampling and the geometry as they stand at
    // this call.
    MakeConverter();
  }

  if (m_regular) {
    // m_headerBytes is 0 for raw input, so there this is the whole file.
    const int64_t size = st.st_size - m_headerBytes;
    if (!options.y4m) {
      if (st.st_size == 0) ProcessingError(m_name, "no frames to write (the input is empty)");
      if (size % m_frameBytes != 0)
        UsageError(m_name, "its size (" + std::to_string(size) + " bytes) is not a whole number of " +
                               std::to_string(m_frameBytes) + "-byte frames");
      m_info.frameCount = size / m_frameBytes;
      m_info.frameCountShortfall = 0;
    } else if (size % (m_frameBytes + 6) == 0) {
      // Six bytes are the bare "FRAME\n" line before each picture. With 518400-byte pictures,
      // 5184060 bytes after the stream header make 10 frames. A size that does not divide evenly
      // leaves the count unset here.
      m_info.frameCount = size / (m_frameBytes + 6);
      m_info.frameCountShortfall = 0;
    }
    m_info.seekable = true;
  }
}

RawVideoReader::~RawVideoReader() {
  if (m_ownsFd && m_fd >= 0) ::close(m_fd);
}

// Returns between 1 and n bytes, or 0 at the end of the input. Cancellation and read errors throw,
// so callers need only handle short reads and the end.
size_t RawVideoReader::ReadSome(uint8_t* dst, size_t n) {
  for (;;) {
    if (m_cancel || CancelRequested()) ProcessingError(m_name, "reading was cancelled");
    if (!m_regular) {
      // A pipe is read only once it has data, so that a stop is never held up by a read.
      pollfd p[2] = {{m_fd, POLLIN, 0}, {CancelFd(), POLLIN, 0}};
      // CancelFd wakes the wait at once, but m_cancel has no descriptor in this poll; the 100 ms
      // timeout is what gets it noticed.
      const int r = ::poll(p, CancelFd() >= 0 ? 2 : 1, 100);
      if (m_cancel || CancelRequested()) ProcessingError(m_name, "reading was cancelled");
      // Any event on the input goes on to read, including a hang-up, since read then returns 0 and
      // reports the end.
      if (r == 0 || (r > 0 && p[0].revents == 0)) continue;
      if (r < 0 && errno == EINTR) continue;
    }
    ssize_t got;
    if (m_regular) {
      int error = 0;
      got = m_parallel->Read(m_fd, dst, n, m_offset, &error);
      if (got < 0) errno = error;
      // Advances by what was actually read, so a short read continues at the right byte. The
      // descriptor's own position is not used for regular files.
      if (got > 0) m_offset += got;
    } else {
      got = ::read(m_fd, dst, n);
    }
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR || errno == EAGAIN) continue;
    ProcessingError(m_name, ErrnoText(errno));
  }
}

// Does not throw on a short input: it returns false and sets *partial when some bytes had arrived,
// leaving it to the caller to decide whether that is an error.
bool RawVideoReader::ReadExact(uint8_t* dst, size_t n, bool* partial) {
  size_t done = 0;
  *partial = false;
  while (done < n) {
    const size_t got = ReadSome(dst + done, n - done);
    if (got == 0) {
      *partial = done > 0;
      return false;
    }
    done += got;
  }
  return true;
}

// Reads a byte at a time so that nothing past the line feed is consumed; on a pipe those bytes
// belong to the first frame and could not be put back.
void RawVideoReader::ParseY4mHeader() {
  std::string line;
  for (;;) {
    uint8_t c;
    if (ReadSome(&c, 1) == 0) {
      if (line.empty()) ProcessingError(m_name, "no frames to write (the input is empty)");
      UsageError(m_name, "the YUV4MPEG2 header is cut short");
    }
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
    if (line.size() > kMaxHeaderLine) UsageError(m_name, "not a YUV4MPEG2 stream (no header line)");
  }
  // The 1 is the line feed, which is not kept in line. "YUV4MPEG2 W720 H480 F25:1" has 25
  // characters, so the first frame header starts at offset 26.
  m_headerBytes = static_cast<int64_t>(line.size()) + 1;
  if (line.rfind("YUV4MPEG2", 0) != 0) UsageError(m_name, "not a YUV4MPEG2 stream");
  int64_t w = 0, h = 0;
  std::string colorspace;
  m_info.rate = Rational{25, 1};
  // Skips the 9 characters of the signature.
  size_t pos = 9;
  while (pos < line.size()) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    size_t end = line.find(' ', pos);
    if (end == std::string::npos) end = line.size();
    const std::string token = line.substr(pos, end - pos);
    pos = end;
    // Trailing spaces produce an empty token, and token[0] below needs a character.
    if (token.empty()) continue;
    const std::string value = token.substr(1);
    switch (token[0]) {
      case 'W':
        if (!ParseInt(value, &w)) UsageError(m_name, "bad YUV4MPEG2 width " + value);
        break;
      case 'H':
        if (!ParseInt(value, &h)) UsageError(m_name, "bad YUV4MPEG2 height " + value);
        break;
      case 'F': {
        auto r = ParseRational(value);
        if (!r) UsageError(m_name, "bad YUV4MPEG2 frame rate " + value);
        m_info.rate = *r;
        break;
      }
      case 'I':
        // A mixed stream leaves this false; its frame headers then mark the interlaced frames one
        // by one.
        m_streamInterlaced = value == "t" || value == "b";
        m_info.fieldOrder = value == "t"   ? "top field first"
                            : value == "b" ? "bottom field first"
                            : value == "p" ? "progressive"
                            : value == "m" ? "mixed"
                                           : "";
        break;
      case 'C': colorspace = value; break;
      case 'A': ParseY4mAspect(value, &m_info.colour.aspect); break;
      default: break;
    }
  }
  // A missing W or H tag leaves its zero and is caught here too.
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384)
    UsageError(m_name, "the YUV4MPEG2 frame size is missing or out of range");
  // Waits until all tags are read, as they may come in any order.
  m_sourceFormat = Y4mColorspace(colorspace);
  if (m_sourceFormat == AV_PIX_FMT_NONE)
    UsageError(m_name, "YUV4MPEG2 colour space C" + colorspace + " is not supported (8-bit 420, 422, 444, 411, mono)");
  m_info.colour.chromaLocation = Y4mChromaSiting(colorspace);
  m_info.pixelFormat = PixelFormatName(m_sourceFormat);
  m_info.geometry.width = static_cast<int32_t>(w);
  m_info.geometry.height = static_cast<int32_t>(h);
}

// Returns false only when the input ends before the first byte of a header, which is the normal
// end of the stream. On true, the next byte to read is the first of the picture.
bool RawVideoReader::ReadY4mFrameHeader() {
  char head[6];
  size_t have = 0;
  while (have < sizeof head) {
    const size_t got = ReadSome(reinterpret_cast<uint8_t*>(head) + have, sizeof head - have);
    if (got == 0) {
      if (have == 0) return false;
      ProcessingError(m_name, "the input ends inside a frame header");
    }
    have += got;
  }
  if (std::memcmp(head, "FRAME", 5) != 0)
    ProcessingError(m_name, "frame " + std::to_string(m_next) + " has no FRAME header");
  // Starts again from the stream's value for each frame, so one frame's parameters do not carry
  // over to the next.
  m_frameInterlaced = m_streamInterlaced;
  if (head[5] == '\n') return true;
  // Frame parameters: a mixed stream says per frame whether it is interlaced (I with t, T,
  // b or B first) or progressive (1, 2 or 3); the rest is skipped.
  std::string params;
  for (size_t n = 0;; ++n) {
    uint8_t c;
    if (ReadSome(&c, 1) == 0) ProcessingError(m_name, "the input ends inside a frame header");
    if (c == '\n') break;
    if (n > kMaxHeaderLine) ProcessingError(m_name, "a frame header has no end");
    params.push_back(static_cast<char>(c));
  }
  // The separator was already consumed as head[5]. Putting a space back lets " I" match the first
  // parameter as well: after "FRAME Itpp", params is " Itpp", the match is at 0 and params[2] is
  // 't'.
  params.insert(0, 1, ' ');
  const size_t at = params.find(" I");
  if (at != std::string::npos && at + 2 < params.size()) {
    const char kind = params[at + 2];
    if (kind == 't' || kind == 'T' || kind == 'b' || kind == 'B') m_frameInterlaced = true;
    if (kind == '1' || kind == '2' || kind == '3') m_frameInterlaced = false;
  }
  return true;
}

void RawVideoReader::MakeConverter() {
  const PackedGeometry& g = m_info.geometry;
  m_converter = Media().toPacked(m_sourceFormat, g.width, g.height, g, m_sampling);
}

void RawVideoReader::SetChromaByField(bool on) {
  // Progressive input ignores the request. The converter was given the old sampling when it was
  // made, so it has to be made again.
  m_sampling.fields = on && m_interlaced;
  if (m_converter) MakeConverter();
}

// A picture takes one of three ways: through m_scratch and the converter, straight into dst, or
// row by row when rows are padded or stored bottom up.
bool RawVideoReader::ReadFrame(uint8_t* dst, FrameTimes* times) {
  if (m_info.container == "yuv4mpegpipe" && !ReadY4mFrameHeader()) return false;
  const PackedGeometry& g = m_info.geometry;
  bool partial = false, got;
  if (m_converter) {
    got = ReadExact(m_scratch.data(), m_scratch.size(), &partial);
    if (got) {
      PlanarImage image;
      uint8_t* planes[4] = {};
      // Points the planes into m_scratch and fills in the line sizes; no picture bytes move here.
      if (Media().imageLayout(planes, image.linesize, m_scratch.data(), m_sourceFormat, g.width, g.height) < 0)
        ProcessingError(m_name, "cannot lay out the frame");
      for (int i = 0; i < 4; ++i) image.data[i] = planes[i];
      if (!m_converter->Convert(image, dst)) ProcessingError(m_name, "the pixel conversion failed");
    }
  } else if (!g.bottomUp && g.Stride() == g.RowBytes()) {
    // The input bytes are the frame: straight into the sample buffer.
    got = ReadExact(dst, static_cast<size_t>(m_frameBytes), &partial);
  } else {
    const size_t rowBytes = static_cast<size_t>(g.RowBytes()), stride = static_cast<size_t>(g.Stride());
    got = true;
    for (int32_t y = 0; y < g.height && got; ++y) {
      // Input rows come top first, so with bottomUp and 480 rows, input row 0 lands in row 479 of
      // dst.
      uint8_t* row = dst + static_cast<size_t>(g.bottomUp ? g.height - 1 - y : y) * stride;
      got = ReadExact(row, rowBytes, &partial);
      // ReadExact knows only its own row. An input ending exactly after 10 rows looks like a clean
      // end to it, yet the frame is cut short.
      if (!got && y > 0) partial = true;
      // Clears the padding after the row, which would otherwise keep whatever dst held.
      std::memset(row + rowBytes, 0, stride - rowBytes);
    }
  }
  if (!got) {
    // For Y4M a frame header has already been read, so even a picture with no bytes at all is a
    // truncated frame; for raw input that is the normal end.
    if (partial || m_info.container == "yuv4mpegpipe")
      ProcessingError(m_name, "the input ends inside frame " + std::to_string(m_next) + " (not a whole number of " +
                                  std::to_string(m_frameBytes) + "-byte frames)");
    return false;
  }
  // Both times come from the frame index rather than a running sum, so rounding does not build up
  // and each frame stops exactly where the next one starts.
  times->start = FrameStartTime(m_next, m_info.rate);
  times->stop = FrameStartTime(m_next + 1, m_info.rate);
  times->interlaced = m_frameInterlaced;
  ++m_next;
  return true;
}

// Positions the reader so that the next ReadFrame delivers the frame at t, and returns the start
// time of the frame actually reached.
int64_t RawVideoReader::SeekTo(int64_t t) {
  int64_t n = FrameAtTime(t, m_info.rate);
  // A negative count means unknown. Clamping to the count itself, not the last index, allows a
  // seek to the end.
  if (m_info.frameCount >= 0) n = std::min(n, m_info.frameCount);
  const bool y4m = m_info.container == "yuv4mpegpipe";
  if (m_regular && y4m) {
    // Frame headers may carry parameters, so offsets are found by reading each header
    // from the first frame on; the pictures themselves are stepped over.
    m_offset = static_cast<off_t>(m_headerBytes);
    m_next = 0;
    // The index is tested first, so the target frame's own header is left unread for ReadFrame.
    // Each header read has already moved m_offset past itself, leaving only the picture to add.
    while (m_next < n && ReadY4mFrameHeader()) {
      m_offset += static_cast<off_t>(m_frameBytes);
      ++m_next;
    }
    return FrameStartTime(m_next, m_info.rate);
  }
  if (m_regular && m_info.seekable) {
    // Raw frames are all the same size: with 829440-byte frames, frame 3 starts at byte 2488320.
    m_offset = static_cast<off_t>(m_headerBytes + n * (m_frameBytes + (y4m ? 6 : 0)));
    m_next = n;
    return FrameStartTime(n, m_info.rate);
  }
  // What is left can only be read forwards, so frames already consumed are out of reach; a seek to
  // the current frame reads nothing.
  if (n < m_next) ProcessingError(m_name, "cannot seek backwards in this input");
  // Forward by reading: pipes, and Y4M whose frame headers carry parameters.
  std::vector<uint8_t> skip(static_cast<size_t>(m_frameBytes));
  while (m_next < n) {
    if (y4m && !ReadY4mFrameHeader()) break;
    bool partial = false;
    if (!ReadExact(skip.data(), skip.size(), &partial)) {
      if (partial) ProcessingError(m_name, "the input ends inside frame " + std::to_string(m_next));
      break;
    }
    ++m_next;
  }
  // If the input ended early, m_next is below n and the returned time is that of the end reached,
  // not of the one asked for.
  return FrameStartTime(m_next, m_info.rate);
}
