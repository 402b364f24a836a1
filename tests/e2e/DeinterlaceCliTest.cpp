// End-to-end tests of the deinterlace executable: real runs through the filter module,
// their outputs checked against the engine, ffprobe's view of written files, and bad
// input refused with one line and a non-zero status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CliSupport.h"
#include "engine/CombingDetector.h"
#include "engine/DeinterlaceSettings.h"
#include "engine/FrameDeinterlacer.h"
#include "engine/FrameLayout.h"
#include "engine/FrameSchedule.h"

namespace fs = std::filesystem;

namespace {

// Both helpers run in m_dir, so the bare file names in a command line and the paths the test reads
// through Path() are the same files.
class CliTest : public CTempFolderTest {
 public:
  CliTest() : CTempFolderTest("e2e") {}

  // Runs a shell command line in the test directory; every "deinterlace" word at the
  // start of a pipeline stage is the executable under test. A time-out guards against a
  // hang (the command is killed and the status shows it).
  Outcome Shell(const std::string& command) const {
    // The executable's path travels in the DEINTERLACE variable, so a command must spell it
    // "$DEINTERLACE"; the double quotes there keep a path with spaces one word.
    return ShellIn(m_dir, "DEINTERLACE=" + Quote(DEINTERLACE_EXE), command);
  }
  // The arguments are pasted into a shell line as they are. A test can therefore redirect with
  // "<", but must quote what the shell would interpret, such as the parentheses of a --call.
  Outcome Run(const std::string& arguments) const { return Shell("\"$DEINTERLACE\" " + arguments); }
};

// YUY2 frames of a raw file.
std::vector<std::vector<uint8_t>> RawFrames(const std::string& bytes, size_t frameBytes) {
  // frameBytes must not be zero, or the loop would never advance. A trailing piece shorter than a
  // frame is dropped without notice, so callers compare the number of frames as well as their
  // bytes.
  std::vector<std::vector<uint8_t>> frames;
  for (size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes)
    frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + frameBytes));
  return frames;
}

// The frames of a 4:2:2 YUV4MPEG2 file, packed back into YUY2.
std::vector<std::vector<uint8_t>> Y4m422AsYuy2(const std::string& bytes, int w, int h) {
  std::vector<std::vector<uint8_t>> frames;
  // The stream header is one text line. Its contents are skipped, not parsed, so w and h must be
  // the size the file was written with.
  size_t at = bytes.find('\n');
  if (at == std::string::npos) return frames;
  ++at;
  // 4:2:2 chroma has half the width and the full height: for 64x48, Y takes 3072 bytes and U and V
  // take 1536 each.
  const size_t planeY = static_cast<size_t>(w) * h, planeC = planeY / 2;
  // The 6 is the length of "FRAME\n". A last frame that is cut short ends the loop instead of
  // being read past the end of the buffer.
  while (at + 6 + planeY + 2 * planeC <= bytes.size()) {
    if (bytes.compare(at, 6, "FRAME\n") != 0) break;
    at += 6;
    const uint8_t* y = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    const uint8_t* u = y + planeY;
    const uint8_t* v = u + planeC;
    std::vector<uint8_t> f(planeY * 2);
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; x += 2) {
        // YUY2 stores two pixels in four bytes, Y0 U Y1 V, hence the step of two in x. With w =
        // 64, r = 1 and x = 2, p is at byte (64 + 2) * 2 = 132 and the chroma index c is 32 + 1 =
        // 33.
        uint8_t* p = &f[(static_cast<size_t>(r) * w + x) * 2];
        const size_t c = static_cast<size_t>(r) * (w / 2) + x / 2;
        p[0] = y[static_cast<size_t>(r) * w + x];
        p[1] = u[c];
        p[2] = y[static_cast<size_t>(r) * w + x + 1];
        p[3] = v[c];
      }
    frames.push_back(std::move(f));
    at += planeY + 2 * planeC;
  }
  return frames;
}

