// End-to-end tests of what a run keeps of its input: the other streams, the pixel format,
// the colour description, the field order, the time stamps; what it says it did; the
// encoder it picks per file type; and the spellings ffmpeg users type. Every input is
// made by ffmpeg in the test and judged by ffprobe and ffmpeg's psnr filter.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CliSupport.h"

namespace fs = std::filesystem;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class CarryTest : public CTempFolderTest {
 public:
  CarryTest() : CTempFolderTest("carry") {}
  void SetUp() override {
    if (std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    CTempFolderTest::SetUp();
  }

  // A shell command line in the test directory, "$DEINTERLACE" being the executable.
  Outcome Shell(const std::string& command) const {
    return ShellIn(m_dir, "DEINTERLACE=" + Quote(DEINTERLACE_EXE), command);
  }
  Outcome Run(const std::string& arguments) const { return Shell("\"$DEINTERLACE\" " + arguments); }
  void Make(const std::string& ffmpegArguments) const {
    const Outcome o = Shell("ffmpeg -nostdin -v error -y " + ffmpegArguments);
    ASSERT_EQ(o.status, 0) << ffmpegArguments << "\n" << o.err;
  }
  bool HaveEncoder(const std::string& name) const {
    return Contains(Shell("ffmpeg -hide_banner -encoders").out, " " + name + " ");
  }

  // One key=value map per stream, from ffprobe.
  std::vector<std::map<std::string, std::string>> Streams(const std::string& file) const {
    const Outcome o = Shell(
        "ffprobe -v error -show_entries stream=codec_type,codec_name,pix_fmt,field_order,"
        "color_range,color_primaries,color_transfer,color_space,sample_aspect_ratio,"
        "r_frame_rate,start_time:stream_tags=DURATION -of flat=s=_ " +
        Quote(file));
    std::vector<std::map<std::string, std::string>> streams;
    for (const std::string& line : Lines(o.out)) {
      // streams_stream_0_codec_name="h264"
      const size_t eq = line.find('=');
      const std::string key = line.substr(0, eq);
      const size_t index = key.find("stream_") + 7, under = key.find('_', index);
      const size_t n = std::stoul(key.substr(index, under - index));
      if (streams.size() <= n) streams.resize(n + 1);
      std::string value = line.substr(eq + 1);
      if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
      streams[n][key.substr(under + 1)] = value;
    }
    return streams;
  }

  // The decoded frames' checksums, one line each (time stamps left out).
  std::vector<std::string> FrameHashes(const std::string& file, const std::string& options = "") const {
    const Outcome o = Shell("ffmpeg -nostdin -v error -i " + Quote(file) + " " + options + " -map 0:v -f framemd5 -");
    std::vector<std::string> hashes;
    for (const std::string& line : Lines(o.out))
      if (line[0] != '#') hashes.push_back(line.substr(line.rfind(',') + 1));
    return hashes;
  }

  // The copied packets of a stream: size and checksum of each, with its time stamp.
  std::vector<std::string> PacketCrcs(const std::string& file, const std::string& stream) const {
    const Outcome o =
        Shell("ffmpeg -nostdin -v error -copyts -i " + Quote(file) + " -map 0:" + stream + " -c copy -f framecrc -");
    std::vector<std::string> crcs;
    for (const std::string& line : Lines(o.out))
      if (line[0] != '#') crcs.push_back(line.substr(line.find(',', line.find(',') + 1) + 1));
    return crcs;
  }

  // The average PSNR of the two files' video, both time stamps taken from their start.
  double Psnr(const std::string& a, const std::string& b, const std::string& filterB = "null") const {
    const Outcome o =
        Shell("ffmpeg -nostdin -i " + Quote(a) + " -i " + Quote(b) + " -lavfi '[0:v]setpts=PTS-STARTPTS[x];[1:v]" +
              filterB + ",setpts=PTS-STARTPTS[y];[x][y]psnr' -f null - 2>&1 | grep -o 'average:[0-9.inf]*'");
    const std::string text = o.out.empty() ? "" : o.out.substr(8);
    if (text.rfind("inf", 0) == 0) return INFINITY;
    return text.empty() ? -1 : std::strtod(text.c_str(), nullptr);
  }

  // A seconds value of ffprobe ("00:00:02.040000000" or "2.040000").
  static double Seconds(const std::string& text) {
    if (text.find(':') == std::string::npos) return std::strtod(text.c_str(), nullptr);
    return std::stod(text.substr(0, 2)) * 3600 + std::stod(text.substr(3, 2)) * 60 + std::stod(text.substr(6));
  }

  // An interlaced clip (25 frames/s, fields from a 50p source), top field first, in
  // H.264 where this ffmpeg has it, else MPEG-2; with sound and, in Matroska, subtitles.
  void MakeInterlacedWithSoundAndSubtitles(const std::string& name, double seconds, bool subtitles) const {
    const std::string video = HaveEncoder("libx264") ? "-c:v libx264 -flags +ilme+ildct -x264-params tff=1"
                                                     : "-c:v mpeg2video -flags +ilme+ildct -top 1 -q:v 2";
    std::ofstream(m_dir / "sub.srt")
        << "1\n00:00:00,500 --> 00:00:01,200\nfirst\n\n2\n00:00:01,300 --> 00:00:01,900\nsecond\n";
    Make("-f lavfi -i testsrc2=size=320x240:rate=50 -f lavfi -i sine=frequency=440:sample_rate=48000 " +
         std::string(subtitles ? "-i sub.srt -map 0:v -map 1:a -map 2:s -c:s srt " : "") + "-t " +
         std::to_string(seconds) + " -vf tinterlace=interleave_top,setfield=tff,setsar=16/15 -pix_fmt yuv420p " +
         "-color_primaries bt709 -color_trc bt709 -colorspace bt709 -color_range tv " + video + " -c:a aac " + name);
  }
};

// ---------------------------------------------------------------------------
// The other streams: copied packet for packet, in step with the video, unless left out.

struct StreamCase {
  const char* name;
  const char* options;
  bool audio, subtitles;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class OtherStreams : public CarryTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(OtherStreams, AreCopiedUnchangedInStepWithTheVideoOrLeftOut) {
  const StreamCase& c = GetParam();
  MakeInterlacedWithSoundAndSubtitles("in.mkv", 2, true);
  Outcome o = Run(std::string("run --quiet -y ") + c.options + " in.mkv out.mkv");
  ASSERT_EQ(o.status, 0) << o.err;
  auto in = Streams("in.mkv");
  auto out = Streams("out.mkv");
  ASSERT_EQ(in.size(), 3u);
  ASSERT_EQ(out.size(), 1u + c.audio + c.subtitles);
  EXPECT_EQ(out[0]["codec_name"], "ffv1");
  size_t next = 1;
  for (size_t i = 1; i < in.size(); ++i) {
    if (!(in[i]["codec_type"] == "audio" ? c.audio : c.subtitles)) continue;
    std::map<std::string, std::string>& s = out[next++];
    EXPECT_EQ(s.at("codec_name"), in[i]["codec_name"]);
    // Matroska tags each track with its duration (its last time stamp + duration).
    EXPECT_NEAR(Seconds(s.at("tags_DURATION")), Seconds(in[i]["tags_DURATION"]), 0.04) << in[i]["codec_type"];
    // (ffprobe gives sparse subtitle streams the file's start; their packet times follow.)
    if (in[i]["codec_type"] == "audio") {
      EXPECT_NEAR(Seconds(s.at("start_time")), Seconds(in[i]["start_time"]), 0.002);
    }
    // Packet copy: the same bytes at the same times.
    const std::string spec = in[i]["codec_type"] == "audio" ? "a" : "s";
    const auto before = PacketCrcs("in.mkv", spec);
    EXPECT_GT(before.size(), 1u);
    EXPECT_EQ(PacketCrcs("out.mkv", spec), before) << spec;
  }
  EXPECT_NEAR(Seconds(out[0]["tags_DURATION"]), Seconds(in[0]["tags_DURATION"]), 0.04);
  EXPECT_NEAR(Seconds(out[0]["start_time"]), Seconds(in[0]["start_time"]), 0.002);
}

INSTANTIATE_TEST_SUITE_P(Cases, OtherStreams,
                         ::testing::Values(StreamCase{"all", "", true, true},
                                           StreamCase{"double_rate", "--set DoubleFrameRate=true", true, true},
                                           StreamCase{"no_audio", "-an", false, true},
                                           StreamCase{"no_subtitles", "--no-subtitles", true, false},
                                           StreamCase{"neither", "--no-audio -sn", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file type that cannot hold a stream's codec leaves it out with one line.
TEST_F(CarryTest, AStreamTheFileTypeCannotHoldIsLeftOutWithOneLine) {
  MakeInterlacedWithSoundAndSubtitles("in.mkv", 1, true);
  Outcome o = Run("run --quiet -y --set AutoDeinterlace=false in.mkv out.avi");
  ASSERT_EQ(o.status, 0) << o.err;
  const auto lines = Lines(o.err);
  ASSERT_EQ(lines.size(), 1u) << o.err;
  EXPECT_TRUE(Contains(lines[0], "subtitle") && Contains(lines[0], "subrip")) << lines[0];
  auto out = Streams("out.avi");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["codec_name"], "ffv1");
  EXPECT_EQ(out[1]["codec_name"], "aac");
}

// An MPEG-TS file cut short can announce a sound stream none of whose packets it holds: the
// video is still written, the stream left out with one line naming the input as the cause.
TEST_F(CarryTest, ASoundStreamWithoutParametersIsLeftOutWithOneLine) {
  Make(
      "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=sample_rate=48000 -t 2 -c:v mpeg2video -q:v 2 "
      "-c:a mp2 whole.ts");
  std::string cut = ReadFile(m_dir / "whole.ts");
  ASSERT_GT(cut.size(), 40u * 188);
  cut.resize(40 * 188);  // the tables and the first pictures, before any sound
  WriteFile(m_dir / "cut.ts", cut);
  ASSERT_EQ(Streams("cut.ts").size(), 2u);
  const Outcome o = Run("run --quiet -y --field-order tff cut.ts out.mkv");
  ASSERT_EQ(o.status, 0) << o.err;
  const auto lines = Lines(o.err);
  ASSERT_EQ(lines.size(), 1u) << o.err;
  EXPECT_TRUE(Contains(lines[0], "audio stream (mp") && Contains(lines[0], "no sample rate")) << lines[0];
  auto out = Streams("out.mkv");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["codec_name"], "ffv1");
}

// Seeking and stopping early cut the sound where the video starts and ends.
TEST_F(CarryTest, StartAndDurationCutTheSoundWithTheVideo) {
  MakeInterlacedWithSoundAndSubtitles("in.mkv", 4, false);
  Outcome o = Run("run --quiet -y --start 1 --duration 2 in.mkv out.mkv");
  ASSERT_EQ(o.status, 0) << o.err;
  auto out = Streams("out.mkv");
  ASSERT_EQ(out.size(), 2u);
  const double videoStart = Seconds(out[0]["start_time"]), audioStart = Seconds(out[1]["start_time"]);
  const double videoEnd = Seconds(out[0]["tags_DURATION"]), audioEnd = Seconds(out[1]["tags_DURATION"]);
  EXPECT_NEAR(videoEnd - videoStart, 2.0, 0.045);
  EXPECT_NEAR(audioStart, videoStart, 0.04);
  EXPECT_NEAR(audioEnd, videoEnd, 0.04);
  EXPECT_EQ(FrameHashes("out.mkv").size(), 50u);
}

// ---------------------------------------------------------------------------
// The picture: the input's pixel format, colour description and aspect ratio, marked
// progressive, at the right rate; double rate doubles the rate.

TEST_F(CarryTest, OutputKeepsPixelFormatColourAndAspectAndIsProgressiveAtTheRightRate) {
  MakeInterlacedWithSoundAndSubtitles("in.mkv", 1, false);
  auto in = Streams("in.mkv");
  ASSERT_EQ(in[0]["pix_fmt"], "yuv420p");
  ASSERT_EQ(in[0]["color_primaries"], "bt709");
  ASSERT_NE(in[0]["field_order"], "progressive");
  for (const char* options : {"", "--set DoubleFrameRate=true"}) {
    SCOPED_TRACE(options);
    Outcome o = Run(std::string("run --quiet -y ") + options + " in.mkv out.mkv");
    ASSERT_EQ(o.status, 0) << o.err;
    auto out = Streams("out.mkv");
    ASSERT_FALSE(out.empty());
    for (const char* key :
         {"pix_fmt", "color_range", "color_primaries", "color_transfer", "color_space", "sample_aspect_ratio"})
      EXPECT_EQ(out[0][key], in[0][key]) << key;
    EXPECT_EQ(out[0]["field_order"], "progressive");
    EXPECT_EQ(out[0]["r_frame_rate"], *options ? "50/1" : "25/1");
    EXPECT_EQ(FrameHashes("out.mkv").size(), *options ? 50u : 25u);
  }
}

// With deinterlacing off, a picture goes through the filter's packed layout and back to
// its own pixel format bit for bit; the conversion is stated, and a deeper input is
// said to be processed at 8 bits.
struct FormatCase {
  const char* name;
  const char* pixFmt;
  const char* size;
  const char* packed;  // what info names as the filter's format
  bool warns;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class RoundTrip : public CarryTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(RoundTrip, ComesBackBitExactInItsOwnPixelFormat) {
  const FormatCase& c = GetParam();
  Make(std::string("-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 6 -vf scale=") + c.size +
       ",format=" + c.pixFmt + " -c:v ffv1 in.mkv");
  Outcome info = Run("info in.mkv");
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_TRUE(Contains(info.out, std::string("-> ") + c.packed + " -> " + c.pixFmt)) << info.out;
  Outcome o = Run("run --quiet -y --set Enabled=false in.mkv out.mkv");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Lines(o.err).size(), c.warns ? 1u : 0u) << o.err;
  if (c.warns) {
    EXPECT_TRUE(Contains(o.err, "8")) << o.err;
  }
  auto out = Streams("out.mkv");
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0]["pix_fmt"], c.pixFmt);
  const auto before = FrameHashes("in.mkv", c.warns ? "-vf format=yuv420p" : "");
  EXPECT_EQ(before.size(), 6u);
  EXPECT_EQ(FrameHashes("out.mkv", c.warns ? "-vf format=yuv420p" : ""), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, RoundTrip,
                         ::testing::Values(FormatCase{"yuv420p", "yuv420p", "320:240", "yuy2", false},
                                           FormatCase{"yuv422p", "yuv422p", "320:240", "yuy2", false},
                                           FormatCase{"yuv444p", "yuv444p", "320:240", "iyu2", false},
                                           FormatCase{"odd_width_420", "yuv420p", "321:240", "iyu2", false},
                                           FormatCase{"rgb", "bgr0", "320:240", "rgb24", false},
                                           FormatCase{"gray", "gray", "320:240", "gray8", false},
                                           // testsrc2 draws 8-bit pictures, so 8 bits keep them
                                           FormatCase{"ten_bits", "yuv420p10le", "320:240", "yuy2", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Field order: the host sets which field is kept and which comes first from what the
// input declares. Measured against the progressive source the fields came from.

struct OrderCase {
  const char* name;
  const char* interlace;  // ffmpeg filters and encoder flags making the clip
  const char* byHand;     // the settings a user would give for the right order
  const char* swapped;    // and for the wrong one
  bool top;               // top field first
  bool doubleRate;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class FieldOrderFromInput : public CarryTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(FieldOrderFromInput, GivesThePictureOfTheRightOrderByDefault) {
  const OrderCase& c = GetParam();
  Make("-f lavfi -i testsrc2=size=720x576:rate=50 -frames:v 60 -pix_fmt yuv422p -c:v ffv1 src.mkv");
  const std::string encoder =
      HaveEncoder("libx264")
          ? std::string("-c:v libx264 -crf 8 -flags +ilme+ildct -x264-params ") + (c.top ? "tff=1" : "bff=1")
          : std::string("-c:v ffv1 -field_order ") + (c.top ? "tt" : "bb");
  Make(std::string("-i src.mkv -vf ") + c.interlace + " " + encoder + " in.mkv");
  // The detector is off so that every frame is rebuilt and only the order differs.
  // In single rate, field interpolation (merging mixes both fields whichever is kept).
  const std::string mode = std::string("run --quiet -y --set AutoDeinterlace=false ") +
                           (c.doubleRate ? "--set DoubleFrameRate=true " : "--set MergeFields=false ");
  ASSERT_EQ(Run(mode + "in.mkv default.mkv").status, 0);
  ASSERT_EQ(Run(mode + c.byHand + " in.mkv right.mkv").status, 0);
  ASSERT_EQ(Run(mode + c.swapped + " in.mkv wrong.mkv").status, 0);
  // Single rate shows each frame's first field's moment: the source's even frames.
  const std::string source = c.doubleRate ? "null" : "select=not(mod(n\\,2))";
  const double byDefault = Psnr("default.mkv", "src.mkv", source);
  const double right = Psnr("right.mkv", "src.mkv", source);
  const double wrong = Psnr("wrong.mkv", "src.mkv", source);
  std::printf("[ PSNR     ] %s: default %.2f dB, set by hand %.2f dB, swapped %.2f dB\n", c.name, byDefault, right,
              wrong);
  EXPECT_NEAR(byDefault, right, 0.5);
  EXPECT_GT(byDefault, wrong + 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FieldOrderFromInput,
    ::testing::Values(OrderCase{"tff_double", "tinterlace=interleave_top,setfield=tff", "--set StartWithEvenFrame=true",
                                "--set StartWithEvenFrame=false", true, true},
                      OrderCase{"bff_double", "tinterlace=interleave_bottom,setfield=bff",
                                "--set StartWithEvenFrame=false", "--set StartWithEvenFrame=true", false, true},
                      OrderCase{"tff_single", "tinterlace=interleave_top,setfield=tff", "--set Even=true",
                                "--set Even=false", true, false},
                      OrderCase{"bff_single", "tinterlace=interleave_bottom,setfield=bff", "--set Even=false",
                                "--set Even=true", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --field-order overrides what the input says; raw input says nothing, so it is taken as
// top field first.
TEST_F(CarryTest, FieldOrderOptionOverridesAndRawInputIsTakenAsTopFieldFirst) {
  ASSERT_EQ(Run("run --quiet -y --set Enabled=0 test:size=64x48,frames=4 in.yuv").status, 0);
  const std::string raw = "--input-size 64x48 --set AutoDeinterlace=0 --set MergeFields=0 in.yuv ";
  ASSERT_EQ(Run("run --quiet -y " + raw + "plain.yuv").status, 0);
  ASSERT_EQ(Run("run --quiet -y --set Even=false " + raw + "odd.yuv").status, 0);
  ASSERT_EQ(Run("run --quiet -y --field-order tff " + raw + "tff.yuv").status, 0);
  ASSERT_EQ(Run("run --quiet -y --field-order bff " + raw + "bff.yuv").status, 0);
  ASSERT_EQ(Run("run --quiet -y --set Even=true " + raw + "even.yuv").status, 0);
  EXPECT_EQ(ReadFile(m_dir / "plain.yuv"), ReadFile(m_dir / "even.yuv"));
  EXPECT_EQ(ReadFile(m_dir / "tff.yuv"), ReadFile(m_dir / "even.yuv"));
  EXPECT_EQ(ReadFile(m_dir / "bff.yuv"), ReadFile(m_dir / "odd.yuv"));
  EXPECT_NE(ReadFile(m_dir / "tff.yuv"), ReadFile(m_dir / "bff.yuv"));
}

// ---------------------------------------------------------------------------
// What the run says it did.

struct TallyCase {
  const char* name;
  const char* options;
  const char* counts;
  bool untouchedWarning;
};

void PrintTo(const TallyCase& c, std::ostream* os) { *os << c.name; }

class Summary : public CarryTest, public ::testing::WithParamInterface<TallyCase> {};

TEST_P(Summary, CountsDeinterlacedAndPassedFrames) {
  const TallyCase& c = GetParam();
  // 16 moving test frames; small ffmpeg pictures the detector leaves alone at the
  // default sensitivity.
  Make(
      "-f lavfi -i testsrc2=size=320x240:rate=50 -frames:v 16 -vf tinterlace=interleave_top,setfield=tff "
      "-c:v ffv1 -field_order tt flagged.mkv");
  Outcome o = Run(std::string("run --progress -y ") + c.options + " out.yuv");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(Contains(o.err, c.counts)) << o.err;
  EXPECT_EQ(Contains(o.err, "AutoDeinterlaceSensitivity"), c.untouchedWarning) << o.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Summary,
    ::testing::Values(
        TallyCase{"all", "--set AutoDeinterlace=false test:size=64x48,frames=16",
                  "(16 deinterlaced, 0 passed by the schedule, 0 passed by the detector)", false},
        TallyCase{"schedule",
                  "--set AutoDeinterlace=false --set SegmentsTimeFormat=0 --call 'AddSegment(0)' "
                  "--call 'SetSegmentOperationMode(0,0)' --call 'AddSegment(1)' --call 'SetSegmentStartFrame(1,7)' "
                  "--call 'SetSegmentOperationMode(1,1)' test:size=64x48,frames=16",
                  // frames count from 1: the 7th frame (index 6) is the first of segment 1
                  "(10 deinterlaced, 6 passed by the schedule, 0 passed by the detector)", false},
        TallyCase{"disabled", "--set Enabled=false test:size=64x48,frames=16",
                  "(0 deinterlaced, 16 passed (the filter is disabled))", false},
        TallyCase{"detector_never_fires", "--set AutoDeinterlace=true flagged.mkv",
                  "(0 deinterlaced, 0 passed by the schedule, 16 passed by the detector)", true},
        TallyCase{"detector_off", "--set AutoDeinterlace=false flagged.mkv",
                  "(16 deinterlaced, 0 passed by the schedule, 0 passed by the detector)", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// --start is frame-accurate in MPEG-TS, whose demuxer seeks by time stamp search.

TEST_F(CarryTest, StartInMpegTsGivesExactlyTheAskedFrame) {
  const std::string video = HaveEncoder("libx264") ? "-c:v libx264 -g 50" : "-c:v mpeg2video -g 50 -q:v 2";
  Make("-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 100 -pix_fmt yuv420p " + video + " in.ts");
  ASSERT_EQ(Run("run --quiet -y --set Enabled=false in.ts all.mkv").status, 0);
  const auto all = FrameHashes("all.mkv");
  ASSERT_EQ(all.size(), 100u);
  for (const auto& [time, frame] :
       std::vector<std::pair<std::string, size_t>>{{"1", 25}, {"0.5", 12}, {"2.04", 51}, {"3", 75}}) {
    Outcome o = Run("run --quiet -y --set Enabled=false --start " + time + " in.ts part.mkv");
    ASSERT_EQ(o.status, 0) << o.err;
    const auto part = FrameHashes("part.mkv");
    ASSERT_EQ(part.size(), all.size() - frame) << time;
    EXPECT_EQ(part.front(), all[frame]) << "--start " << time;
    EXPECT_EQ(part.back(), all.back()) << "--start " << time;
  }
}

// ---------------------------------------------------------------------------
// Encoders per file type: lossless FFV1 where it fits, else the file type's own encoder
// named in one line; never uncompressed video unasked.

struct EncoderCase {
  const char* name;
  const char* arguments;
  const char* output;
  const char* codec;  // what ffprobe finds
  const char* needs;  // the encoder this case needs
  bool saysWhich;
};

void PrintTo(const EncoderCase& c, std::ostream* os) { *os << c.name; }

class EncoderByFileType : public CarryTest, public ::testing::WithParamInterface<EncoderCase> {};

TEST_P(EncoderByFileType, FollowsTheFileType) {
  const EncoderCase& c = GetParam();
  if (!HaveEncoder(c.needs)) GTEST_SKIP() << "this ffmpeg has no " << c.needs << " encoder";
  Outcome o = Run(std::string("run --quiet -y ") + c.arguments + " test:size=64x48,frames=8 " + c.output);
  ASSERT_EQ(o.status, 0) << o.err;
  const auto lines = Lines(o.err);
  ASSERT_EQ(lines.size(), c.saysWhich ? 1u : 0u) << o.err;
  if (c.saysWhich) {
    EXPECT_TRUE(Contains(lines[0], c.needs)) << lines[0];
  }
  auto out = Streams(c.output);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["codec_name"], c.codec);
  EXPECT_EQ(FrameHashes(c.output).size(), 8u);
}

INSTANTIATE_TEST_SUITE_P(Cases, EncoderByFileType,
                         ::testing::Values(EncoderCase{"mkv", "", "out.mkv", "ffv1", "ffv1", false},
                                           EncoderCase{"avi", "", "out.avi", "ffv1", "ffv1", false},
                                           EncoderCase{"mov", "", "out.mov", "h264", "libx264", true},
                                           EncoderCase{"ts", "", "out.ts", "mpeg2video", "mpeg2video", true},
                                           EncoderCase{"h264_in_ts", "-c:v libx264 --crf 18 --preset fast", "out.ts",
                                                       "h264", "libx264", false},
                                           EncoderCase{"codec_opt",
                                                       "--codec libx264 --codec-opt tune=film --bitrate 2M", "out.mp4",
                                                       "h264", "libx264", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// ffmpeg's spellings, --version and run --help.

TEST_F(CarryTest, FfmpegSpellingsVersionAndHelp) {
  Make("-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 75 -pix_fmt yuv420p -c:v ffv1 in.mkv");
  Outcome ours = Run("run --quiet --overwrite --start 1 --duration 1 --codec ffv1 in.mkv ours.mkv");
  ASSERT_EQ(ours.status, 0) << ours.err;
  Outcome theirs = Run("run --quiet -y -i in.mkv -ss 1 -t 1 -c:v ffv1 theirs.mkv");
  ASSERT_EQ(theirs.status, 0) << theirs.err;
  const auto a = FrameHashes("ours.mkv");
  EXPECT_EQ(a.size(), 25u);
  EXPECT_EQ(FrameHashes("theirs.mkv"), a);

  Outcome version = Run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(Contains(version.out, "deinterlace ")) << version.out;
  Outcome help = Run("run --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(Contains(help.out, "usage: deinterlace run")) << help.out;
  EXPECT_TRUE(Contains(help.out, "--no-audio")) << help.out;
}

}  // namespace
