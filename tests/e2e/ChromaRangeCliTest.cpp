// End-to-end tests of the host's pixel conversions on files made by ffmpeg in the test:
// interlaced 4:2:0 chroma is read field by field (measured against the progressive source
// the fields came from, beside yadif, with ffmpeg's psnr filter), and full-range input
// stays full range from the input to the output's tag (ffprobe, signalstats, checksums).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "CliSupport.h"

namespace fs = std::filesystem;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct PlanePsnr {
  double y = -1, u = -1, v = -1;
};

class ConversionTest : public CTempFolderTest {
 public:
  ConversionTest() : CTempFolderTest("conversion") {}
  void SetUp() override {
    if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    CTempFolderTest::SetUp();
    if (HasFatalFailure()) return;
    if (!Contains(Shell("ffmpeg -hide_banner -encoders").out, " libx264 ")) GTEST_SKIP() << "libx264 is needed";
  }

  // A shell command line in the test folder, "$DEINTERLACE" being the executable.
  Outcome Shell(const std::string& command) const {
    return ShellIn(m_dir, "DEINTERLACE=" + Quote(DEINTERLACE_EXE), command);
  }
  Outcome Run(const std::string& arguments) const { return Shell("\"$DEINTERLACE\" " + arguments); }
  void Make(const std::string& ffmpegArguments) const {
    const Outcome o = Shell("ffmpeg -nostdin -v error -y " + ffmpegArguments);
    ASSERT_EQ(o.status, 0) << ffmpegArguments << "\n" << o.err;
  }

  // Each plane's PSNR of one video against another, from the summary line of ffmpeg's
  // psnr filter; a and b are ffmpeg input options ending in "-i FILE", pickB chooses b's
  // frames. Both count their frames from zero.
  PlanePsnr Measure(const std::string& a, const std::string& b, const std::string& pickB = "null") const {
    const Outcome o = Shell("ffmpeg -nostdin -hide_banner " + a + " " + b + " -lavfi '[0:v]setpts=N/TB[x];[1:v]" +
                            pickB + ",setpts=N/TB[y];[x][y]psnr' -f null - 2>&1 | grep 'PSNR y:'");
    const auto value = [&](const char* key) {
      const size_t at = o.out.find(key);
      if (at == std::string::npos) return -1.0;
      const std::string text = o.out.substr(at + std::string(key).size(), 8);
      return text.rfind("inf", 0) == 0 ? INFINITY : std::strtod(text.c_str(), nullptr);
    };
    return PlanePsnr{value(" y:"), value(" u:"), value(" v:")};
  }

  std::string ColourRange(const std::string& file) const {
    const Outcome o =
        Shell("ffprobe -v error -select_streams v:0 -show_entries stream=color_range -of default=nw=1:nk=1 " +
              Quote(file));
    const auto lines = Lines(o.out);
    return lines.empty() ? "" : lines[0];
  }

  // The lowest and highest luma code of any frame, from ffmpeg's signalstats filter.
  std::pair<int, int> LumaExtremes(const std::string& file) const {
    const Outcome o =
        Shell("ffmpeg -nostdin -v error -i " + Quote(file) + " -vf signalstats,metadata=print:file=- -f null -");
    int low = 1 << 16, high = -1;
    for (const std::string& line : Lines(o.out)) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const int value = std::atoi(line.c_str() + eq + 1);
      if (Contains(line, "signalstats.YMIN=")) low = std::min(low, value);
      if (Contains(line, "signalstats.YMAX=")) high = std::max(high, value);
    }
    return {low, high};
  }

  // The decoded frames' checksums, in the decoder's own pixel format (no conversion).
  std::vector<std::string> FrameHashes(const std::string& file) const {
    const Outcome o = Shell("ffmpeg -nostdin -v error -i " + Quote(file) + " -map 0:v -f framemd5 -");
    std::vector<std::string> hashes;
    for (const std::string& line : Lines(o.out))
      if (line[0] != '#') hashes.push_back(line.substr(line.rfind(',') + 1));
    return hashes;
  }
};

// ---------------------------------------------------------------------------
// Interlaced chroma. The source moves (scrolled test pictures, softened as a camera's
// would be), so that the two fields of a frame differ; single rate keeps the first
// field, whose moment is the source's even frame. Chroma upsampled across both fields
// comes out 8 dB or more below yadif in 4:2:0; read field by field it is level with it.