// Describes rows packed without padding, as the raw files hold them: 64x48 gives a stride of 128
// and an image of 6144 bytes.
FrameLayout Yuy2Layout(int w, int h) {
  FrameLayout l;
  l.Width = w;
  l.Height = h;
  l.BitCount = 16;
  l.Stride = w * 2;
  l.ImageSize = l.Stride * h;
  l.TopDown = true;
  return l;
}

// The engine's output for one frame: the filter's default settings with the changes a
// test makes, the schedule's decision given.
std::vector<uint8_t> EngineFrame(const std::vector<uint8_t>& in, const FrameLayout& layout,
                                 const DeinterlaceSettings& settings, bool scheduled) {
  // Both objects are built anew for each call, so nothing carries over from one frame to the next
  // and a frame's result depends on the arguments alone.
  CFrameDeinterlacer deinterlacer;
  CCombingDetector detector;
  std::vector<uint8_t> out(in.size());
  int32_t length = 0;
  // EXPECT rather than ASSERT, because ASSERT macros return without a value and cannot be used in
  // a function that returns one. On failure the buffer is still returned and the test is marked
  // failed.
  EXPECT_EQ(deinterlacer.ProcessFrame(in.data(), in.size(), out.data(), out.size(), layout, settings, scheduled,
                                      detector, &length),
            S_OK);
  return out;
}

DeinterlaceSettings FilterDefaults() {
  DeinterlaceSettings s;
  s.ResetToDefaultsEx(TMVDeinterlace_APILEVEL_2);
  // Matches the --set AutoDeinterlace=0 that the compared runs are given. Changing one side alone
  // would make the engine and the executable work from different settings.
  s.AutoDeinterlace = VARIANT_FALSE;
  return s;
}

// These must agree with the size written in kTest below, since every frame is cut out of the
// output files as kW * kH * 2 = 6144 bytes.
constexpr int kW = 64, kH = 48;
const std::string kTest = "test:size=64x48,frames=16";

// ---------------------------------------------------------------------------
// Frames through the filter equal the engine's frames.

struct EngineCase {
  // The options configure the executable, while merge and even give the engine the same choice, so
  // the two halves of a row must be kept in step. The name becomes part of the test's name and may
  // hold only letters, digits and underscores.
  const char* name;
  const char* options;
  bool merge;
  bool even;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EngineCase; without it a failing parameter is printed as raw bytes.
void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }

class EngineEquality : public CliTest, public ::testing::WithParamInterface<EngineCase> {};

// Two runs over the same generated source give the input and the output. The expected frames are
// then computed in this process from the captured input and compared byte for byte.
TEST_P(EngineEquality, TestSourceIntoY4mEqualsTheEngineFrameByFrame) {
  const EngineCase& c = GetParam();
  // The input frames as the source makes them: the filter disabled passes them through,
  // and raw output in the filter's own format holds exactly its bytes.
  Outcome in = Run("run --quiet --set Enabled=0 " + kTest + " in.yuv");
  ASSERT_EQ(in.status, 0) << in.err;
  Outcome out = Run(std::string("run --quiet --set AutoDeinterlace=0 ") + c.options + " " + kTest + " out.y4m");
  ASSERT_EQ(out.status, 0) << out.err;

  const auto inputs = RawFrames(ReadFile(Path("in.yuv")), kW * kH * 2);
  const auto outputs = Y4m422AsYuy2(ReadFile(Path("out.y4m")), kW, kH);
  ASSERT_EQ(inputs.size(), 16u);
  // This has to be fatal, because the loop below indexes outputs by the positions of inputs.
  ASSERT_EQ(outputs.size(), inputs.size());
  DeinterlaceSettings settings = FilterDefaults();
  settings.MergeFields = c.merge ? 1 : 0;
  settings.Even = c.even ? 1 : 0;
  size_t changed = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    // No segment schedule is set in these runs, so every frame is passed to the engine as
    // scheduled.
    const auto expected = EngineFrame(inputs[i], Yuy2Layout(kW, kH), settings, true);
    EXPECT_EQ(outputs[i], expected) << "frame " << i;
    changed += expected != inputs[i];
  }
  // Guards against an empty success: if the engine left every frame as it was, a filter that did
  // nothing would pass the comparison too.
  EXPECT_GT(changed, 0u) << "the pictures must give the deinterlacer something to do";
}

