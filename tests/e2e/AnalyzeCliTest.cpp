// End-to-end tests of deinterlace analyze and run --auto-settings on clips ffmpeg makes in
// the test: a progressive (or telecined) stretch, a top-field-first one and a
// bottom-field-first one, 4 s each, from a panning test picture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "MediaCliSupport.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// One generated clip and what is known about it beforehand. MakeClip builds the file from these
// values and the tests derive their expected edges and counts from perStretch, so both have to
// change together.
struct ClipCase {
  const char* name;
  bool telecine;          // the first stretch is 3:2 pulldown of 24p, at 30000/1001
  const char* file;       // nut keeps exact frame times at 30000/1001
  const char* firstKind;  // the first stretch's kind
  int64_t perStretch;     // frames in each of the three stretches
};

// Found by googletest through argument-dependent lookup. Without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

// At 25 frames/s a stretch of 4 s is 100 frames. At 30000/1001 it is 120, which is also what
// pulldown makes of 96 film frames: each 4 become 5, and 96 / 4 * 5 = 120.
const ClipCase kClips[] = {
    {"progressive_tff_bff", false, "mixed.mkv", "progressive", 100},
    {"telecine_tff_bff", true, "mixed.nut", "telecine", 120},
};

// Counts per frame verdict. The -1 defaults mean that no summary was read, which a real count of 0
// could not express. Brace initialisation elsewhere depends on the order of these members.
struct Counts {
  int64_t tff = -1, bff = -1, progressive = -1, undetermined = -1;
};

// Helpers shared by the plain tests and the parameterised fixtures below. It takes no parameter
// itself, so TEST_F can use it directly and the other fixtures add WithParamInterface.
class AnalyzeTest : public MediaCliTest {
 public:
  // The three stretches of a clip, 320 x 240 4:2:2 in FFV1. The interlaced ones weave two
  // 50 (60) frames/s pictures into one frame, the top or the bottom field first.
  void MakeClip(const ClipCase& c) const {
    // The shift per picture, as a fraction of the width. A woven frame holds two pictures, so it
    // spans 2 * 0.015 = 0.03, the same step per frame that the first stretch uses.
    const std::string pan = "scroll=horizontal=0.015";
    // Twice the clip's frame rate, because tinterlace weaves two pictures into one frame and
    // halves the rate: 50 becomes 25, and 60000/1001 becomes 30000/1001.
    const std::string fieldRate = c.telecine ? "60000/1001" : "50";
    // The first stretch has to end up with perStretch frames at the same rate as the others. The
    // telecine branch trims to 96 film frames, since the 2:3 pattern spreads 4 frames over 10
    // fields, that is 5 frames. The other branch trims to 100 and leaves the rate alone.
    const std::string first =
        c.telecine ? "[0:v]trim=end_frame=96,setpts=PTS-STARTPTS,scroll=horizontal=0.03,telecine=first_field=top:"
                     "pattern=23,format=yuv422p[a]"
                   : "[0:v]trim=end_frame=100,setpts=PTS-STARTPTS,scroll=horizontal=0.03,format=yuv422p[a]";
    // Pictures to take before weaving, two for each finished frame: 200 for a stretch of 100
    // frames, 240 for one of 120.
    const std::string fields = std::to_string(2 * c.perStretch);
    // Three separate sources feed the graph, and each stretch restarts its timestamps at zero so
    // that concat can lay them end to end. All three are brought to yuv422p because concat needs
    // the same picture format in each segment. setfield marks the woven stretches with the order
    // they were really woven in.
    Make("-f lavfi -i testsrc2=size=320x240:rate=" + std::string(c.telecine ? "24000/1001" : "25") +
         " -f lavfi -i testsrc2=size=320x240:rate=" + fieldRate + " -f lavfi -i testsrc2=size=320x240:rate=" +
         fieldRate + " -filter_complex '" + first + ";[1:v]trim=end_frame=" + fields + ",setpts=PTS-STARTPTS," + pan +
         ",tinterlace=interleave_top,setfield=tff,format=yuv422p[b];[2:v]trim=end_frame=" + fields +
         ",setpts=PTS-STARTPTS," + pan +
         ",tinterlace=interleave_bottom,setfield=bff,format=yuv422p[c];[a][b][c]concat=n=3:v=1[v]' -map '[v]' "
         "-c:v ffv1 " +
         c.file);
  }

