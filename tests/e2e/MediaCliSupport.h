#pragma once
// What the end-to-end tests on files made by ffmpeg share: a temporary folder for each test,
// ffmpeg to make the inputs, and ffprobe and ffmpeg's psnr filter to judge the outputs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CliSupport.h"

class MediaCliTest : public CTempFolderTest {
 public:
  MediaCliTest() : CTempFolderTest("media") {}
  void SetUp() override {
    if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    CTempFolderTest::SetUp();
  }

  static bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }

  // A shell command line in the test's folder, "$DEINTERLACE" being the executable.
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
  // Encoder arguments for an interlaced picture whose decoder marks each frame interlaced:
  // H.264 where this ffmpeg has it, else MPEG-2.
  std::string InterlacedEncoder(bool topFirst) const {
    if (HaveEncoder("libx264"))
      return std::string("-c:v libx264 -crf 8 -flags +ilme+ildct -x264-params ") + (topFirst ? "tff=1" : "bff=1");
    return std::string("-c:v mpeg2video -q:v 2 -flags +ilme+ildct -top ") + (topFirst ? "1" : "0");
  }

  // The decoded frames' checksums, one line each (time stamps left out).
  std::vector<std::string> FrameHashes(const std::string& file) const {
    const Outcome o = Shell("ffmpeg -nostdin -v error -i " + Quote(file) + " -map 0:v -f framemd5 -");
    std::vector<std::string> hashes;
    for (const std::string& line : Lines(o.out))
      if (line[0] != '#') hashes.push_back(line.substr(line.rfind(',') + 1));
    return hashes;
  }

  // The average PSNR of the two files' video (b through filterB), both timed from their start.
  double Psnr(const std::string& a, const std::string& b, const std::string& filterB = "null") const {
    const Outcome o =
        Shell("ffmpeg -nostdin -i " + Quote(a) + " -i " + Quote(b) + " -lavfi '[0:v]setpts=PTS-STARTPTS[x];[1:v]" +
              filterB + ",setpts=PTS-STARTPTS[y];[x][y]psnr' -f null - 2>&1 | grep -o 'average:[0-9.inf]*'");
    const std::string text = o.out.empty() ? "" : o.out.substr(8);
    if (text.rfind("inf", 0) == 0) return INFINITY;
    return text.empty() ? -1 : std::strtod(text.c_str(), nullptr);
  }

  // ffprobe's answer for the entries, one value a line ("csv=p=0").
  std::vector<std::string> Probe(const std::string& file, const std::string& options) const {
    return Lines(Shell("ffprobe -v error " + options + " -of csv=p=0 " + Quote(file)).out);
  }

  // The lines of a run's standard error that are warnings.
  static std::vector<std::string> Warnings(const std::string& err) {
    std::vector<std::string> warnings;
    for (const std::string& line : Lines(err))
      if (Contains(line, "deinterlace: warning: ")) warnings.push_back(line);
    return warnings;
  }
};