// interpolate and interpolate_even expect the same frames, one through the default taken from the
// field order and the other through an explicit Even=true. interpolate_odd shows that the explicit
// setting wins over that default.
INSTANTIATE_TEST_SUITE_P(
    Modes, EngineEquality,
    // The test source is top field first, so by default single rate keeps the
    // even rows (the top field, the frame's own moment); --set overrides it.
    ::testing::Values(EngineCase{"interpolate", "--set MergeFields=0", false, true},
                      EngineCase{"interpolate_odd", "--set MergeFields=0 --set Even=false", false, false},
                      EngineCase{"interpolate_even", "--set MergeFields=0 --set Even=true", false, true},
                      EngineCase{"merge", "--set MergeFields=1", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, RawPipelineThroughStandardInputAndOutput) {
  ASSERT_EQ(Run("run --quiet --set Enabled=0 " + kTest + " in.yuv").status, 0);
  // A raw stream on standard input has neither a header nor a file extension, so format, pixel
  // format and size are all spelled out. The shell reports the status of the last stage, which is
  // the executable.
  Outcome o = Shell(
      "cat in.yuv | \"$DEINTERLACE\" run --quiet --input-format rawvideo --input-pix-fmt yuy2 "
      "--input-size 64x48 --output-format rawvideo --set AutoDeinterlace=0 --set MergeFields=0 - - > out.yuv");
  ASSERT_EQ(o.status, 0) << o.err;
  const auto inputs = RawFrames(ReadFile(Path("in.yuv")), kW * kH * 2);
  const auto outputs = RawFrames(ReadFile(Path("out.yuv")), kW * kH * 2);
  ASSERT_EQ(outputs.size(), inputs.size());
  DeinterlaceSettings settings = FilterDefaults();
  settings.MergeFields = 0;
  settings.Even = 1;  // raw frames declare no field order: top field first
  for (size_t i = 0; i < inputs.size(); ++i)
    EXPECT_EQ(outputs[i], EngineFrame(inputs[i], Yuy2Layout(kW, kH), settings, true)) << "frame " << i;
}

TEST_F(CliTest, Y4mPipelineBetweenTwoRuns) {
  // The filter is disabled in both runs, so only the conversions act on the pixels. The second run
  // is told no input format or size and has to learn them from the stream itself.
  Outcome o = Shell("\"$DEINTERLACE\" run --quiet --set Enabled=0 " + kTest +
                    " - | \"$DEINTERLACE\" run --quiet --set Enabled=0 --output-pix-fmt yuy2 - out.yuv");
  ASSERT_EQ(o.status, 0) << o.err;
  ASSERT_EQ(Run("run --quiet --set Enabled=0 " + kTest + " direct.yuv").status, 0);
  // Equality with the direct run shows that the trip through the pipe and back to YUY2 loses no
  // byte and no frame.
  EXPECT_EQ(ReadFile(Path("out.yuv")), ReadFile(Path("direct.yuv")));
}

// ---------------------------------------------------------------------------
// --set and --call reach the filter: a segment schedule changes exactly its frames.

TEST_F(CliTest, SegmentScheduleChangesExactlyItsFrames) {
  ASSERT_EQ(Run("run --quiet --set Enabled=0 " + kTest + " in.yuv").status, 0);
  // Segment 0 covers the start with mode 0, and segment 1 takes over at frame 7 with mode 1. Each
  // AddSegment comes before the calls that name its segment. The settings built below must
  // describe the same two segments.
  Outcome o =
      Run("run --quiet --set AutoDeinterlace=0 --set MergeFields=0 --set SegmentsTimeFormat=0 "
          "--call 'AddSegment(0)' --call 'SetSegmentOperationMode(0,0)' "
          "--call 'AddSegment(1)' --call 'SetSegmentStartFrame(1,7)' --call 'SetSegmentOperationMode(1,1)' " +
          kTest + " out.yuv");
  ASSERT_EQ(o.status, 0) << o.err;
  const auto inputs = RawFrames(ReadFile(Path("in.yuv")), kW * kH * 2);
  const auto outputs = RawFrames(ReadFile(Path("out.yuv")), kW * kH * 2);
  ASSERT_EQ(outputs.size(), inputs.size());

  DeinterlaceSettings settings = FilterDefaults();
  settings.MergeFields = 0;
  settings.Even = 1;  // the host keeps the test source's first field, the top one
  settings.SegmentsTimeFormat = SEGMENT_TIME_FORMAT_FRAME;
  SegmentEntry first = SegmentEntry::Create(settings.GlobalPattern, 0);
  first.OperationMode = MODE_NO_DEINTERLACE;
  SegmentEntry second = SegmentEntry::Create(settings.GlobalPattern, 1);
  second.StartFrame = 7;
  second.OperationMode = MODE_DEINTERLACE_ALL;
  // The list is shared as const, so both entries must be complete before this line; later changes
  // to first or second would not reach the settings.
  settings.Segments = std::make_shared<const std::vector<SegmentEntry>>(std::vector<SegmentEntry>{first, second});
  size_t scheduledCount = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    // A new counter for each frame means its number comes from the start time alone, not from the
    // frames before it.
    FrameCounter counter;
    // Start time in units of 100 ns at 30000/1001 frames a second: frame 7 starts at 2335666,
    // about 0.234 s. The cast makes the product 64-bit, since 10000000 * 1001 already exceeds 32
    // bits, and dividing last keeps the rounding below one unit.
    const int64_t start = static_cast<int64_t>(i) * 10000000 * 1001 / 30000;
    UpdateFrameNumber(counter, true, start, 0, false);
    const bool scheduled = IsFrameScheduled(counter, settings, nullptr);
    scheduledCount += scheduled;
    EXPECT_EQ(outputs[i], EngineFrame(inputs[i], Yuy2Layout(kW, kH), settings, scheduled)) << "frame " << i;
  }
  // Together with the next check this demands both kinds of frame. A schedule that selected all
  // frames or none would otherwise agree with itself and prove nothing about the boundary.
  EXPECT_GT(scheduledCount, 0u);
  EXPECT_LT(scheduledCount, inputs.size());
}

TEST_F(CliTest, CallShowsOutArgumentsAndSettingsListsProperties) {
  // The calls are read back in order: GetGlobalPattern has to show the four values that
  // SetGlobalPattern stored just before it.
  Outcome o =
      Run("settings --set AutoDeinterlaceSensitivity=2.5 --set MergeFields=false "
          "--call 'SetGlobalPattern(2,3,4,true)' --call 'GetGlobalPattern()'");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("GetGlobalPattern() = 2, 3, 4, true"), std::string::npos) << o.out;
  std::map<std::string, std::string> values;
  for (const std::string& line : Lines(o.out)) {
    // A listing line gives its name up to the first space and its value after the last one,
    // whatever stands between. Lines that begin with a space are not taken as properties.
    const size_t space = line.find(' ');
    if (space != std::string::npos && line[0] != ' ')
      values[line.substr(0, space)] = line.substr(line.find_last_of(' ') + 1);
  }
  EXPECT_EQ(values["AutoDeinterlaceSensitivity"], "2.5") << o.out;
  EXPECT_EQ(values["MergeFields"], "false") << o.out;
  // Enabled was not set on the command line, so this checks that untouched properties are listed
  // too, with their defaults.
  EXPECT_EQ(values["Enabled"], "true") << o.out;
  // The command names no input, so there is no picture width to report and the property reads -1.
  EXPECT_EQ(values["InWidth"], "-1") << o.out;
}