  // A failed run or unreadable JSON does not stop the test here, because a fatal assertion cannot
  // be used in a function that returns a value. Parsing is told not to throw and gives a discarded
  // value instead, so callers have to check is_discarded() before they index the result.
  json Analyze(const std::string& arguments) const {
    const Outcome o = Run("analyze --json " + arguments);
    EXPECT_EQ(o.status, 0) << o.err;
    return json::parse(o.out, nullptr, false);
  }

  // ffmpeg's idet filter's single-frame counts.
  Counts Idet(const std::string& file) const {
    // The filter reports through ffmpeg's log on standard error, hence the redirection into the
    // pipe. The grep leaves out idet's multiple-frame summary, whose verdicts lean on neighbouring
    // frames and would not compare with votes made per frame.
    const Outcome o = Shell("ffmpeg -nostdin -hide_banner -i " + Quote(file) +
                            " -vf idet -f null - 2>&1 | grep 'Single frame detection'");
    Counts c;
    // Parsing starts at the first label, which skips the log prefix in front of it. If the label
    // is missing, the -1 defaults go back to the caller.
    const size_t at = o.out.find("TFF:");
    if (at == std::string::npos) return c;
    long long t = 0, b = 0, p = 0, u = 0;
    // A blank in the format matches a run of blanks of whatever length, so the padding of the
    // columns does not matter. The counts are taken over only if all four were read; a partial
    // match leaves the -1 values in place.
    if (std::sscanf(o.out.c_str() + at, "TFF: %lld BFF: %lld Progressive: %lld Undetermined: %lld", &t, &b, &p, &u) ==
        4)
      c = Counts{t, b, p, u};
    return c;
  }

  // The deinterlaced count of a run's summary line ("out.mkv: 300 frames in, 300 out (199
  // deinterlaced, ...").
  static int64_t Deinterlaced(const std::string& err) {
    // Both phrases must be on the same line, so other messages on standard error are passed over.
    // The offset 6 is the length of " out (", and atoll stops at the blank after the digits: "300
    // out (199 deinterlaced" gives 199.
    for (const std::string& line : Lines(err)) {
      const size_t at = line.find(" out (");
      if (line.find(" frames in, ") == std::string::npos || at == std::string::npos) continue;
      return std::atoll(line.c_str() + at + 6);
    }
    // No summary line was found. Being negative, the value cannot pass for a real count, not even
    // for an expected 0.
    return -1;
  }

  // The frames the stretches call interlaced: all of a tff or bff stretch, the combed pair
  // of each cycle of a telecine one.
  static int64_t InterlacedFrames(const json& analysis) {
    // Goes through all stretches, including those Listed leaves out, because the result is
    // compared with what a whole run deinterlaces. Both first and last belong to the stretch,
    // hence the + 1 below.
    int64_t n = 0;
    for (const json& s : analysis["stretches"]) {
      const int64_t first = s["first"], last = s["last"];
      if (s["kind"] == "tff" || s["kind"] == "bff") n += last - first + 1;
      if (s["kind"] != "telecine") continue;
      // The phase is the position in the five-frame cycle, counted from the stretch's first frame,
      // where the combed pair starts. With first 0 and phase 3, frame 2 gives (2 - 3 + 10) % 5 = 4
      // and is clean, while frames 3 and 4 give 0 and 1 and count. With phase 4 the pair wraps
      // round, so frame 0 counts too. Adding 10 keeps the dividend from going negative, where %
      // would give a negative remainder that passes the <= 1 test.
      const int64_t phase = s["cadencePhase"];
      for (int64_t k = first; k <= last; ++k) n += (k - first - phase + 10) % 5 <= 1;
    }
    return n;
  }

