// ffmpeg's options as users type them: those with a counterpart here do what it does (before
// -i they describe a raw input, as in ffmpeg), the others are refused with one line saying
// what to use instead, and a bit rate an encoder cannot use is said, not dropped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "CliSupport.h"

namespace fs = std::filesystem;

namespace {

class FfmpegSpellingsCli : public CTempFolderTest {
 protected:
  FfmpegSpellingsCli() : CTempFolderTest("spellings") {}

  Outcome Run(const std::string& arguments, const std::string& environment = "") const {
    return ShellIn(m_dir,
                   environment + "TMV_REGISTRY_DIR=" + Quote((m_dir / "hives").string()) +
                       " DEINTERLACE=" + Quote(DEINTERLACE_EXE),
                   "\"$DEINTERLACE\" " + arguments);
  }
};

const char kInput[] = "test:size=64x48,rate=25,frames=3";
constexpr size_t kFrameBytes = 64 * 48 * 2;  // a 4:2:2 frame of the test source

struct AliasCase {
  const char* what;
  std::string arguments;  // of run
  std::string output;     // the file the run writes ("" for none)
  std::string check;      // a command whose standard output must hold `expect` ("" for none)
  std::string expect;
};

TEST_F(FfmpegSpellingsCli, AliasesDoWhatTheirCounterpartsDo) {
  // Raw 4:2:2 frames for the raw input, 64 x 48, three of them.
  ASSERT_EQ(Run(std::string("run --quiet ") + kInput + " --output-format rawvideo in.yuv").status, 0);
  ASSERT_EQ(fs::file_size(Path("in.yuv")), 3 * kFrameBytes);
  const std::string info = "\"$DEINTERLACE\" info ";
  const AliasCase cases[] = {
      {"-pix_fmt is --output-pix-fmt", std::string("-pix_fmt yuv420p ") + kInput + " a.mkv", "a.mkv", info + "a.mkv",
       "ffv1 yuv420p)"},
      {"-f rawvideo is --output-format rawvideo", std::string("-f rawvideo ") + kInput + " b.out", "b.out",
       "wc -c < b.out", std::to_string(3 * kFrameBytes)},
      {"-f yuv4mpegpipe is --output-format y4m", std::string("-f yuv4mpegpipe ") + kInput + " c.out", "c.out",
       "head -c 9 c.out", "YUV4MPEG2"},
      {"-f matroska for a .mkv says what the extension says", std::string("-f matroska ") + kInput + " d.mkv", "d.mkv",
       info + "d.mkv", "(matroska,webm, "},
      {"-f null discards the frames", std::string("-f null ") + kInput + " -", "", "", ""},
      {"-c:a copy is what is done anyway", std::string("-c:a copy -acodec copy ") + kInput + " e.mkv", "e.mkv", "", ""},
      {"-frames:v is --frames", std::string("-frames:v 2 ") + kInput + " f.mkv", "f.mkv", info + "f.mkv", "(2 frames)"},
      {"before -i: -f, -pix_fmt, -s and -r describe the raw input",
       "--field-order tff -f rawvideo -pix_fmt yuyv422 -s 64x48 -r 30000/1001 -i in.yuv -f yuv4mpegpipe g.y4m", "g.y4m",
       "head -n 1 g.y4m", "YUV4MPEG2 W64 H48 F30000:1001"},
  };
  for (const AliasCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = Run("run --quiet " + c.arguments);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    if (!c.output.empty()) EXPECT_TRUE(fs::exists(Path(c.output)));
    if (c.check.empty()) continue;
    const Outcome checked =
        ShellIn(m_dir,
                "TMV_REGISTRY_DIR=" + Quote((m_dir / "hives").string()) + " DEINTERLACE=" + Quote(DEINTERLACE_EXE),
                c.check);
    EXPECT_NE(checked.out.find(c.expect), std::string::npos) << checked.out << checked.err;
  }
}

// The thread count one frame is split across, as --threads or ffmpeg's -threads gives it and
// TMV_THREADS overrides it, said in the progress header; the frames are the same whatever it is.
TEST_F(FfmpegSpellingsCli, ThreadsSetTheSplitOfAFrameAndTmvThreadsOverridesThem) {
  const struct {
    std::string environment, arguments, header;
  } cases[] = {
      {"", "--threads 3", "threads: 3 a frame ("},
      {"", "-threads 1", "threads: 1 a frame ("},
      {"", "--threads 0", "threads: "},
      {"TMV_THREADS=2 ", "--threads 5", "threads: 2 a frame ("},
  };
  ASSERT_EQ(Run(std::string("run --quiet --threads 1 ") + kInput + " --output-format rawvideo one.yuv").status, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment + c.arguments);
    const Outcome o =
        Run("run --progress " + c.arguments + " " + kInput + " --output-format rawvideo many.yuv -y", c.environment);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find(c.header), std::string::npos) << o.err;
    EXPECT_EQ(ReadFile(Path("many.yuv").string()), ReadFile(Path("one.yuv").string()));
  }
  EXPECT_EQ(Run(std::string("run --threads -2 ") + kInput + " null").status, 2);
}