// ---------------------------------------------------------------------------
// --start seeks through the graph.

TEST_F(CliTest, StartSeeksToTheFrameHoldingThatTime) {
  ASSERT_EQ(Run("run --quiet --set Enabled=0 test:size=64x48,frames=30 all.yuv").status, 0);
  Outcome o = Run("run --quiet --set Enabled=0 --start 0.5 test:size=64x48,frames=30 part.yuv");
  ASSERT_EQ(o.status, 0) << o.err;
  const auto all = RawFrames(ReadFile(Path("all.yuv")), kW * kH * 2);
  const auto part = RawFrames(ReadFile(Path("part.yuv")), kW * kH * 2);
  // 0.5 s lies in frame 14 ([0.467 s, 0.501 s) at 30000/1001).
  ASSERT_EQ(part.size(), all.size() - 14);
  // Comparing contents with a shift of 14 shows where the seek landed: part[0] must be the frame
  // already showing at 0.5 s, not frame 15, which starts at 0.5005 s.
  for (size_t i = 0; i < part.size(); ++i) EXPECT_EQ(part[i], all[i + 14]) << "frame " << i;
}

TEST_F(CliTest, FramesStopsAfterThatManyInputFrames) {
  // The limit counts frames read, not written: 5 inputs at double rate give 10 outputs. Raw output
  // has no header, so the file size alone proves the count, 10 * 6144 = 61440 bytes.
  Outcome o = Run("run --quiet --frames 5 --set DoubleFrameRate=1 " + kTest + " out.yuv");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(fs::file_size(Path("out.yuv")), 10u * kW * kH * 2);
}

