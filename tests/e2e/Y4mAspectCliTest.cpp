// End-to-end tests of what YUV4MPEG2 carries besides the pictures: the sample aspect ratio
// (A) and the siting of 4:2:0 chroma (C420jpeg, C420mpeg2, C420paldv), read and written,
// and kept across other file types. ffmpeg makes the inputs and ffprobe reads the outputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MediaCliSupport.h"

namespace {

// One conversion. The same expected string is checked on the input and on the output, so a case
// states what must survive, not what should change.
struct AspectCase {
  const char* name;
  const char* picture;  // ffmpeg's options for the input's pictures
  const char* input;
  const char* output;
  const char* expected;  // ffprobe's sample_aspect_ratio,pix_fmt,chroma_location
};

// GoogleTest finds this by its name and prints the case's name in messages instead of the struct's
// bytes.
void PrintTo(const AspectCase& c, std::ostream* os) { *os << c.name; }

class Y4mAspect : public MediaCliTest, public ::testing::WithParamInterface<AspectCase> {};

TEST_P(Y4mAspect, SurvivesTheRoundTrip) {
  const AspectCase& c = GetParam();
  // Matroska gets the lossless ffv1; for .y4m the choice is left to ffmpeg, as that format holds
  // raw pictures.
  const std::string codec = std::string(c.input).find(".y4m") == std::string::npos ? " -c:v ffv1 " : " ";
  Make(std::string("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 ") + c.picture + codec + c.input);
  const std::string entries = "-show_entries stream=pix_fmt,sample_aspect_ratio,chroma_location";
  // Checked first, so that an input ffmpeg made differently stops the test here and is not taken
  // for a loss in the conversion. ffprobe prints fields in its own order, not the one asked for,
  // which is why the aspect ratio leads in the expected text.
  ASSERT_EQ(Probe(c.input, entries), std::vector<std::string>{c.expected}) << "the input as made";
  const Outcome o = Run(std::string("run --quiet -y --set Enabled=false ") + c.input + " " + c.output);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Probe(c.output, entries), std::vector<std::string>{c.expected});
  EXPECT_EQ(FrameHashes(c.output).size(), 3u);
}

// Both directions between .y4m and Matroska are covered besides .y4m to .y4m. The siting belongs
// to 4:2:0 only, so the 4:2:2 case expects "unspecified". The names end up in the test names and
// may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Y4mAspect,
    ::testing::Values(AspectCase{"mpeg2_siting", "-vf setsar=16/15 -pix_fmt yuv420p -chroma_sample_location left",
                                 "in.y4m", "out.y4m", "16:15,yuv420p,left"},
                      AspectCase{"dv_siting", "-vf setsar=64/45 -pix_fmt yuv420p -chroma_sample_location topleft",
                                 "in.y4m", "out.y4m", "64:45,yuv420p,topleft"},
                      AspectCase{"jpeg_siting", "-vf setsar=32/27 -pix_fmt yuv420p -chroma_sample_location center",
                                 "in.y4m", "out.y4m", "32:27,yuv420p,center"},
                      AspectCase{"no_siting_in_422", "-vf setsar=10/11 -pix_fmt yuv422p", "in.y4m", "out.y4m",
                                 "10:11,yuv422p,unspecified"},
                      AspectCase{"y4m_to_matroska", "-vf setsar=16/15 -pix_fmt yuv420p -chroma_sample_location left",
                                 "in.y4m", "out.mkv", "16:15,yuv420p,left"},
                      AspectCase{"matroska_to_y4m", "-vf setsar=64/45 -pix_fmt yuv420p -chroma_sample_location topleft",
                                 "in.mkv", "out.y4m", "64:45,yuv420p,topleft"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
