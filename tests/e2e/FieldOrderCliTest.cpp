// End-to-end tests of the field order a run assumes: declared top or bottom field first,
// declared nothing, or marked progressive; with --field-order and --only-interlaced. Each
// input is made by ffmpeg from a progressive source in the test, and each picture is judged
// against that source with ffmpeg's psnr filter, beside the run with the order given by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "MediaCliSupport.h"

namespace {

enum class Input { TopFirst, BottomFirst, Undeclared, Progressive };

struct OrderCase {
  const char* name;
  Input input;
  const char* options;                // the run's own
  const char* mode;                   // shared with the runs by hand (double rate)
  std::vector<const char*> warnings;  // a part of each warning line, in order
  const char* counts;                 // the summary's tally
  bool passes;                        // every frame passes untouched
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class FieldOrder : public MediaCliTest, public ::testing::WithParamInterface<OrderCase> {
 public:
  // 12 interlaced 4:2:2 frames (4:2:2, so that the conversion to the filter's layout and back
  // is exact) from the 24 progressive frames of src.mkv, declaring what the case says.
  std::string MakeInput(Input input) const {
    switch (input) {
      case Input::TopFirst:
        Make("-i src.mkv -vf tinterlace=interleave_top,setfield=tff " + InterlacedEncoder(true) + " in.mkv");
        return "in.mkv";
      case Input::BottomFirst:
        Make("-i src.mkv -vf tinterlace=interleave_bottom,setfield=bff " + InterlacedEncoder(false) + " in.mkv");
        return "in.mkv";
      case Input::Undeclared:
        // AVI keeps no field order, and FFV1 marks no frame interlaced.
        Make("-i src.mkv -vf tinterlace=interleave_top -c:v ffv1 in.avi");
        return "in.avi";
      case Input::Progressive:
        Make("-i src.mkv -vf tinterlace=interleave_top,setfield=prog -c:v ffv1 in.mkv");
        return "in.mkv";
    }
    return {};
  }
};

TEST_P(FieldOrder, WarnsCountsAndDeinterlacesAsTheOrderGivenByHand) {
  const OrderCase& c = GetParam();
  Make("-f lavfi -i testsrc2=size=320x240:rate=50 -frames:v 24 -pix_fmt yuv422p -c:v ffv1 src.mkv");
  const std::string in = MakeInput(c.input);
  // The detector off, so that every frame is rebuilt; single rate interpolates the field
  // it drops, so that only the order tells the pictures apart.
  const std::string base =
      std::string("run --progress -y --set AutoDeinterlace=false --set MergeFields=false ") + c.mode + " ";
  const Outcome o = Run(base + c.options + " " + in + " out.mkv");
  ASSERT_EQ(o.status, 0) << o.err;

  const std::vector<std::string> warnings = Warnings(o.err);
  ASSERT_EQ(warnings.size(), c.warnings.size()) << o.err;
  for (size_t i = 0; i < warnings.size(); ++i) EXPECT_TRUE(Contains(warnings[i], c.warnings[i])) << warnings[i];
  EXPECT_TRUE(Contains(o.err, c.counts)) << o.err;

  const std::vector<std::string> inFrames = FrameHashes(in), outFrames = FrameHashes("out.mkv");
  ASSERT_EQ(inFrames.size(), 12u);
  ASSERT_FALSE(outFrames.empty());
  if (c.passes) {
    // Each output frame is the input frame it comes from (both of them at double rate).
    for (size_t i = 0; i < outFrames.size(); ++i)
      EXPECT_EQ(outFrames[i], inFrames[i * inFrames.size() / outFrames.size()]) << "output frame " << i;
    return;
  }
  const bool top = c.input != Input::BottomFirst;
  ASSERT_EQ(Run(base + "--field-order " + (top ? "tff " : "bff ") + in + " right.mkv").status, 0);
  ASSERT_EQ(Run(base + "--field-order " + (top ? "bff " : "tff ") + in + " wrong.mkv").status, 0);
  // Single rate shows each frame's first field's moment: the source's even frames.
  const std::string source = Contains(c.mode, "DoubleFrameRate") ? "null" : "select=not(mod(n\\,2))";
  const double psnr = Psnr("out.mkv", "src.mkv", source);
  const double right = Psnr("right.mkv", "src.mkv", source);
  const double wrong = Psnr("wrong.mkv", "src.mkv", source);
  std::printf("[ PSNR     ] %s: %.2f dB, the order by hand %.2f dB, the other order %.2f dB\n", c.name, psnr, right,
              wrong);
  EXPECT_NEAR(psnr, right, 0.5);
  EXPECT_GT(right, wrong + 1.0) << "the measure must tell the two orders apart";
}

const char kAll[] = "(12 deinterlaced, 0 passed by the schedule, 0 passed by the detector)";
const char kAllMarked[] =
    "(12 deinterlaced, 0 passed by the schedule, 0 passed by the detector, 0 passed as not marked interlaced)";
const char kNoneMarked[] =
    "(0 deinterlaced, 0 passed by the schedule, 0 passed by the detector, 12 passed as not marked interlaced)";
const char kDouble[] = "--set DoubleFrameRate=true";

INSTANTIATE_TEST_SUITE_P(
    Cases, FieldOrder,
    ::testing::Values(
        OrderCase{"tff", Input::TopFirst, "", "", {}, kAll, false},
        OrderCase{"tff_given_tff", Input::TopFirst, "--field-order tff", "", {}, kAll, false},
        OrderCase{"tff_only_interlaced", Input::TopFirst, "--only-interlaced", "", {}, kAllMarked, false},
        OrderCase{"bff", Input::BottomFirst, "", "", {}, kAll, false},
        OrderCase{"bff_double", Input::BottomFirst, "", kDouble, {}, kAll, false},
        OrderCase{"bff_only_interlaced", Input::BottomFirst, "--only-interlaced", "", {}, kAllMarked, false},
        OrderCase{"undeclared", Input::Undeclared, "", "", {"declares no field order"}, kAll, false},
        OrderCase{"undeclared_double", Input::Undeclared, "", kDouble, {"--field-order"}, kAll, false},
        OrderCase{"undeclared_given_tff", Input::Undeclared, "--field-order tff", "", {}, kAll, false},
        OrderCase{"undeclared_only_interlaced",
                  Input::Undeclared,
                  "--only-interlaced",
                  "",
                  {"none of its 12 frames is marked interlaced"},
                  kNoneMarked,
                  true},
        OrderCase{"progressive", Input::Progressive, "", "", {"is marked progressive"}, kAll, false},
        OrderCase{"progressive_double", Input::Progressive, "", kDouble, {"--only-interlaced"}, kAll, false},
        OrderCase{"progressive_given_tff", Input::Progressive, "--field-order tff", "", {}, kAll, false},
        OrderCase{"progressive_only_interlaced", Input::Progressive, "--only-interlaced", "", {}, kNoneMarked, true},
        OrderCase{"progressive_only_interlaced_double",
                  Input::Progressive,
                  "--only-interlaced",
                  kDouble,
                  {},
                  kNoneMarked,
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// A Y4M stream of mixed frames says per frame which are interlaced: --only-interlaced passes
// exactly the others, and the marked ones come out as in a run without it.
TEST_F(MediaCliTest, OnlyInterlacedPassesExactlyTheFramesNotMarkedInterlaced) {
  ASSERT_EQ(Run("run --quiet -y --set Enabled=0 test:size=64x48,frames=8 plain.y4m").status, 0);
  const std::string plain = ReadFile(m_dir / "plain.y4m");
  const size_t headerEnd = plain.find('\n');
  ASSERT_NE(headerEnd, std::string::npos);
  std::string header = plain.substr(0, headerEnd);
  ASSERT_TRUE(Contains(header, " Ip ")) << header;
  header.replace(header.find(" Ip "), 4, " Im ");
  // Frames 0, 1, 4 and 5 interlaced, top field first; the others progressive.
  const std::string frame = "FRAME\n";
  const size_t pictureBytes = 64 * 48 * 2;  // 4:2:2
  std::string mixed = header + "\n";
  std::vector<std::string> pictures;
  for (size_t at = headerEnd + 1; at < plain.size(); at += frame.size() + pictureBytes) {
    ASSERT_EQ(plain.compare(at, frame.size(), frame), 0);
    pictures.push_back(plain.substr(at + frame.size(), pictureBytes));
    mixed += (pictures.size() - 1) % 4 < 2 ? "FRAME Itii\n" : "FRAME I1pp\n";
    mixed += pictures.back();
  }
  ASSERT_EQ(pictures.size(), 8u);
  WriteFile(m_dir / "mixed.y4m", mixed);

  const std::string base = "-y --set AutoDeinterlace=false --set MergeFields=false --field-order tff ";
  ASSERT_EQ(Run("run --quiet " + base + "mixed.y4m all.yuv").status, 0);
  const Outcome o = Run("run --progress " + base + "--only-interlaced mixed.y4m some.yuv");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(Contains(
      o.err, "(4 deinterlaced, 0 passed by the schedule, 0 passed by the detector, 4 passed as not marked interlaced)"))
      << o.err;
  EXPECT_TRUE(Warnings(o.err).empty()) << o.err;
  const std::string all = ReadFile(m_dir / "all.yuv"), some = ReadFile(m_dir / "some.yuv");
  ASSERT_EQ(all.size(), 8 * pictureBytes);
  ASSERT_EQ(some.size(), all.size());
  for (size_t i = 0; i < pictures.size(); ++i) {
    const std::string deinterlaced = all.substr(i * pictureBytes, pictureBytes);
    const std::string got = some.substr(i * pictureBytes, pictureBytes);
    ASSERT_NE(deinterlaced, pictures[i]) << "frame " << i << " must give the filter something to do";
    EXPECT_EQ(got, i % 4 < 2 ? deinterlaced : pictures[i]) << "frame " << i;
  }
}

// Settings read from a file hold an order of their own, which wins over the one assumed for an
// input that declares none: the run then makes no claim about the order it took.
TEST_F(MediaCliTest, AnOrderFromSettingsReadIsNotCalledAssumed) {
  ASSERT_EQ(Run("run --quiet -y --set Enabled=0 -f rawvideo test:size=64x48,frames=4 in.yuv").status, 0);
  ASSERT_EQ(
      Run("settings --set Even=false --set StartWithEvenFrame=false --export bff.xml --write-image bff.bin").status, 0);
  const std::string base =
      "run --progress -y --set AutoDeinterlace=false -f rawvideo -pix_fmt yuyv422 -s 64x48 -r 25 "
      "-i in.yuv -f rawvideo ";
  ASSERT_EQ(Run(base + "--field-order bff bff.yuv").status, 0);
  const Outcome assumed = Run(base + "assumed.yuv");
  ASSERT_EQ(assumed.status, 0) << assumed.err;
  EXPECT_TRUE(Contains(assumed.err, "declares no field order: taken as top field first")) << assumed.err;
  for (const char* words : {"--import bff.xml", "--read-image bff.bin", "--call 'ImportSettings(\"bff.xml\")'"}) {
    SCOPED_TRACE(words);
    const Outcome o = Run(base + words + " out.yuv");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(Warnings(o.err).empty()) << o.err;
    EXPECT_TRUE(ReadFile(m_dir / "out.yuv") == ReadFile(m_dir / "bff.yuv"));
  }
}

}  // namespace