// ---------------------------------------------------------------------------
// Files written by FFmpeg in, Matroska out: frame count and time stamps.

std::vector<double> FrameTimes(const CliTest& t, const std::string& file) {
  // ffprobe prints one time stamp in seconds per line. If it fails the result is empty or short
  // rather than an error, so callers check the number of times.
  Outcome o = t.Shell("ffprobe -v error -select_streams v -show_entries frame=pts_time -of csv=p=0 " + Quote(file));
  std::vector<double> times;
  for (const std::string& line : Lines(o.out)) times.push_back(std::strtod(line.c_str(), nullptr));
  return times;
}

TEST_F(CliTest, MatroskaKeepsTimeStampsInSingleRateAndDoublesThemInDoubleRate) {
  if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  // The interlace filter weaves two progressive frames into one, so the 60000/1001 source becomes
  // 30000/1001 video whose two fields show different moments.
  Outcome made = Shell(
      "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=60000/1001 -vf interlace "
      "-frames:v 24 -c:v ffv1 -pix_fmt yuv422p in.mkv");
  ASSERT_EQ(made.status, 0) << made.err;
  const std::vector<double> in = FrameTimes(*this, "in.mkv");
  ASSERT_EQ(in.size(), 24u);

  Outcome info = Run("info in.mkv");
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("320 x 240"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("30000/1001"), std::string::npos) << info.out;

  Outcome single = Run("run --quiet in.mkv single.mkv");
  ASSERT_EQ(single.status, 0) << single.err;
  const std::vector<double> s = FrameTimes(*this, "single.mkv");
  ASSERT_EQ(s.size(), in.size());
  // The times on both sides are rounded to milliseconds, up to 0.5 ms each way, so two correct
  // stamps can differ by 1 ms; 0.0015 allows for that and is far below a frame's 33 ms.
  for (size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(s[i], in[i], 0.0015) << "frame " << i;

  Outcome twice = Run("run --quiet --set DoubleFrameRate=true in.mkv double.mkv");
  ASSERT_EQ(twice.status, 0) << twice.err;
  const std::vector<double> d = FrameTimes(*this, "double.mkv");
  ASSERT_EQ(d.size(), 2 * in.size());
  // The time between the two fields of a frame, about 16.7 ms. Input frame i becomes outputs 2i,
  // at its own time, and 2i + 1, this much later.
  const double half = 1001.0 / 60000.0;
  for (size_t i = 0; i < in.size(); ++i) {
    EXPECT_NEAR(d[2 * i], in[i], 0.0015) << "frame " << i;
    EXPECT_NEAR(d[2 * i + 1], in[i] + half, 0.0015) << "frame " << i;
  }
  // Matroska keeps milliseconds, so the rate ffprobe reads back is near 60000/1001, not exact.
  Outcome rate = Shell("ffprobe -v error -select_streams v -show_entries stream=avg_frame_rate -of csv=p=0 double.mkv");
  const std::string r = Lines(rate.out).empty() ? "" : Lines(rate.out)[0];
  // The rate is written as a fraction. Without a slash, find gives npos and npos + 1 wraps to 0,
  // so den equals num and the quotient of 1 fails the last check. An empty reply gives den = 0,
  // stopped before the division.
  const double num = std::strtod(r.c_str(), nullptr), den = std::strtod(r.substr(r.find('/') + 1).c_str(), nullptr);
  ASSERT_GT(den, 0) << r;
  EXPECT_NEAR(num / den, 60000.0 / 1001.0, 0.1) << r;
}

TEST_F(CliTest, DemoWritesTheFileAndTwoPictures) {
  Outcome o = Run("demo demo-out");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Lines(o.out).size(), 2u) << o.out;
  // file_size throws when the file does not exist, which GoogleTest reports as a failure, so this
  // checks presence as well as content.
  for (const char* name : {"demo.mkv", "before.png", "after.png"})
    EXPECT_GT(fs::file_size(Path("demo-out") / name), 0u);
  // Equal pictures would mean that the demonstration shows no effect of the filter.
  EXPECT_NE(ReadFile(Path("demo-out/before.png")), ReadFile(Path("demo-out/after.png")));
}