  // Keeps the analysis order, so a test can match the result by index with the stretches it built.
  // Entries not marked as listed are dropped here but still count in InterlacedFrames.
  static std::vector<json> Listed(const json& analysis) {
    std::vector<json> v;
    for (const json& s : analysis["stretches"])
      if (s["listed"]) v.push_back(s);
    return v;
  }

  bool Exists(const std::string& name) const { return fs::exists(m_dir / name); }
};

// Runs the tests below once for each entry of kClips. WithParamInterface adds just the parameter,
// since AnalyzeTest already brings the test base class.
class AnalyzeClip : public AnalyzeTest, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(AnalyzeClip, FindsEachStretchWithItsKindAndEdges) {
  const ClipCase& c = GetParam();
  MakeClip(c);
  const json a = Analyze(c.file);
  ASSERT_FALSE(a.is_discarded());
  const std::vector<json> stretches = Listed(a);
  ASSERT_EQ(stretches.size(), 3u) << a["stretches"].dump();
  // Same order as the concat inputs of MakeClip.
  const char* kinds[] = {c.firstKind, "tff", "bff"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(stretches[i]["kind"], kinds[i]) << i;
    // Stretch i should cover i * perStretch to (i + 1) * perStretch - 1, with up to 3 frames of
    // error at either edge. For the second stretch of the 25 frames/s clip that is 100 to 199, so
    // a first frame from 97 to 103 passes.
    const int64_t first = stretches[i]["first"], last = stretches[i]["last"];
    EXPECT_LE(std::abs(first - static_cast<int64_t>(i) * c.perStretch), 3) << i;
    EXPECT_LE(std::abs(last - (static_cast<int64_t>(i) + 1) * c.perStretch + 1), 3) << i;
  }
  // The votes: in a 3:2 cadence two frames of five are combed (top field first here).
  const int64_t total = 3 * c.perStretch;
  // Exact, unlike the votes: no frame may be dropped or read twice. It is fatal because the
  // expected votes below are worked out from this total.
  ASSERT_EQ(a["input"]["frames"], total);
  // In the telecine clip 120 * 3 / 5 = 72 frames are clean, and the 48 combed ones join the 120 of
  // the tff stretch, making 168. In the other clip each kind has 100. The slack of 2 % allows
  // about 7 of 360 frames, or 6 of 300.
  const int64_t progressive = c.telecine ? c.perStretch * 3 / 5 : c.perStretch;
  const int64_t tff = c.telecine ? c.perStretch + c.perStretch * 2 / 5 : c.perStretch;
  const double slack = 0.02 * static_cast<double>(total);
  EXPECT_NEAR(a["counts"]["progressive"].get<double>(), progressive, slack);
  EXPECT_NEAR(a["counts"]["tff"].get<double>(), tff, slack);
  EXPECT_NEAR(a["counts"]["bff"].get<double>(), c.perStretch, slack);
  if (c.telecine) {
    EXPECT_EQ(stretches[0]["cadenceOrder"], "tff");
    // One repeated top and one repeated bottom field in each cycle of five frames.
    EXPECT_NEAR(a["counts"]["repeatedTop"].get<double>(), c.perStretch / 5, 2);
    EXPECT_NEAR(a["counts"]["repeatedBottom"].get<double>(), c.perStretch / 5, 2);
  }
  ASSERT_TRUE(a["sensitivity"]["value"].is_number()) << a["sensitivity"].dump();
  // The two bounds work as a pair: a sensitivity that fires on everything fails the second, and
  // one that fires on nothing fails the first.
  EXPECT_GE(a["sensitivity"]["firesInterlaced"].get<double>(), 0.95);
  EXPECT_LT(a["sensitivity"]["firesProgressive"].get<double>(), 0.01);
}