struct FieldCase {
  const char* name;
  int width, height;
  bool top;            // top field first
  const char* pixFmt;  // 4:2:0 or 4:2:2
  bool declared;       // the file says interlaced; else it says progressive and --field-order tells
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class FieldChroma : public ConversionTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(FieldChroma, ChromaIsLevelWithYadif) {
  const FieldCase& c = GetParam();
  const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
  Make("-f lavfi -i testsrc2=size=" + size +
       ":rate=50 -frames:v 12 -vf scroll=v=0.01,gblur=sigma=1.5,format=" + c.pixFmt + " -c:v ffv1 src.mkv");
  const std::string order = c.top ? "tff" : "bff";
  const std::string weave = std::string("tinterlace=") + (c.top ? "interleave_top" : "interleave_bottom");
  Make("-i src.mkv -vf " + weave + ",setfield=" + (c.declared ? order : "prog") + " -c:v libx264 -crf 12 " +
       (c.declared ? "-flags +ildct+ilme -x264-params " + order + "=1 " : std::string()) + "-pix_fmt " + c.pixFmt +
       " in.mkv");
  const Outcome run =
      Run("run --quiet -y " + (c.declared ? std::string() : "--field-order " + order + " ") + "in.mkv out.mkv");
  ASSERT_EQ(run.status, 0) << run.err;
  // yadif in its single-rate mode, on every frame, with the parity the run had.
  const std::string parity = c.declared ? "-1" : (c.top ? "0" : "1");
  Make("-i in.mkv -vf yadif=0:" + parity + ":0 -c:v ffv1 yadif.mkv");

  const std::string firstFields = "select=not(mod(n\\,2))";
  const PlanePsnr ours = Measure("-i out.mkv", "-i src.mkv", firstFields);
  const PlanePsnr yadif = Measure("-i yadif.mkv", "-i src.mkv", firstFields);
  std::printf("[ PSNR     ] %s: Y/U/V %.2f/%.2f/%.2f dB, yadif %.2f/%.2f/%.2f dB\n", c.name, ours.y, ours.u, ours.v,
              yadif.y, yadif.u, yadif.v);
  ASSERT_GT(yadif.u, 0);
  ASSERT_GT(yadif.v, 0);
  EXPECT_GE(ours.u, yadif.u - 1.0);
  EXPECT_GE(ours.v, yadif.v - 1.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, FieldChroma,
                         ::testing::Values(FieldCase{"hd_tff_420", 1920, 1080, true, "yuv420p", true},
                                           FieldCase{"hd_bff_420", 1920, 1080, false, "yuv420p", true},
                                           FieldCase{"sd_tff_420", 720, 576, true, "yuv420p", true},
                                           FieldCase{"sd_bff_420", 720, 576, false, "yuv420p", true},
                                           FieldCase{"hd_tff_422", 1920, 1080, true, "yuv422p", true},
                                           FieldCase{"hd_bff_422", 1920, 1080, false, "yuv422p", true},
                                           FieldCase{"sd_tff_422", 720, 576, true, "yuv422p", true},
                                           FieldCase{"sd_bff_422", 720, 576, false, "yuv422p", true},
                                           FieldCase{"sd_tff_420_by_option", 720, 576, true, "yuv420p", false},
                                           FieldCase{"sd_bff_420_by_option", 720, 576, false, "yuv420p", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A disabled filter hands interlaced 4:2:0 on as it came: the chroma is read as stored,
// and the output has the input's very pictures.
TEST_F(ConversionTest, DisabledFilterKeepsInterlacedPicturesExactly) {
  Make(
      "-f lavfi -i testsrc2=size=720x576:rate=50 -frames:v 4 -vf scroll=v=0.01,tinterlace=interleave_top,"
      "setfield=tff -c:v libx264 -crf 12 -flags +ildct+ilme -x264-params tff=1 -pix_fmt yuv420p in.mkv");
  const Outcome run = Run("run --quiet -y --set Enabled=false in.mkv out.mkv");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto before = FrameHashes("in.mkv");
  ASSERT_EQ(before.size(), 4u);
  EXPECT_EQ(FrameHashes("out.mkv"), before);
}

// Interlaced 4:2:0 pictures large enough for their conversion to be split into row bands:
// the frames a run writes and what analyze measures are those of one thread.
TEST_F(ConversionTest, FieldChromaIsTheSameOnAnyThreadCount) {
  Make(
      "-f lavfi -i testsrc2=size=1920x1080:rate=50 -frames:v 6 -vf scroll=v=0.01,tinterlace=interleave_top,"
      "setfield=tff -c:v libx264 -crf 12 -flags +ildct+ilme -x264-params tff=1 -pix_fmt yuv420p in.mkv");
  const auto outputs = [&](const std::string& threads) {
    const std::string env = "TMV_THREADS=" + threads + " ";
    const Outcome run =
        Shell(env +
              "\"$DEINTERLACE\" run --quiet -y --set AutoDeinterlace=false in.mkv --output-pix-fmt yuyv422 out.yuv");
    EXPECT_EQ(run.status, 0) << run.err;
    const Outcome analyze = Shell(env + "\"$DEINTERLACE\" analyze --quiet --json in.mkv");
    EXPECT_EQ(analyze.status, 0) << analyze.err;
    return std::make_pair(ReadFile((m_dir / "out.yuv").string()), analyze.out);
  };
  const auto one = outputs("1");
  ASSERT_EQ(one.first.size(), size_t{6} * 1920 * 1080 * 2);
  for (const char* threads : {"3", "8"}) {
    SCOPED_TRACE(std::string("TMV_THREADS=") + threads);
    const auto many = outputs(threads);
    EXPECT_TRUE(many.first == one.first);
    EXPECT_EQ(many.second, one.second);
  }
}

// ---------------------------------------------------------------------------
// Range. The filter's layouts hold 8-bit codes of either range: the codes go through as
// they are and the output is tagged with the input's range. Test pictures with a black
// and a white box, stretched to 0-255 for the full-range files; with the filter off,
// 4:2:2 and limited range come back bit-exact, 4:2:0 within its conversion's rounding.

struct RangeCase {
  const char* name;
  const char* pixFmt;   // the pictures' layout
  const char* readAs;   // the pixel format the raw pictures are encoded as (yuvj: full range)
  const char* tag;      // ffmpeg's output option for the range, or empty
  const char* encoder;  // lossless either way
  bool full;
  bool exact;  // bit-exact; else PSNR >= 50 dB
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class Range : public ConversionTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(Range, StaysAsItCameThroughTheDisabledFilter) {
  const RangeCase& c = GetParam();
  const std::string stretch =
      c.full ? ",lutyuv=y='clip((val-16)*255/219\\,0\\,255)':u='clip((val-128)*255/224+128\\,0\\,255)':"
               "v='clip((val-128)*255/224+128\\,0\\,255)'"
             : "";
  Make("-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 5 -vf format=" + std::string(c.pixFmt) +
       ",drawbox=x=0:y=0:w=40:h=40:color=black:t=fill,drawbox=x=40:y=0:w=40:h=40:color=white:t=fill" + stretch +
       " -f rawvideo pictures.raw");
  Make(std::string("-f rawvideo -pix_fmt ") + c.readAs + " -s 320x240 -r 25 -i pictures.raw " + c.tag + " " +
       c.encoder + " in.mkv");
  const std::string range = c.full ? "pc" : "tv";
  ASSERT_EQ(ColourRange("in.mkv"), range);
  const auto extremes = LumaExtremes("in.mkv");
  if (c.full) {
    ASSERT_LT(extremes.first, 16);
    ASSERT_GT(extremes.second, 235);
  }

  const Outcome run = Run("run --quiet -y --set Enabled=false in.mkv out.mkv");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ColourRange("out.mkv"), range);
  EXPECT_EQ(LumaExtremes("out.mkv"), extremes);
  const auto before = FrameHashes("in.mkv");
  ASSERT_EQ(before.size(), 5u);
  if (c.exact) {
    EXPECT_EQ(FrameHashes("out.mkv"), before);
  } else {
    // The codes of both, as they are, read as one layout (no conversion of either).
    Make("-i in.mkv -f rawvideo in.raw");
    Make("-i out.mkv -f rawvideo out.raw");
    const std::string raw = std::string("-f rawvideo -pix_fmt ") + c.pixFmt + " -s 320x240 -i ";
    const PlanePsnr p = Measure(raw + "in.raw", raw + "out.raw");
    std::printf("[ PSNR     ] %s: Y/U/V %.2f/%.2f/%.2f dB\n", c.name, p.y, p.u, p.v);
    EXPECT_GE(p.y, 50.0);
    EXPECT_GE(p.u, 50.0);
    EXPECT_GE(p.v, 50.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Range,
    ::testing::Values(
        RangeCase{"yuvj420p_h264", "yuv420p", "yuvj420p", "", "-c:v libx264 -qp 0", true, false},
        RangeCase{"full_420_h264", "yuv420p", "yuv420p", "-color_range pc", "-c:v libx264 -qp 0", true, false},
        RangeCase{"full_420_ffv1", "yuv420p", "yuv420p", "-color_range pc", "-c:v ffv1", true, false},
        RangeCase{"yuvj422p_h264", "yuv422p", "yuvj422p", "", "-c:v libx264 -qp 0", true, true},
        RangeCase{"full_422_ffv1", "yuv422p", "yuv422p", "-color_range pc", "-c:v ffv1", true, true},
        RangeCase{"limited_420_h264", "yuv420p", "yuv420p", "-color_range tv", "-c:v libx264 -qp 0", false, true},
        RangeCase{"limited_422_ffv1", "yuv422p", "yuv422p", "-color_range tv", "-c:v ffv1", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
