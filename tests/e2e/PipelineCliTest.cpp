// End-to-end tests of the run's pipeline: frames pass the decoding thread, the source's
// reading thread, the graph and the sink's conversion and writing threads through bounded
// queues. Whatever the input's reader and the output's writer, a run with --start and
// --frames writes exactly the asked frames, each once, in order. The filter is disabled,
// so every output frame must equal its input frame byte for byte.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CliSupport.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> RawFrames(const std::string& bytes, size_t frameBytes) {
  std::vector<std::string> frames;
  for (size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) frames.push_back(bytes.substr(at, frameBytes));
  return frames;
}

enum class Input { Raw, Matroska };
enum class Output { Raw, Y4m, Matroska };

struct PipelineCase {
  const char* name;
  int width, height, frames;  // of the clip
  Input input;
  Output output;
  int start;  // the first frame asked for
  int count;  // --frames (0: to the end)
};

void PrintTo(const PipelineCase& c, std::ostream* os) { *os << c.name; }

class Pipeline : public ::testing::TestWithParam<PipelineCase> {
 public:
  void SetUp() override {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is needed";
    char pattern[] = "/tmp/deinterlace-pipeline-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override {
    if (!m_dir.empty()) fs::remove_all(m_dir);
  }

  // The status of a shell command run in the test folder, "$D" naming the executable;
  // its standard error goes to *err.
  int Shell(const std::string& command, std::string* err = nullptr) const {
    const std::string errPath = (m_dir / ".stderr").string();
    const std::string line = "cd " + Quote(m_dir.string()) + " && D=" + Quote(DEINTERLACE_EXE) +
                             " timeout -k 5 120 sh -c " + Quote(command) + " >/dev/null 2>" + Quote(errPath);
    const int raw = std::system(line.c_str());
    if (err) *err = ReadFile(errPath);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }

  fs::path m_dir;
};

TEST_P(Pipeline, WritesExactlyTheAskedFramesInOrder) {
  const PipelineCase& c = GetParam();
  const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
  const size_t frameBytes = static_cast<size_t>(c.width) * c.height * 2;
  std::string err;
  ASSERT_EQ(Shell("\"$D\" run --quiet --set Enabled=0 test:size=" + size + ",frames=" + std::to_string(c.frames) +
                      " ref.yuv",
                  &err),
            0)
      << err;
  const std::vector<std::string> ref = RawFrames(ReadFile(m_dir / "ref.yuv"), frameBytes);
  ASSERT_EQ(ref.size(), static_cast<size_t>(c.frames));
  // Frames that repeat would hide a frame written twice or out of order.
  for (size_t i = 1; i < ref.size(); ++i) ASSERT_NE(ref[i], ref[i - 1]) << "the test pictures repeat at " << i;

  std::string input = "--input-size " + size + " --input-rate 30000/1001 ref.yuv";
  if (c.input == Input::Matroska) {
    ASSERT_EQ(Shell("\"$D\" run --quiet --set Enabled=0 " + input + " ref.mkv", &err), 0) << err;
    input = "ref.mkv";
  }
  const char* ext = c.output == Output::Raw ? "yuv" : c.output == Output::Y4m ? "y4m" : "mkv";
  // The middle of the asked frame, at 30000/1001 frames a second.
  char start[32];
  std::snprintf(start, sizeof start, "%.6f", (c.start + 0.5) * 1001.0 / 30000.0);
  std::string run = "\"$D\" run --quiet --set Enabled=0 --start " + std::string(start);
  if (c.count > 0) run += " --frames " + std::to_string(c.count);
  // Raw output is in the input's pixel format unless asked: the filter's own here.
  if (c.output == Output::Raw) run += " --output-pix-fmt yuy2";
  ASSERT_EQ(Shell(run + " " + input + " out." + ext, &err), 0) << err;

  std::string outBytes;
  if (c.output == Output::Raw) {
    outBytes = ReadFile(m_dir / "out.yuv");
  } else {
    ASSERT_EQ(
        Shell(std::string("ffmpeg -nostdin -v error -i out.") + ext + " -f rawvideo -pix_fmt yuyv422 out.raw", &err), 0)
        << err;
    outBytes = ReadFile(m_dir / "out.raw");
  }
  const std::vector<std::string> out = RawFrames(outBytes, frameBytes);
  const size_t expected = c.count > 0 ? static_cast<size_t>(c.count) : ref.size() - static_cast<size_t>(c.start);
  ASSERT_EQ(out.size(), expected);
  EXPECT_EQ(outBytes.size(), expected * frameBytes);
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == ref[c.start + i]) continue;
    // Name the frame that was written in its place, when it is one of the input's.
    size_t found = ref.size();
    for (size_t k = 0; k < ref.size() && found == ref.size(); ++k)
      if (out[i] == ref[k]) found = k;
    ADD_FAILURE() << "output frame " << i << " is not input frame " << c.start + i
                  << (found < ref.size() ? ", it is input frame " + std::to_string(found) : ", nor any other");
    break;
  }
}

// Small frames are read on the streaming thread, frames of 2 MiB and more on a reading
// thread of their own; raw output holds the filter's samples until they are written,
// Y4M and Matroska convert them first.
INSTANTIATE_TEST_SUITE_P(
    Cases, Pipeline,
    ::testing::Values(PipelineCase{"raw_to_raw", 64, 48, 60, Input::Raw, Output::Raw, 7, 20},
                      PipelineCase{"raw_to_y4m", 64, 48, 60, Input::Raw, Output::Y4m, 0, 0},
                      PipelineCase{"raw_to_matroska", 64, 48, 60, Input::Raw, Output::Matroska, 13, 0},
                      PipelineCase{"matroska_to_raw", 64, 48, 60, Input::Matroska, Output::Raw, 25, 17},
                      PipelineCase{"matroska_to_matroska", 64, 48, 60, Input::Matroska, Output::Matroska, 3, 40},
                      PipelineCase{"large_raw_to_raw", 1024, 1024, 24, Input::Raw, Output::Raw, 5, 11},
                      PipelineCase{"large_matroska_to_y4m", 1024, 1024, 24, Input::Matroska, Output::Y4m, 9, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