// idet judges each frame by itself, as the votes do, but it has no cadence: the clean
// frames of 3:2 pulldown that share a field with a combed neighbour look top-field-first to
// it. Both tables go to the log.
TEST_P(AnalyzeClip, CountsAgreeWithIdet) {
  const ClipCase& c = GetParam();
  MakeClip(c);
  const json a = Analyze(c.file);
  ASSERT_FALSE(a.is_discarded());
  const Counts idet = Idet(c.file);
  // Catches the -1 that Idet returns when it could not read a summary, which would otherwise enter
  // the comparisons as a count.
  ASSERT_GE(idet.tff, 0) << "no idet summary";
  // The values must follow the member order of Counts. They all have the same type, so a swapped
  // pair would still compile.
  const Counts ours{a["counts"]["tff"], a["counts"]["bff"], a["counts"]["progressive"], a["counts"]["undetermined"]};
  std::cout << c.name << "      tff  bff  progressive  undetermined\n"
            << "analyze  " << ours.tff << "  " << ours.bff << "  " << ours.progressive << "  " << ours.undetermined
            << "\nidet     " << idet.tff << "  " << idet.bff << "  " << idet.progressive << "  " << idet.undetermined
            << "\n";
  // 5 % of the frames: 15 of 300, or 18 of 360. The bff and undetermined counts have to agree in
  // both clips, since the cadence only affects how frames divide between tff and progressive.
  const double slack = 0.05 * static_cast<double>(a["input"]["frames"].get<int64_t>());
  EXPECT_NEAR(ours.bff, idet.bff, slack);
  EXPECT_NEAR(ours.undetermined, idet.undetermined, slack);
  if (!c.telecine) {
    EXPECT_NEAR(ours.tff, idet.tff, slack);
    EXPECT_NEAR(ours.progressive, idet.progressive, slack);
    return;
  }
  // The frames the two tell apart differently are clean telecine frames, and only those.
  EXPECT_NEAR(ours.tff + ours.progressive, idet.tff + idet.progressive, slack);
  EXPECT_NEAR(ours.progressive - idet.progressive, idet.tff - ours.tff, slack);
  // At most the 72 clean frames of the telecine stretch (120 * 3 / 5) may be judged differently.
  // There is no lower limit, so full agreement with idet passes as well.
  EXPECT_LE(ours.progressive - idet.progressive, c.perStretch * 3 / 5);
}

// Compares two routes to the same result: importing the suggestion analyze wrote, and letting run
// do the analysis itself.
TEST_P(AnalyzeClip, SuggestionDeinterlacesExactlyTheInterlacedFrames) {
  const ClipCase& c = GetParam();
  MakeClip(c);
  const json a = Analyze("--suggest suggest.xml " + std::string(c.file));
  ASSERT_FALSE(a.is_discarded());
  // Taken from the stretches that were found rather than from the clip's nominal layout, so an
  // edge that is a few frames off does not fail this test. The check for more than 0 keeps it from
  // passing when nothing was found interlaced.
  const int64_t expected = InterlacedFrames(a);
  EXPECT_GT(expected, 0);

  const Outcome run = Run("run --progress --import suggest.xml " + std::string(c.file) + " out.mkv");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Deinterlaced(run.err), expected) << run.err;

  const Outcome automatic = Run("run --progress --auto-settings " + std::string(c.file) + " auto.mkv");
  ASSERT_EQ(automatic.status, 0) << automatic.err;
  // Shows that the settings did come from an analysis, which the frame count alone would not
  // prove.
  EXPECT_TRUE(Contains(automatic.err, "then settings from analyze (")) << automatic.err;
  EXPECT_EQ(Deinterlaced(automatic.err), expected) << automatic.err;
  // Equal counts could still hide different frames or different pixels, so the outputs are
  // compared frame by frame through their hashes.
  EXPECT_EQ(FrameHashes("auto.mkv"), FrameHashes("out.mkv"));
}