// ---------------------------------------------------------------------------
// Bad input: one line, a non-zero status, existing output untouched, nothing left over.

struct BadCase {
  const char* name;
  const char* arguments;  // run from the test directory; out.yuv holds "KEEP" beforehand
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.arguments; }

// Lays out the files that the cases name. The outputs exist beforehand with known content, so a
// run that truncates or replaces them before refusing is caught.
class BadInput : public CliTest, public ::testing::WithParamInterface<BadCase> {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    WriteFile(Path("out.yuv"), "KEEP");
    WriteFile(Path("out.mkv"), "KEEP");
    WriteFile(Path("empty.mkv"), "");
    // With a fixed seed, mt19937 yields the same sequence on every platform, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    std::string noise(1 << 20, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    WriteFile(Path("random.mkv"), noise);
    // Three 64x48 frames and 7 bytes, 18439 in all, so the length cannot be a whole number of
    // frames.
    WriteFile(Path("random.yuv"), noise.substr(0, 64 * 48 * 2 * 3 + 7));
    // Exactly two 64x48 frames, so that the cases using it are refused for their options and not
    // for the file's length.
    WriteFile(Path("ok.yuv"), std::string(64 * 48 * 2 * 2, '\x40'));
    // The header and the frame marker are well formed, but 5 bytes follow where a 64x48 4:2:2
    // frame needs 6144, so the fault appears only once frames are read.
    WriteFile(Path("garbage.y4m"), "YUV4MPEG2 W64 H48 F25:1 C422\nFRAME\nshort");
    WriteFile(Path("bad-header.y4m"), "YUV4MPEG2 W0 H-5\n");
  }
};

