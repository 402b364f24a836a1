// Segment start times mean times of the input at every rate: the README's schedule (frames
// before four seconds pass, the rest are deinterlaced) first deinterlaces the input's first
// frame at or after 4 s, at 25, 30000/1001, 30, 50 frames per second and more; the progress
// header says the rate; a FrameRate the user sets survives the connection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "CliSupport.h"

namespace fs = std::filesystem;

namespace {

class SegmentTimesCli : public CTempFolderTest {
 protected:
  SegmentTimesCli() : CTempFolderTest("segtimes") {}

  Outcome Shell(const std::string& command) const {
    return ShellIn(m_dir,
                   "TMV_REGISTRY_DIR=" + Quote((m_dir / "hives").string()) + " DEINTERLACE=" + Quote(DEINTERLACE_EXE),
                   command);
  }
};

// The README's example, word for word.
const char kSchedule[] =
    "--set AutoDeinterlace=false --call 'AddSegment(0)' --call 'SetSegmentOperationMode(0,0)' "
    "--call 'AddSegment(1)' --call 'SetSegmentStartTime(1,0,0,4,0)' --call 'SetSegmentOperationMode(1,1)'";

// The line of standard error that starts with prefix, or "".
std::string LineStarting(const std::string& text, const std::string& prefix) {
  for (const std::string& line : Lines(text))
    if (line.rfind(prefix, 0) == 0) return line;
  return "";
}

struct RateCase {
  const char* rate;
  const char* extra;  // more options for the run
  int frames;         // input frames the run reads
  int passed;         // of them before the segment's start (by the schedule)
  const char* header;
};

// The test source's frames all move, so every frame the schedule hands to the filter changes.
TEST_F(SegmentTimesCli, TheFirstDeinterlacedFrameIsTheOneAtFourSeconds) {
  const RateCase cases[] = {
      // 4 s is frame 100 at 25, 120 at 30, 200 at 50, 240 at 60 frames a second; at 30000/1001
      // and 24000/1001 the first frame at or after 4 s is the one at 4.004 s (120 and 96).
      {"25", "", 250, 100, "segment times at the input's 25 frames/s"},
      {"30000/1001", "", 250, 120, "segment times at the input's 30000/1001 frames/s"},
      {"30", "", 250, 120, "segment times at the input's 30 frames/s"},
      {"50", "", 250, 200, "segment times at the input's 50 frames/s"},
      {"60", "", 300, 240, "segment times at the input's 60 frames/s"},
      {"24000/1001", "", 250, 96, "segment times at the input's 24000/1001 frames/s"},
      // From 2 s on, 50 frames are left before 4 s.
      {"25", "--start 2", 200, 50, "segment times at the input's 25 frames/s"},
      // The user's FrameRate is kept (connecting the input would otherwise replace it) and
      // converts as the filter does: 4 s x 50 = frame 200 of its thirtieths, 6.63 s in.
      {"25", "--set FrameRate=50", 250, 166, "segment times at FrameRate 50, as set"},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(std::string(c.rate) + " " + c.extra);
    const int total = c.frames + (std::string(c.extra).find("--start") != std::string::npos ? 50 : 0);
    const std::string input = "test:size=64x48,rate=" + std::string(c.rate) + ",frames=" + std::to_string(total);
    const Outcome o =
        Shell("\"$DEINTERLACE\" run --progress " + std::string(kSchedule) + " " + c.extra + " '" + input + "' null");
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string settings = LineStarting(o.err, "settings: ");
    // (The thread count the line ends with is the host's, not the schedule's.)
    EXPECT_EQ(settings.substr(0, settings.find("; threads: ")), "settings: level-1 defaults; " + std::string(c.header))
        << o.err;
    const std::string summary = LineStarting(o.err, "null: ");
    char expected[200];
    std::snprintf(expected, sizeof expected, "(%d deinterlaced, %d passed by the schedule, 0 passed by the detector)",
                  c.frames - c.passed, c.passed);
    EXPECT_NE(summary.find(expected), std::string::npos) << summary;
  }
}

// The same on files ffmpeg wrote, frame by frame (4:2:2, which the conversions keep exactly):
// the output's frames before 4 s are the input's, byte for byte, and every frame from the
// first one at or after 4 s is changed.
TEST_F(SegmentTimesCli, OnFilesTheFramesBeforeFourSecondsPassAndTheRestAreDeinterlaced) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  struct FileCase {
    const char* rate;
    int frames;
    int first;  // the first frame at or after 4 s
  } cases[] = {{"25", 110, 100}, {"30000/1001", 130, 120}, {"50", 210, 200}};
  constexpr int kWidth = 64, kHeight = 48;
  const size_t frameBytes = static_cast<size_t>(kWidth) * kHeight * 2;
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.rate);
    const Outcome made = Shell(std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=") + c.rate +
                               " -frames:v " + std::to_string(c.frames) +
                               " -vf setfield=tff -pix_fmt yuv422p -c:v ffv1 in.mkv && ffmpeg -v error -y -i in.mkv "
                               "-f rawvideo -pix_fmt yuv422p in.yuv");
    ASSERT_EQ(made.status, 0) << made.err;
    const Outcome o =
        Shell("\"$DEINTERLACE\" run --quiet -y " + std::string(kSchedule) + " in.mkv --output-format rawvideo out.yuv");
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string in = ReadFile(Path("in.yuv")), out = ReadFile(Path("out.yuv"));
    ASSERT_EQ(in.size(), frameBytes * c.frames);
    ASSERT_EQ(out.size(), in.size());
    int firstChanged = -1, unchangedAfter = 0;
    for (int k = 0; k < c.frames; ++k) {
      const bool same = in.compare(frameBytes * k, frameBytes, out, frameBytes * k, frameBytes) == 0;
      if (!same && firstChanged < 0) firstChanged = k;
      if (same && firstChanged >= 0) ++unchangedAfter;
    }
    EXPECT_EQ(firstChanged, c.first);
    EXPECT_EQ(unchangedAfter, 0);
  }
}

}  // namespace