// The name function gives readable test names. googletest accepts only letters, digits and
// underscores in them, and they must be unique, which limits what a case may be called.
INSTANTIATE_TEST_SUITE_P(Clips, AnalyzeClip, ::testing::ValuesIn(kClips),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AnalyzeTest, WhollyProgressiveFileGivesOneOffStretchAndDeinterlacesNothing) {
  Make(
      "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 100 -vf scroll=horizontal=0.03,format=yuv422p "
      "-c:v ffv1 prog.mkv");
  const json a = Analyze("--suggest suggest.xml prog.mkv");
  ASSERT_FALSE(a.is_discarded());
  // Counts all stretches, not just the listed ones: a short false detection anywhere in the clip
  // would split it and fail here.
  ASSERT_EQ(a["stretches"].size(), 1u) << a["stretches"].dump();
  EXPECT_EQ(a["stretches"][0]["kind"], "progressive");
  EXPECT_EQ(InterlacedFrames(a), 0);

  const Outcome shown = Run("settings --import suggest.xml --json");
  ASSERT_EQ(shown.status, 0) << shown.err;
  const json settings = json::parse(shown.out, nullptr, false);
  ASSERT_EQ(settings["segments"].size(), 1u) << shown.out;
  EXPECT_EQ(settings["segments"][0]["OperationMode"], 0);

  const Outcome run = Run("run --progress --import suggest.xml prog.mkv out.mkv");
  ASSERT_EQ(run.status, 0) << run.err;
  // The 0 also proves that the summary line was there, because Deinterlaced returns -1 without
  // one.
  EXPECT_EQ(Deinterlaced(run.err), 0) << run.err;
}

// The suggestion sets the order the frames voted for; a --field-order the user gives wins.
TEST_F(AnalyzeTest, AutoSettingsKeepTheFieldOrderTheUserGives) {
  // -frames:v limits the output, so it counts woven frames: 60 of them, made from 120 pictures.
  // The content is top field first, which makes bff below the opposite of the vote.
  Make(
      "-f lavfi -i testsrc2=size=320x240:rate=50 -frames:v 60 -vf scroll=horizontal=0.015,tinterlace=interleave_top,"
      "format=yuv422p -c:v ffv1 in.mkv");
  const std::string base = "run --quiet --auto-settings --set MergeFields=false ";
  ASSERT_EQ(Run(base + "in.mkv voted.mkv").status, 0);
  ASSERT_EQ(Run(base + "--field-order bff in.mkv given.mkv").status, 0);
  // Spells out through single properties what --field-order bff should amount to, as a reference
  // for the comparison below.
  ASSERT_EQ(Run(base + "--set Even=false --set StartWithEvenFrame=false in.mkv by-hand.mkv").status, 0);
  // The first check shows that the option took effect in full. The second shows that the order
  // matters for this clip; without it, three identical outputs would pass.
  EXPECT_EQ(FrameHashes("given.mkv"), FrameHashes("by-hand.mkv"));
  EXPECT_NE(FrameHashes("given.mkv"), FrameHashes("voted.mkv"));
}

