// --method: the adaptive method in a whole run, what `settings` shows of it, and that no
// settings file or image the host writes depends on it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "CliSupport.h"

namespace fs = std::filesystem;

namespace {

class MethodCli : public CTempFolderTest {
 protected:
  MethodCli() : CTempFolderTest("method") {}

  Outcome Run(const std::string& arguments) const {
    return ShellIn(m_dir,
                   "TMV_REGISTRY_DIR=" + Quote((m_dir / "hives").string()) + " DEINTERLACE=" + Quote(DEINTERLACE_EXE),
                   "\"$DEINTERLACE\" " + arguments + " </dev/null", 120);
  }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

constexpr const char* kClip = "test:size=64x32,frames=12";
constexpr size_t kFrameBytes = 64 * 32 * 2;

TEST_F(MethodCli, SettingsShowTheMethodUnderItsOwnKeyAndWriteTheSameFilesWithEither) {
  const struct {
    const char* option;
    const char* name;
  } cases[] = {{"", "interpolate"}, {"--method interpolate", "interpolate"}, {"--method adaptive", "adaptive"}};
  std::string image, exported;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const Outcome json = Run(std::string("settings --set Even=true ") + c.option + " --json");
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(Count(json.out, std::string("\"method\": \"") + c.name + "\""), 1) << json.out;
    const Outcome words = Run(std::string("settings ") + c.option);
    ASSERT_EQ(words.status, 0) << words.err;
    EXPECT_EQ(Count(words.out, std::string("(--method; not kept with the settings): ") + c.name + "\n"), 1);

    const Outcome saved = Run(std::string("settings --set Even=true ") + c.option +
                              " --export settings.xml --write-image settings.bin --commit");
    ASSERT_EQ(saved.status, 0) << saved.err;
    const std::string nowImage = ReadFile(m_dir / "settings.bin"), nowExported = ReadFile(m_dir / "settings.xml");
    ASSERT_FALSE(nowImage.empty());
    ASSERT_FALSE(nowExported.empty());
    if (!image.empty()) {
      EXPECT_EQ(nowImage, image);
      EXPECT_EQ(nowExported, exported);
    }
    image = nowImage;
    exported = nowExported;
  }
  const Outcome bad = Run("settings --method motion");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--method motion: expected interpolate or adaptive"), std::string::npos) << bad.err;
}

// Every frame comes out, the last one included, made otherwise than by interpolation; with
// MergeFields on, merging wins, and the run says so once.
TEST_F(MethodCli, AnAdaptiveRunGivesEveryFrameAndMergingWinsOnce) {
  const Outcome interpolated = Run(std::string("run -q -f rawvideo ") + kClip + " interpolated.yuv");
  ASSERT_EQ(interpolated.status, 0) << interpolated.err;
  const Outcome adaptive = Run(std::string("run --progress --method adaptive -f rawvideo ") + kClip + " adaptive.yuv");
  ASSERT_EQ(adaptive.status, 0) << adaptive.err;
  EXPECT_EQ(Count(adaptive.err, " cores); method: adaptive\n"), 1) << adaptive.err;
  const std::string a = ReadFile(m_dir / "adaptive.yuv"), i = ReadFile(m_dir / "interpolated.yuv");
  EXPECT_EQ(a.size(), 12 * kFrameBytes);
  EXPECT_EQ(i.size(), a.size());
  EXPECT_NE(a, i);
  EXPECT_EQ(Count(adaptive.err, "merging wins"), 0);

  const Outcome merged = Run(std::string("run -q --set MergeFields=true -f rawvideo ") + kClip + " merged.yuv");
  ASSERT_EQ(merged.status, 0) << merged.err;
  const Outcome mergedAdaptive =
      Run(std::string("run -q --set MergeFields=true --method adaptive -f rawvideo ") + kClip + " merged-adaptive.yuv");
  ASSERT_EQ(mergedAdaptive.status, 0) << mergedAdaptive.err;
  EXPECT_EQ(Count(mergedAdaptive.err, "MergeFields is on, and merging wins: --method adaptive is not used\n"), 1)
      << mergedAdaptive.err;
  EXPECT_EQ(ReadFile(m_dir / "merged-adaptive.yuv"), ReadFile(m_dir / "merged.yuv"));
}

// A still picture comes out of the adaptive method as it went in, but with neither the schedule
// nor the detector on, nothing passed it: the summary counts every frame as deinterlaced.
TEST_F(MethodCli, TheSummaryCountsAStillPictureWovenBackAsDeinterlaced) {
  // Rows alternate between two greys, so that interpolation does change them.
  std::string frame;
  for (int row = 0; row < 32; ++row)
    for (int x = 0; x < 64; ++x) frame += (row % 2 ? "\x40\x80\x40\x80" : "\xc0\x80\xc0\x80");
  frame.resize(kFrameBytes);
  std::string clip;
  for (int i = 0; i < 6; ++i) clip += frame;
  WriteFile(m_dir / "still.yuv", clip);
  for (const char* method : {"interpolate", "adaptive"}) {
    SCOPED_TRACE(method);
    const Outcome o = Run(std::string("run --progress --method ") + method +
                          " -f rawvideo -pix_fmt yuyv422 -s 64x32 -r 25 -i still.yuv --field-order tff -y null");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(Count(o.err, "6 frames in, 6 out (6 deinterlaced, 0 passed by the schedule, 0 passed by the detector)"),
              1)
        << o.err;
  }
  // The premise: a frame between two others comes out as it went in.
  const Outcome adaptive =
      Run("run -q --method adaptive -f rawvideo -pix_fmt yuyv422 -s 64x32 -r 25 -i still.yuv "
          "--field-order tff -y -f rawvideo woven.yuv");
  ASSERT_EQ(adaptive.status, 0) << adaptive.err;
  const std::string woven = ReadFile(m_dir / "woven.yuv");
  ASSERT_EQ(woven.size(), clip.size());
  EXPECT_TRUE(woven.compare(2 * kFrameBytes, kFrameBytes, frame) == 0);
}

}  // namespace
