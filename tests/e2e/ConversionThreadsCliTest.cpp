// The pixel conversions on either side of the filter run on swscale's slice threads, as many
// as the run's --threads: the frames are the same as on one thread, for every path a
// conversion takes (whole pictures, fields through a planar picture, the planar scratch of
// IYU2, gray, more than 8 bits) and for widths whose rows end off any vector boundary.
#include <string>
#include <vector>

#include "MediaCliSupport.h"

namespace {

struct ThreadsCase {
  const char* name;
  const char* pixFmt;      // the input's
  const char* fieldOrder;  // as ffmpeg's -field_order writes it
  const char* outPixFmt;   // the output's, "" for the input's
  const char* size = "720x576";
};

void PrintTo(const ThreadsCase& c, std::ostream* os) { *os << c.name; }

class ConversionThreads : public MediaCliTest, public ::testing::WithParamInterface<ThreadsCase> {};

TEST_P(ConversionThreads, GiveTheFramesOfOneThread) {
  const ThreadsCase& c = GetParam();
  const Outcome made =
      Shell(std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=rate=25:size=") + c.size +
            " -frames:v 6 -pix_fmt " + c.pixFmt + " -field_order " + c.fieldOrder + " -c:v ffv1 in.mkv");
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string out = *c.outPixFmt ? std::string(" --output-pix-fmt ") + c.outPixFmt : std::string();
  std::vector<std::string> hashes[2];
  const char* threads[2] = {"1", "5"};
  for (int i = 0; i < 2; ++i) {
    const std::string name = std::string("out") + threads[i] + ".mkv";
    const Outcome run = Shell("TMV_REGISTRY_DIR=hives \"$DEINTERLACE\" run --quiet -y --threads " +
                              std::string(threads[i]) + out + " in.mkv " + name);
    ASSERT_EQ(run.status, 0) << run.err;
    const Outcome md5 = Shell("ffmpeg -nostdin -v error -i " + name + " -map 0:v -f framemd5 -");
    for (const std::string& line : Lines(md5.out))
      if (!line.empty() && line[0] != '#') hashes[i].push_back(line.substr(line.rfind(',') + 1));
  }
  ASSERT_EQ(hashes[0].size(), 6u);
  EXPECT_EQ(hashes[1], hashes[0]);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConversionThreads,
                         ::testing::Values(ThreadsCase{"yuv420p_progressive", "yuv420p", "progressive", ""},
                                           ThreadsCase{"yuv420p_fields", "yuv420p", "tt", ""},
                                           ThreadsCase{"nv12_fields", "nv12", "tt", ""},
                                           ThreadsCase{"rgb24_to_yuv420p", "rgb24", "progressive", "yuv420p"},
                                           ThreadsCase{"yuv444p_fields", "yuv444p", "tt", ""},
                                           ThreadsCase{"gray", "gray", "progressive", ""},
                                           ThreadsCase{"yuv420p10_progressive", "yuv420p10le", "progressive", ""},
                                           ThreadsCase{"odd_width_420", "yuv420p", "progressive", "", "321x240"},
                                           ThreadsCase{"odd_width_420_fields", "yuv420p", "tt", "", "321x240"},
                                           ThreadsCase{"narrow_422", "yuv422p", "progressive", "", "722x240"},
                                           ThreadsCase{"narrow_rgb", "bgr0", "progressive", "", "322x240"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
