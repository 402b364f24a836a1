// The element and the command-line host run one engine: from the same raw frames with the
// same settings their output frames are the same bytes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "GstTestSupport.h"

namespace {

using namespace gsttest;
using Properties = std::vector<std::pair<std::string, std::string>>;

// One scenario written twice, as element properties and as host arguments. The two lists must mean
// the same settings, since the test compares only the resulting bytes and cannot tell a mismatch
// in the table from a disagreement between the programs.
struct AgreementCase {
  const char* name;
  // The caps name, looked up with FormatNamed, which throws for a name outside the packed formats.
  const char* format;
  // A width of 90 makes BGR rows 270 bytes in a 272-byte stride, so a mix-up of row length and
  // stride shows; 96 leaves no padding in the formats used with it.
  int width;
  const char* fieldOrder;  // "tff" or "bff": the caps' and the host's --field-order
  ClipKind clip;
  Properties element;             // on top of the element's own defaults (the level-1 values)
  std::vector<std::string> host;  // on top of HostLevel1Arguments()
};

// At 30 frames per second the filter's frame numbers (thirtieths of a second of stream time)
// are the element's (frames of the stream), so patterns and segments in frame numbers agree
// too; segment times agree at every rate (SegmentTimesTest).
constexpr const char* kAgreementRate = "30";

// Works on its own copy and puts the pair in front of the case's other arguments. The test later
// looks for this exact "--method" entry to tell adaptive cases from the rest.
std::vector<std::string> Adaptive(std::vector<std::string> host) {
  host.insert(host.begin(), {"--method", "adaptive"});
  return host;
}

// Turns a compact list into argument pairs, keeping its order, since a segment has to be added
// before later calls refer to its index. A leading dash marks a setting: "-MergeFields=true"
// becomes --set MergeFields=true, while "AddSegment(0)" becomes --call AddSegment(0).
std::vector<std::string> Calls(std::initializer_list<const char*> calls) {
  std::vector<std::string> out;
  for (const char* c : calls) {
    out.push_back(c[0] == '-' ? "--set" : "--call");
    out.push_back(c[0] == '-' ? c + 1 : c);
  }
  return out;
}

// Names do more than label. They become test name suffixes, so they must be unique and use only
// letters, digits and underscores, and an adaptive case with "merge" in its name is expected to
// match the interpolating host run instead of differing from it.
const AgreementCase kCases[] = {
    {"interpolate_tff", "YUY2", 96, "tff", ClipKind::Combed, {}, {}},
    {"interpolate_bff", "YUY2", 96, "bff", ClipKind::Combed, {}, {}},
    {"interpolate_uyvy", "UYVY", 96, "tff", ClipKind::Combed, {}, {}},
    {"interpolate_bgr_padded_rows", "BGR", 90, "bff", ClipKind::Combed, {}, {}},
    {"interpolate_gray8", "GRAY8", 90, "tff", ClipKind::Combed, {}, {}},
    {"interpolate_iyu2", "IYU2", 96, "tff", ClipKind::Combed, {}, {}},
    {"merge", "YUY2", 96, "tff", ClipKind::Combed, {{"merge-fields", "true"}}, Calls({"-MergeFields=true"})},
    {"double_rate_tff",
     "YUY2",
     96,
     "tff",
     ClipKind::Combed,
     {{"double-frame-rate", "true"}},
     Calls({"-DoubleFrameRate=true"})},
    {"double_rate_bff_merge_ignored",
     "BGR",
     96,
     "bff",
     ClipKind::Combed,
     {{"double-frame-rate", "true"}, {"merge-fields", "true"}},
     Calls({"-DoubleFrameRate=true", "-MergeFields=true"})},
    {"roi_and_protected_area",
     "YUY2",
     96,
     "tff",
     ClipKind::Combed,
     {{"enable-roi", "true"},
      {"roi-left", "11"},
      {"roi-right", "70"},
      {"roi-top", "7"},
      {"roi-bottom", "50"},
      {"enable-protected-area", "true"},
      {"protected-area-left", "20"},
      {"protected-area-right", "41"},
      {"protected-area-top", "15"},
      {"protected-area-bottom", "31"}},
     Calls({"-EnableROI=true", "-ROIRight=70", "-ROILeft=11", "-ROIBottom=50", "-ROITop=7", "-EnableProtectedArea=true",
            "SetProtectedAreaParams(20,41,15,31)"})},
    {"segment_schedule",
     "YUY2",
     96,
     "tff",
     ClipKind::Combed,
     {{"segments", "0:00:00.000 off; 0:00:00.200 on; 0:00:00.280 off; 0:00:00.360 pattern 1/1/1 preamble=off"}},
     Calls({"AddSegment(0)", "SetSegmentOperationMode(0,0)", "AddSegment(1)", "SetSegmentStartTime(1,0,0,0,200)",
            "SetSegmentOperationMode(1,1)", "AddSegment(2)", "SetSegmentStartTime(2,0,0,0,280)",
            "SetSegmentOperationMode(2,0)", "AddSegment(3)", "SetSegmentStartTime(3,0,0,0,360)",
            "SetSegmentOperationMode(3,2)", "SetSegmentPattern(3,1,1,1,0)"})},
    {"segments_in_frames",
     "YUY2",
     96,
     "tff",
     ClipKind::Combed,
     {{"segments-time-format", "0"}, {"segments", "0 on; 4 off; 9 on"}},
     Calls({"-SegmentsTimeFormat=0", "AddSegment(0)", "SetSegmentOperationMode(0,1)", "AddSegment(1)",
            "SetSegmentStartFrame(1,4)", "AddSegment(2)", "SetSegmentStartFrame(2,9)",
            "SetSegmentOperationMode(2,1)"})},
    {"global_pattern",
     "YUY2",
     96,
     "tff",
     ClipKind::Combed,
     {{"enable-global-pattern", "true"}, {"global-pattern", "2/1/2 preamble=off"}},
     Calls({"-EnableGlobalPattern=true", "SetGlobalPattern(2,1,2,0)"})},
    {"auto_detect_combed",
     "YUY2",
     96,
     "tff",
     ClipKind::Combed,
     {{"auto-deinterlace", "true"}},
     Calls({"-AutoDeinterlace=true"})},
    {"auto_detect_progressive_clip",
     "YUY2",
     96,
     "tff",
     ClipKind::Progressive,
     {{"auto-deinterlace", "true"}},
     Calls({"-AutoDeinterlace=true"})},
    {"auto_detect_double_rate_sensitivity",
     "GRAY8",
     96,
     "bff",
     ClipKind::Combed,
     {{"auto-deinterlace", "true"}, {"auto-deinterlace-sensitivity", "2.5"}, {"double-frame-rate", "true"}},
     Calls({"-AutoDeinterlace=true", "-AutoDeinterlaceSensitivity=2.5", "-DoubleFrameRate=true"})},
    // The adaptive method: each frame out one frame late, with the frames on either side.
    {"adaptive_tff", "YUY2", 96, "tff", ClipKind::Combed, {{"method", "adaptive"}}, Adaptive({})},
    {"adaptive_bff_bgr_padded_rows", "BGR", 90, "bff", ClipKind::Combed, {{"method", "adaptive"}}, Adaptive({})},
    {"adaptive_gray8", "GRAY8", 90, "tff", ClipKind::Combed, {{"method", "adaptive"}}, Adaptive({})},
    {"adaptive_double_rate_bff",
     "YUY2",
     96,
     "bff",
     ClipKind::Combed,
     {{"method", "adaptive"}, {"double-frame-rate", "true"}},
     Adaptive(Calls({"-DoubleFrameRate=true"}))},
    {"adaptive_merge_wins",
     "YUY2",
     96,
     "tff",
     ClipKind::Combed,
     {{"method", "adaptive"}, {"merge-fields", "true"}},
     Adaptive(Calls({"-MergeFields=true"}))},
    {"adaptive_roi_and_protected_area",
     "YUY2",
     96,
     "tff",
     ClipKind::Combed,
     {{"method", "adaptive"},
      {"enable-roi", "true"},
      {"roi-left", "11"},
      {"roi-right", "70"},
      {"roi-top", "7"},
      {"roi-bottom", "50"},
      {"enable-protected-area", "true"},
      {"protected-area-left", "20"},
      {"protected-area-right", "41"},
      {"protected-area-top", "15"},
      {"protected-area-bottom", "31"}},
     Adaptive(Calls({"-EnableROI=true", "-ROIRight=70", "-ROILeft=11", "-ROIBottom=50", "-ROITop=7",
                     "-EnableProtectedArea=true", "SetProtectedAreaParams(20,41,15,31)"}))},
    {"adaptive_global_pattern",
     "YUY2",
     96,
     "tff",
     ClipKind::Combed,
     {{"method", "adaptive"}, {"enable-global-pattern", "true"}, {"global-pattern", "2/1/2 preamble=off"}},
     Adaptive(Calls({"-EnableGlobalPattern=true", "SetGlobalPattern(2,1,2,0)"}))},
    {"adaptive_auto_detect",
     "YUY2",
     96,
     "tff",
     ClipKind::Combed,
     {{"method", "adaptive"}, {"auto-deinterlace", "true"}},
     Adaptive(Calls({"-AutoDeinterlace=true"}))},
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const AgreementCase& c, std::ostream* os) { *os << c.name; }

// Holds no state: each case builds its own clip, host run and harness.
class HostAgreementTest : public ::testing::TestWithParam<AgreementCase> {};

// Runs the host first to get the expected frames, then the element on the same clip, and compares
// output by output. Two further checks keep the agreement from being empty: that the frames were
// processed at all, and that the adaptive method made a difference where it should.
TEST_P(HostAgreementTest, ElementOutputIsTheHostsOutput) {
  const AgreementCase& c = GetParam();
  const ClipFormat& format = FormatNamed(c.format);
  // Fourteen frames at 30 per second last about 467 ms, so the latest segment start in the table,
  // 360 ms, and the latest start frame, 9, both fall inside the clip. A shorter clip could leave
  // segments untested.
  constexpr int kHeight = 64, kFrames = 14;
  const std::vector<Frame> clip = MakeClip(format, c.width, kHeight, kFrames, c.clip);

  std::vector<std::string> hostArgs = HostLevel1Arguments();
  // Appended to a copy of the shared baseline, so the case's own settings come after the level-1
  // values they replace.
  hostArgs.insert(hostArgs.end(), c.host.begin(), c.host.end());
  std::string error;
  const std::vector<Frame> expected =
      RunHost(format, c.width, kHeight, c.fieldOrder, hostArgs, clip, &error, kAgreementRate);
  ASSERT_TRUE(error.empty()) << error;
  // RunHost leaves the error empty when the host exits with 0, even if no frame could be read
  // back, and two empty lists would agree.
  ASSERT_FALSE(expected.empty());

  GstHarness* h = NewHarness(c.element);
  ASSERT_NE(h, nullptr);
  // The order is in the caps, so RunFrames gets no flags. The same string unpacks the outputs
  // below, which assumes the element keeps the size and format.
  const std::string caps = InterlacedCaps(format, c.width, kHeight, c.fieldOrder, std::string(kAgreementRate) + "/1");
  std::vector<GstBuffer*> out = RunFrames(h, caps, clip);
  // The end of the stream lets out what is still held.
  ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_eos()));
  while (GstBuffer* b = gst_harness_try_pull(h)) out.push_back(b);
  // Must stop the test on a mismatch, because the loop indexes the expected frames by output
  // number.
  ASSERT_EQ(out.size(), expected.size());
  int changed = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const Frame got = PackedRows(caps, out[i]);
    // Also catches the empty frame PackedRows returns for an unreadable buffer, and keeps the byte
    // loop within both frames.
    ASSERT_EQ(got.size(), expected[i].size()) << "output " << i;
    size_t at = 0;
    while (at < got.size() && got[at] == expected[i][at]) ++at;
    EXPECT_EQ(at, got.size()) << "output " << i << " first differs at byte " << at;
    // Maps an output back to its input at single or double rate: with 14 inputs and 28 outputs,
    // outputs 4 and 5 both give 2. Adaptive output lines up as well, since the list is complete
    // once the stream has ended.
    if (got != clip[i * clip.size() / out.size()]) ++changed;
  }
  // Every case processes some frames (so agreeing is not merely two copies), except the
  // detector on a clip without combing, which must pass everything.
  if (c.clip == ClipKind::Progressive) {
    // Every output must equal its input byte for byte.
    EXPECT_EQ(changed, 0);
  } else {
    // One changed frame is enough, because patterns, segments and detection may pass others
    // through untouched.
    EXPECT_GT(changed, 0);
  }
  // The adaptive method is the one both ran: without it (merging aside) the host gives
  // other frames.
  std::vector<std::string> interpolating = HostLevel1Arguments();
  bool adaptive = false;
  for (size_t i = 0; i < c.host.size(); ++i) {
    // Drops the option together with its value; a leftover "adaptive" would reach the host as a
    // stray argument. All other settings stay, so the method is the only difference between the
    // two host runs.
    if (c.host[i] == "--method") {
      adaptive = true;
      ++i;
    } else {
      interpolating.push_back(c.host[i]);
    }
  }
  if (adaptive) {
    // A third set of frames, from the host alone. The element needs no second run, as its bytes
    // were already compared with the expected ones.
    const std::vector<Frame> interpolated =
        RunHost(format, c.width, kHeight, c.fieldOrder, interpolating, clip, &error, kAgreementRate);
    ASSERT_TRUE(error.empty()) << error;
    // Merging gives the same frames under either method, so those cases must be equal. The choice
    // rests on the case name, not on its settings, so a new adaptive case that merges needs
    // "merge" in its name and one that does not must avoid it.
    if (std::string(c.name).find("merge") != std::string::npos)
      EXPECT_EQ(interpolated, expected);
    else
      EXPECT_NE(interpolated, expected);
  }
  // The test owns the pulled buffers and releases them before the harness goes.
  UnrefAll(out);
  gst_harness_teardown(h);
}

// The case name replaces the default numeric suffix, so one case can be picked with a filter such
// as *adaptive_gray8.
INSTANTIATE_TEST_SUITE_P(Settings, HostAgreementTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