// Separates how the fields were really woven from what the file says about them, with the verdict
// expected for the pair.
struct OrderCase {
  const char* name;
  bool contentTopFirst;
  bool declaredTopFirst;
  bool disagrees;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class AnalyzeDeclaredOrder : public AnalyzeTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(AnalyzeDeclaredOrder, IsJudgedAgainstTheVotes) {
  const OrderCase& c = GetParam();
  // setfield changes only the flag on the frames and not their pixels, which is what lets the
  // declaration contradict the content. It has to come after tinterlace, which sets the flag
  // itself. The encoder options get the declared order as well, so that the file carries it.
  Make(std::string("-f lavfi -i testsrc2=size=320x240:rate=50 -frames:v 100 -vf scroll=horizontal=0.015,") +
       (c.contentTopFirst ? "tinterlace=interleave_top" : "tinterlace=interleave_bottom") +
       ",format=yuv420p,setfield=" + (c.declaredTopFirst ? "tff " : "bff ") + InterlacedEncoder(c.declaredTopFirst) +
       " in.mkv");
  const json a = Analyze("in.mkv");
  ASSERT_FALSE(a.is_discarded());
  EXPECT_EQ(a["fieldOrder"]["declared"], c.declaredTopFirst ? "tff" : "bff");
  EXPECT_EQ(a["fieldOrder"]["voted"], c.contentTopFirst ? "tff" : "bff");
  EXPECT_EQ(a["fieldOrder"]["disagrees"], c.disagrees);
  // A second run for the text report: the remark must appear when the orders differ and stay away
  // when they agree.
  const Outcome text = Run("analyze in.mkv");
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(Contains(text.out, "disagrees: declared"), c.disagrees) << text.out;
}

// The two agreeing cases show that neither order counts as a disagreement by itself.
INSTANTIATE_TEST_SUITE_P(Cases, AnalyzeDeclaredOrder,
                         ::testing::Values(OrderCase{"bff_declared_tff", false, true, true},
                                           OrderCase{"tff_declared_tff", true, true, false},
                                           OrderCase{"bff_declared_bff", false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AnalyzeTest, WritesJsonCsvPlotAndSuggestionThatReadBack) {
  // The 25 frames/s clip, on which the 40 ms per frame used for the segment time below depends.
  const ClipCase& c = kClips[0];
  MakeClip(c);
  const Outcome o = Run("analyze --json --csv frames.csv --plot plot.svg --suggest suggest.xml " + std::string(c.file));
  ASSERT_EQ(o.status, 0) << o.err;
  const json a = json::parse(o.out, nullptr, false);
  ASSERT_FALSE(a.is_discarded()) << o.out.substr(0, 200);
  const size_t frames = static_cast<size_t>(3 * c.perStretch);
  ASSERT_EQ(a["frames"].size(), frames);
  for (size_t i = 0; i < frames; ++i) ASSERT_EQ(a["frames"][i]["frame"], i);

  const std::vector<std::string> rows = Lines(ReadFile(m_dir / "frames.csv"));
  // One header row plus one row per frame, so 301 here.
  ASSERT_EQ(rows.size(), frames + 1);
  // rfind with position 0 can match only at the start of the string, so comparing with 0 is a
  // prefix test. The last row checked this way starts with "299,".
  EXPECT_EQ(rows[0].rfind("frame,time,kind,comb_count,", 0), 0u) << rows[0];
  EXPECT_EQ(rows[1].rfind("0,", 0), 0u) << rows[1];
  EXPECT_EQ(rows.back().rfind(std::to_string(frames - 1) + ",", 0), 0u) << rows.back();

  // Loading the plot as XML proves it is well formed before its elements are counted. One
  // rectangle is expected for each stretch, listed or not.
  pugi::xml_document svg;
  const pugi::xml_parse_result parsed = svg.load_file((m_dir / "plot.svg").c_str());
  ASSERT_TRUE(parsed) << parsed.description();
  ASSERT_STREQ(svg.document_element().name(), "svg");
  EXPECT_EQ(svg.select_nodes("//path").size(), 1u);
  EXPECT_EQ(svg.select_nodes("//rect[@class='stretch']").size(), a["stretches"].size());
  EXPECT_EQ(svg.select_nodes("//line[@class='threshold']").size(), 1u);

  // Progressive off from the start; the two interlaced stretches on, as one segment, from 4 s.
  const Outcome shown = Run("settings --import suggest.xml --json");
  ASSERT_EQ(shown.status, 0) << shown.err;
  const json settings = json::parse(shown.out, nullptr, false);
  // Three stretches give two segments, since neighbours that need the same mode are joined: the
  // change from tff to bff does not start a new one.
  ASSERT_EQ(settings["segments"].size(), 2u) << shown.out;
  EXPECT_EQ(settings["segments"][0]["OperationMode"], 0);
  EXPECT_EQ(settings["segments"][0]["StartTime"], json::parse("[0, 0, 0, 0]"));
  EXPECT_EQ(settings["segments"][1]["OperationMode"], 1);
  // The start comes from the detected edge, not from the nominal frame 100. At 40 ms a frame,
  // frame 100 gives 4000 ms, or [0, 0, 4, 0], and frame 101 gives [0, 0, 4, 40]. The edge lies
  // near 4 s, so hours and minutes stay 0.
  const int64_t edge = a["stretches"][1]["first"];
  EXPECT_EQ(settings["segments"][1]["StartTime"], json::array({0, 0, edge * 40 / 1000, edge * 40 % 1000}));
  EXPECT_EQ(settings["properties"]["SegmentsTimeFormat"], 1);
  EXPECT_EQ(settings["properties"]["AutoDeinterlace"], false);
  // The value has been written to XML as text and read back, so this also checks that it kept its
  // precision.
  EXPECT_DOUBLE_EQ(settings["properties"]["AutoDeinterlaceSensitivity"].get<double>(),
                   a["sensitivity"]["value"].get<double>());

  // What --export writes for the same settings, byte for byte.
  const Outcome exported = Run("settings --import suggest.xml --export again.xml");
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(ReadFile(m_dir / "again.xml"), ReadFile(m_dir / "suggest.xml"));
}

struct BadCase {
  const char* name;
  const char* command;  // with clip.mkv a small clip, mine.* files that exist
  const char* says;     // a part of the one line
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class AnalyzeBadInput : public AnalyzeTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(AnalyzeBadInput, FailsWithOneLineAndLeavesNothing) {
  Make("-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 10 -c:v ffv1 clip.mkv");
  Make("-f lavfi -i sine=duration=1 sound.mka");
  WriteFile(m_dir / "empty.mkv", "");
  // The recognisable content lets the end of the test tell an untouched file from one that was
  // emptied or rewritten.
  for (const char* name : {"mine.csv", "mine.svg", "mine.xml"}) WriteFile(m_dir / name, "MINE");
  // Taken after all the inputs exist, so a difference later can only come from the command. A set
  // is used because directory iteration has no defined order.
  std::set<std::string> before;
  for (const auto& e : fs::directory_iterator(m_dir)) before.insert(e.path().filename().string());

  // Goes through a shell instead of Run because one of the commands redirects standard input.
  const Outcome o = Shell(std::string("\"$DEINTERLACE\" ") + GetParam().command);
  EXPECT_EQ(o.status, 1) << o.err;
  const std::vector<std::string> lines = Lines(o.err);
  ASSERT_EQ(lines.size(), 1u) << o.err;
  EXPECT_TRUE(Contains(lines[0], GetParam().says)) << lines[0];
  EXPECT_TRUE(o.out.empty()) << o.out;
  std::set<std::string> after;
  for (const auto& e : fs::directory_iterator(m_dir)) after.insert(e.path().filename().string());
  EXPECT_EQ(after, before);
  // The comparison of names cannot notice a file that was overwritten in place, so the contents
  // are checked too.
  for (const char* name : {"mine.csv", "mine.svg", "mine.xml"}) EXPECT_EQ(ReadFile(m_dir / name), "MINE");
}

// The start at 60 s lies far past the end of a clip of 10 frames, which lasts 0.4 s. In the last
// case a second output, out.csv, is free to be created, and it must not remain when the suggestion
// is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnalyzeBadInput,
    ::testing::Values(BadCase{"no_frames", "analyze --start 60 --csv out.csv clip.mkv", "no frames to analyze"},
                      BadCase{"zero_length", "analyze --suggest out.xml empty.mkv", "empty.mkv: is empty"},
                      BadCase{"audio_only", "analyze --plot out.svg sound.mka", "no video stream"},
                      BadCase{"auto_settings_on_standard_input", "run --auto-settings - out.mkv < clip.mkv",
                              "--auto-settings: standard input can be read only once"},
                      BadCase{"csv_exists", "analyze --csv mine.csv clip.mkv", "exists already"},
                      BadCase{"plot_exists", "analyze --plot mine.svg clip.mkv", "exists already"},
                      BadCase{"suggestion_exists", "analyze --suggest mine.xml --csv out.csv clip.mkv",
                              "exists already"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AnalyzeTest, OverwritesItsFilesWithY) {
  Make("-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 10 -c:v ffv1 clip.mkv");
  WriteFile(m_dir / "mine.csv", "MINE");
  const Outcome o = Run("analyze -y --csv mine.csv clip.mkv");
  ASSERT_EQ(o.status, 0) << o.err;
  // The header and 10 frames. The old content was a single line, so this also shows that it was
  // replaced.
  EXPECT_EQ(Lines(ReadFile(m_dir / "mine.csv")).size(), 11u);
}

struct StopCase {
  const char* name;
  int signal;
  int status;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class AnalyzeStop : public AnalyzeTest, public ::testing::WithParamInterface<StopCase> {};

// Stopped while it waits for frames on a FIFO: the stop's status, one line, no file.
TEST_P(AnalyzeStop, EndsWithTheSignalsStatusAndWritesNothing) {
  Make("-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 20 -pix_fmt yuv422p -f yuv4mpegpipe src.y4m");
  const std::string y4m = ReadFile(m_dir / "src.y4m");
  // The FIFO must exist before the process starts, and the process must be started before the
  // writing end is opened, because opening a FIFO for writing needs a reader.
  ASSERT_EQ(::mkfifo((m_dir / "in.y4m").c_str(), 0600), 0);
  cli::CProcess p(m_dir, {"analyze", "--csv", "frames.csv", "in.y4m"}, {});
  ASSERT_TRUE(p.Spawned());
  int fd = -1;
  ASSERT_TRUE(cli::OpenFifoWriter(p, m_dir / "in.y4m", &fd));
  // Half the frames, the FIFO left open: the analysis waits for the rest.
  ASSERT_TRUE(cli::WriteAll(fd, y4m.substr(0, y4m.size() / 2), cli::Clock::now() + cli::kEventBound));
  // Half of the 20 frames is about 1.5 MB (320 * 240 * 2 bytes each), far more than a FIFO holds
  // by default on Linux. Once the write has finished, the process must therefore have read most of
  // it, and the signal reaches it in the middle of its work.
  p.Signal(GetParam().signal);
  // The writing end stays open during the wait, because closing it would mean end of file and the
  // analysis could finish by itself. It is closed before the assertions so that a failing one does
  // not leak it.
  const std::optional<int> status = p.Wait(cli::kEventBound);
  ::close(fd);
  ASSERT_TRUE(status.has_value()) << "still running " << cli::kEventBound.count() << " s after the signal";
  EXPECT_EQ(*status, GetParam().status) << p.Err();
  const std::vector<std::string> lines = Lines(p.Err());
  ASSERT_EQ(lines.size(), 1u) << p.Err();
  EXPECT_TRUE(Contains(lines[0], "stopped by")) << lines[0];
  EXPECT_FALSE(Exists("frames.csv"));
}

// 130 and 143 are the shell's 128 plus the signal number, 2 for SIGINT and 15 for SIGTERM. SIGHUP
// is expected to share the status of SIGTERM instead of having 129.
INSTANTIATE_TEST_SUITE_P(Signals, AnalyzeStop,
                         ::testing::Values(StopCase{"sigint", SIGINT, 130}, StopCase{"sigterm", SIGTERM, 143},
                                           StopCase{"sighup", SIGHUP, 143}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