struct RefusalCase {
  std::string arguments;  // before INPUT OUTPUT
  std::string subject;    // the line's subject
  std::string advice;     // part of what it says to use instead
};

TEST_F(FfmpegSpellingsCli, OptionsWithoutACounterpartAreRefusedWithWhatToUseInstead) {
  const RefusalCase cases[] = {
      {"-vf yadif=1", "-vf yadif=1", "--set DoubleFrameRate=true makes a frame of each field"},
      {"-vf bwdif", "-vf bwdif", "--set MergeFields=true blends the fields"},
      {"-vf scale=32:24", "-vf scale=32:24", "put ffmpeg before or after it in a pipeline"},
      {"-filter_complex yadif", "-filter_complex yadif", "deinterlaces itself"},
      {"-map 0:v", "-map 0:v", "-an and -sn leave those out"},
      {"-r 50", "-r 50", "a raw input's rate is -r before -i, or --input-rate"},
      {"-s 32x24", "-s 32x24", "deinterlace does not scale"},
      {"-c:a aac", "-c:a aac", "copied unchanged (-c:a copy, the default) or left out (-an)"},
      {"-c:s mov_text", "-c:s mov_text", "left out (-sn)"},
      {"-c copy", "-c copy", "-c:v NAME picks its encoder"},
      {"-c:v copy", "-c:v copy", "it is encoded"},
      {"-f mp4", "-f mp4", "the file type follows OUTPUT's extension (matroska for out.mkv)"},
      {"-f matroska -i", "-f matroska (before -i)", "before -i, -f takes rawvideo or yuv4mpegpipe"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.arguments);
    // ("-f matroska -i" puts the option before an -i that names the input.)
    const Outcome o = Run("run " + c.arguments + " " + kInput + " out.mkv");
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_EQ(Lines(o.err).size(), 1u) << o.err;
    EXPECT_EQ(o.err.rfind("deinterlace: " + c.subject + ": ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(c.advice), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(Path("out.mkv")));
  }
}

TEST_F(FfmpegSpellingsCli, ABitRateNobodyUsesIsSaid) {
  struct Case {
    std::string arguments;
    std::string warning;  // "" for none
  } cases[] = {
      {"-b:v 5M",
       "deinterlace: warning: -b:v/--bitrate: the ffv1 encoder is lossless and takes no bit rate, so the "
       "rate does nothing (a lossy --codec, e.g. libx264, takes one)\n"},
      {"--bitrate 5M --codec ffv1",
       "deinterlace: warning: -b:v/--bitrate: the ffv1 encoder is lossless and takes no "
       "bit rate, so the rate does nothing (a lossy --codec, e.g. libx264, takes one)\n"},
      {"-b:v 5M -c:v mpeg4", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome o = Run("run --quiet -y " + c.arguments + " " + kInput + " out.mkv");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, c.warning);
  }
  const Outcome o = Run(std::string("run --quiet --bitrate 5M --crf 20 ") + kInput + " null");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err,
            "deinterlace: warning: -b:v/--bitrate, --crf: frames to the null output are not encoded, so "
            "encoder options do nothing\n");
}

}  // namespace
