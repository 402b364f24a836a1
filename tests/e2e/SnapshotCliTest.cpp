// End-to-end tests of a snapshot of a frame the run does not have: refused before the run
// where the input's length tells, else the finished output kept and the run failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "MediaCliSupport.h"

namespace fs = std::filesystem;

namespace {

struct PastTheEndCase {
  const char* name;
  const char* make;     // ffmpeg's arguments for in.*, or empty
  const char* command;  // "$DEINTERLACE" being the executable
  const char* output;
  int status;
  size_t frames;  // the output's frames when it is kept
  const char* says;
};

void PrintTo(const PastTheEndCase& c, std::ostream* os) { *os << c.name; }

class SnapshotPastTheEnd : public MediaCliTest, public ::testing::WithParamInterface<PastTheEndCase> {};

TEST_P(SnapshotPastTheEnd, IsRefusedAtOnceOrCostsTheRunButNotTheOutput) {
  const PastTheEndCase& c = GetParam();
  if (*c.make) Make(c.make);
  const Outcome o = Shell(c.command);
  EXPECT_EQ(o.status, c.status) << o.err;
  std::vector<std::string> said;
  for (const std::string& line : Lines(o.err))
    if (line.rfind("deinterlace: --snapshot ", 0) == 0) said.push_back(line);
  ASSERT_EQ(said.size(), c.status == 0 ? 0u : 1u) << o.err;
  if (!said.empty()) {
    EXPECT_TRUE(Contains(said[0], c.says)) << said[0];
  }
  // The summary line says a run took place: a refused one processed nothing.
  EXPECT_EQ(Contains(o.err, " frames in, "), c.status != 2) << o.err;
  const bool pictures = fs::exists(m_dir / "snaps") && !fs::is_empty(m_dir / "snaps");
  EXPECT_EQ(pictures, c.status == 0);
  if (c.status == 2) {
    EXPECT_FALSE(fs::exists(m_dir / c.output));
    return;
  }
  ASSERT_TRUE(fs::exists(m_dir / c.output));
  EXPECT_EQ(FrameHashes(c.output).size(), c.frames) << "the output is complete";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotPastTheEnd,
    ::testing::Values(
        PastTheEndCase{"within", "",
                       "\"$DEINTERLACE\" run --progress --snapshot 9:snaps test:size=64x48,frames=10 out.mkv",
                       "out.mkv", 0, 10, ""},
        PastTheEndCase{"test_source", "",
                       "\"$DEINTERLACE\" run --progress --snapshot 10:snaps test:size=64x48,frames=10 out.mkv",
                       "out.mkv", 2, 0, "has 10 frames (0 to 9)"},
        PastTheEndCase{
            "frame_limit", "",
            "\"$DEINTERLACE\" run --progress --frames 4 --snapshot 4:snaps test:size=64x48,frames=10 out.mkv",
            "out.mkv", 2, 0, "has 4 frames (0 to 3)"},
        PastTheEndCase{
            "after_start", "",
            "\"$DEINTERLACE\" run --progress --start 0.2 --snapshot 5:snaps test:size=64x48,rate=25,frames=10 "
            "out.mkv",
            "out.mkv", 2, 0, "has 5 frames (0 to 4 from --start on)"},
        PastTheEndCase{"index_of_an_mp4", "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 10 -c:v mpeg4 in.mp4",
                       "\"$DEINTERLACE\" run --progress --snapshot 10:snaps in.mp4 out.mkv", "out.mkv", 2, 0,
                       "has 10 frames"},
        PastTheEndCase{"duration_far_past", "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 10 -c:v ffv1 in.mkv",
                       "\"$DEINTERLACE\" run --progress --snapshot 500:snaps in.mkv out.mkv", "out.mkv", 2, 0,
                       "the run has no frame 500"},
        // A count from a duration may fall short of the real one: the run finds out.
        PastTheEndCase{"duration_just_past", "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 10 -c:v ffv1 in.mkv",
                       "\"$DEINTERLACE\" run --progress --snapshot 10:snaps in.mkv out.mkv", "out.mkv", 1, 10,
                       "not written: the run had only 10 frames (0 to 9); out.mkv is complete"},
        // Standard input tells no length before the run.
        PastTheEndCase{"pipe", "",
                       "\"$DEINTERLACE\" run --quiet --set Enabled=0 test:size=64x48,frames=6 - | "
                       "\"$DEINTERLACE\" run --progress --snapshot 6:snaps - out.mkv",
                       "out.mkv", 1, 6, "not written: the run had only 6 frames (0 to 5); out.mkv is complete"}),
    [](const auto& info) { return std::string(info.param.name); });

// At 30000/1001 frames a second a frame's nominal end reaches a little past the next
// frame's start in the files' time stamps: each output still belongs to its own frame, in
// the summary's counts and in the snapshot.
TEST_F(MediaCliTest, AtTheNtscRateEachOutputBelongsToOneInputFrame) {
  for (const char* input : {"in.mp4", "in.mkv"}) {
    SCOPED_TRACE(input);
    Make(std::string("-f lavfi -i testsrc2=size=64x48:rate=30000/1001 -frames:v 12 -c:v ") +
         (Contains(input, ".mp4") ? "mpeg4 -q:v 2 " : "ffv1 ") + input);
    fs::remove_all(m_dir / "snaps");
    const Outcome o =
        Run(std::string("run --progress -y --set AutoDeinterlace=false --snapshot 4:snaps ") + input + " null");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(Contains(o.err, "(12 deinterlaced, 0 passed by the schedule, 0 passed by the detector)")) << o.err;
    std::vector<std::string> pictures;
    for (const auto& entry : fs::directory_iterator(m_dir / "snaps")) pictures.push_back(entry.path().filename());
    std::sort(pictures.begin(), pictures.end());
    EXPECT_EQ(pictures, (std::vector<std::string>{"frame-4-in.png", "frame-4-out.png"}));
  }
}

}  // namespace