TEST_P(BadInput, IsRefusedWithOneLineAndLeavesTheOutputAlone) {
  Outcome o = Run(GetParam().arguments);
  EXPECT_NE(o.status, 0);
  // The timeout tool reports 124 and a shell reports 128 plus the signal number for a killed
  // process, so a deliberate refusal has to stay below both.
  EXPECT_LT(o.status, 124) << "a crash or a hang, not a refusal";
  const auto lines = Lines(o.err);
  ASSERT_EQ(lines.size(), 1u) << o.err;
  EXPECT_EQ(lines[0].rfind("deinterlace: ", 0), 0u) << lines[0];
  // Many cases pass -y, which permits overwriting, yet the old content must survive: permission to
  // replace the output does not allow losing it to a run that fails.
  EXPECT_EQ(ReadFile(Path("out.yuv")), "KEEP");
  EXPECT_EQ(ReadFile(Path("out.mkv")), "KEEP");
  for (const auto& entry : fs::directory_iterator(m_dir))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// Where -y is given, the existing output cannot be the reason for the refusal, which leaves the
// fault the case is named after. existing_output_without_y leaves it out for exactly that reason.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(
        BadCase{"missing_file", "run -y no-such-file.mkv out.mkv"}, BadCase{"empty_file", "run -y empty.mkv out.mkv"},
        BadCase{"random_bytes", "run -y random.mkv out.mkv"},
        BadCase{"raw_not_whole_frames", "run -y --input-size 64x48 random.yuv out.yuv"},
        BadCase{"zero_input_size", "run -y --input-size 0x48 ok.yuv out.yuv"},
        BadCase{"absurd_input_size", "run -y --input-size 100000x100000 ok.yuv out.yuv"},
        BadCase{"odd_width_yuy2", "run -y --input-size 63x48 ok.yuv out.yuv"},
        BadCase{"unknown_pixel_format", "run -y --input-size 64x48 --input-pix-fmt nonesuch ok.yuv out.yuv"},
        BadCase{"unknown_set_name", "run -y --set NoSuchProperty=1 test:size=64x48,frames=2 out.yuv"},
        BadCase{"refused_value", "run -y --set FrameRate=0 test:size=64x48,frames=2 out.yuv"},
        BadCase{"refused_call", "run -y --call 'RemoveSegment(3)' test:size=64x48,frames=2 out.yuv"},
        BadCase{"read_only_property", "run -y --set InWidth=5 test:size=64x48,frames=2 out.yuv"},
        BadCase{"existing_output_without_y", "run test:size=64x48,frames=2 out.yuv"},
        BadCase{"output_is_input", "run -y --input-size 64x48 out.yuv out.yuv"},
        BadCase{"y4m_cut_short_on_stdin", "run -y - out.yuv < garbage.y4m"},
        BadCase{"y4m_bad_header", "run -y bad-header.y4m out.yuv"},
        BadCase{"raw_stdin_not_whole_frames",
                "run -y --input-format rawvideo --input-size 64x48 - out.yuv < random.yuv"},
        BadCase{"unknown_option", "run --frobnicate test: out.yuv"},
        BadCase{"bad_test_option", "run -y test:size=0x0 out.yuv"},
        BadCase{"snapshot_past_the_end", "run -y --snapshot 99 test:size=64x48,frames=2 out.yuv"},
        BadCase{"unknown_encoder_option", "run -y --codec-opt nosuch=1 test:size=64x48,frames=2 out.mkv"},
        BadCase{"crf_for_a_lossless_encoder", "run -y --crf 18 test:size=64x48,frames=2 out.mkv"},
        BadCase{"bad_bitrate", "run -y --bitrate fast test:size=64x48,frames=2 out.mkv"},
        BadCase{"bad_field_order", "run -y --field-order sideways test:size=64x48,frames=2 out.mkv"},
        BadCase{"pixel_format_the_encoder_lacks", "run -y --output-pix-fmt yuyv422 test:size=64x48,frames=2 out.mkv"}),
    [](const auto& info) { return std::string(info.param.name); });

// A refusal by the filter names its result code once, as NAME (0xXXXXXXXX), in the one
// error line.
struct ErrorLineCase {
  // The arguments go between "run -y" and a valid source and output, so they are the only thing to
  // refuse. The line is the whole of the expected error text, not a part of it.
  const char* name;
  const char* arguments;
  const char* line;
};

void PrintTo(const ErrorLineCase& c, std::ostream* os) { *os << c.arguments; }

class ErrorLine : public CliTest, public ::testing::WithParamInterface<ErrorLineCase> {};

TEST_P(ErrorLine, NamesTheCodeOnce) {
  Outcome o = Run(std::string("run -y ") + GetParam().arguments + " test:size=64x48,frames=2 out.yuv");
  // Stricter than the tests above, which accept any ordinary non-zero status: a setting or call
  // refused by the filter must give exactly 2.
  EXPECT_EQ(o.status, 2);
  const auto lines = Lines(o.err);
  ASSERT_EQ(lines.size(), 1u) << o.err;
  EXPECT_EQ(lines[0], GetParam().line);
}

// The expected lines repeat the option without the single quotes, which the shell removes. The
// same code can come with different words: setting a read-only property and calling a property
// both give DISP_E_MEMBERNOTFOUND.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorLine,
    ::testing::Values(
        ErrorLineCase{"unknown_set_name", "--set NoSuchProperty=1",
                      "deinterlace: --set NoSuchProperty=1: the filter has no property or method of that name: "
                      "DISP_E_UNKNOWNNAME (0x80020006)"},
        ErrorLineCase{"unknown_method", "--call 'NoSuch(1)'",
                      "deinterlace: --call NoSuch(1): the filter has no property or method of that name: "
                      "DISP_E_UNKNOWNNAME (0x80020006)"},
        ErrorLineCase{"refused_call", "--call 'RemoveSegment(7)'",
                      "deinterlace: --call RemoveSegment(7): the filter refused the call: E_INVALIDARG (0x80070057)"},
        ErrorLineCase{"refused_value", "--set FrameRate=0",
                      "deinterlace: --set FrameRate=0: the filter refused the value: E_INVALIDARG (0x80070057)"},
        ErrorLineCase{"value_of_the_wrong_type", "--set Enabled=abc",
                      "deinterlace: --set Enabled=abc: the filter refused the value: DISP_E_TYPEMISMATCH (0x80020005)"},
        ErrorLineCase{"read_only_property", "--set InWidth=5",
                      "deinterlace: --set InWidth=5: the property cannot be set: DISP_E_MEMBERNOTFOUND (0x80020003)"},
        ErrorLineCase{"property_called", "--call InWidth",
                      "deinterlace: --call InWidth: not a method: DISP_E_MEMBERNOTFOUND (0x80020003)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Damaged video files are read as far as they decode, with at most one warning line, or
// refused with one line; never a crash or a hang.
TEST_F(CliTest, TruncatedAndCorruptedFilesDoNotCrash) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
  Outcome made = Shell(
      "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 50 "
      "-c:v mpeg4 -q:v 3 good.avi");
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string good = ReadFile(Path("good.avi"));
  // Cutting the file in half also loses the index, which AVI keeps after the frames.
  WriteFile(Path("truncated.avi"), good.substr(0, good.size() / 2));
  std::string corrupt = good;
  std::mt19937 rng(11);
  // Damage starts a quarter of the way in, leaving the headers and the first frames readable, and
  // then hits every 97th byte up to the end.
  for (size_t i = corrupt.size() / 4; i < corrupt.size(); i += 97) corrupt[i] = static_cast<char>(rng());
  WriteFile(Path("corrupt.avi"), corrupt);
  for (const char* input : {"truncated.avi", "corrupt.avi"}) {
    Outcome o = Run(std::string("run -y --field-order tff ") + input + " out.mkv");
    // Statuses 0 to 2 cover success and refusal; a crash or a time-out gives a far higher number.
    EXPECT_LT(o.status, 3) << input << ": " << o.err;
    EXPECT_LE(Lines(o.err).size(), 1u) << input << ": " << o.err;
    for (const std::string& line : Lines(o.err)) EXPECT_EQ(line.rfind("deinterlace: ", 0), 0u) << line;
    // Output is examined only after success, because a refused run may leave no out.mkv, or the
    // one written for the previous input.
    if (o.status == 0) {
      EXPECT_GT(FrameTimes(*this, "out.mkv").size(), 0u) << input;
    }
  }
}

}  // namespace
