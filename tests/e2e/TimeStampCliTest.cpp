// End-to-end tests of the output's time stamps after --start: the kept input starts at zero
// in every file type, whatever the start, with the sound and the subtitles moved by the same
// amount as the video. ffmpeg makes the inputs, ffprobe reads the packets written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "MediaCliSupport.h"

namespace {

struct Packet {
  double pts = NAN, dts = NAN;
};

struct ContainerCase {
  const char* name;
  const char* make;  // ffmpeg's arguments for the input, after the sources
  const char* input;
  const char* output;
  bool subtitles;
  // The file type holds no time stamp before 0: an encoder's decoding delay moves the
  // whole output later by that much (the first decoding time stamp is 0, not the first
  // picture's).
  bool noNegativeTimes;
};

void PrintTo(const ContainerCase& c, std::ostream* os) { *os << c.name; }

class TimeStamps : public MediaCliTest, public ::testing::WithParamInterface<ContainerCase> {
 public:
  // The packets of one kind of stream ("v", "a", "s"), in presentation order.
  std::vector<Packet> Packets(const std::string& file, const char* stream) const {
    std::vector<Packet> packets;
    for (const std::string& line :
         Probe(file, std::string("-select_streams ") + stream + " -show_entries packet=pts_time,dts_time")) {
      Packet p;
      const size_t comma = line.find(',');
      const std::string pts = line.substr(0, comma), dts = comma == std::string::npos ? "" : line.substr(comma + 1);
      if (!pts.empty() && pts != "N/A") p.pts = std::strtod(pts.c_str(), nullptr);
      if (!dts.empty() && dts.rfind("N/A", 0) != 0) p.dts = std::strtod(dts.c_str(), nullptr);
      packets.push_back(p);
    }
    std::sort(packets.begin(), packets.end(), [](const Packet& a, const Packet& b) { return a.pts < b.pts; });
    return packets;
  }
  static double MinDts(const std::vector<Packet>& packets) {
    double d = INFINITY;
    for (const Packet& p : packets)
      if (!std::isnan(p.dts)) d = std::min(d, p.dts);
    return d;
  }
};

TEST_P(TimeStamps, StartAtZeroWhereTheKeptInputStartsWithEveryStreamInStep) {
  const ContainerCase& c = GetParam();
  // Sound a little shorter than the video, so that the video's end is the file's; in
  // Matroska one subtitle shown across every start.
  std::ofstream(m_dir / "sub.srt") << "1\n00:00:00,500 --> 00:00:07,900\nacross\n";
  Make(std::string("-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000:duration=7.9 ") +
       (c.subtitles ? "-i sub.srt -map 0:v -map 1:a -map 2:s -c:s srt " : "") + "-t 8 -pix_fmt yuv420p -c:a aac " +
       c.make + " " + c.input);
  const std::vector<Packet> inVideo = Packets(c.input, "v"), inAudio = Packets(c.input, "a");
  ASSERT_EQ(inVideo.size(), 200u);
  ASSERT_FALSE(inAudio.empty());
  // H.264 is the usual encoder for .mp4; without it, MPEG-4 part 2.
  const std::string codec = Contains(c.output, ".mp4") && !HaveEncoder("libx264") ? "--codec mpeg4 " : "";
  double firstOfAll = NAN;
  for (const char* start : {"1", "2", "2.5", "4", "6", "7.48"}) {
    SCOPED_TRACE(std::string("--start ") + start);
    const Outcome o =
        Run("run --quiet -y --set Enabled=false " + codec + "--start " + start + " " + c.input + " " + c.output);
    ASSERT_EQ(o.status, 0) << o.err;
    const std::vector<Packet> video = Packets(c.output, "v"), audio = Packets(c.output, "a");
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(audio.empty());
    const size_t frames = video.size();
    const size_t kept = inVideo.size() - frames;  // the input frame the output starts with
    EXPECT_NEAR(kept, std::atof(start) * 25, 0.5);

    // The rule: the first picture at 0, or the first decoding time stamp at 0.
    const double first = video.front().pts;
    if (c.noNegativeTimes) {
      EXPECT_NEAR(MinDts(video), 0.0, 0.0005);
      EXPECT_LE(first, 2.0 / 25 + 0.0005);
    } else {
      EXPECT_NEAR(first, 0.0, 0.0005);
    }
    if (std::isnan(firstOfAll)) firstOfAll = first;
    EXPECT_NEAR(first, firstOfAll, 0.0005) << "the same for every start";

    // The file is as long as its frames.
    const std::vector<std::string> duration = Probe(c.output, "-show_entries format=duration");
    ASSERT_EQ(duration.size(), 1u);
    EXPECT_NEAR(std::strtod(duration[0].c_str(), nullptr), frames / 25.0, 0.002);

    // The sound moved as the video did: its first packet is the input's first at or after
    // the kept frame, as far after the output's first picture.
    const double shift = inVideo[kept].pts - first;
    const auto next = std::find_if(inAudio.begin(), inAudio.end(),
                                   [&](const Packet& p) { return p.pts >= inVideo[kept].pts - 0.0005; });
    ASSERT_NE(next, inAudio.end());
    EXPECT_NEAR(audio.front().pts + shift, next->pts, 0.0015);
    if (c.subtitles) {
      // The subtitle shown across the start is kept from there on.
      const std::vector<Packet> subtitles = Packets(c.output, "s");
      ASSERT_EQ(subtitles.size(), 1u);
      EXPECT_NEAR(subtitles.front().pts, first, 0.0015);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimeStamps,
    // In Matroska one group of pictures: every seek reads from the start, and so meets the
    // subtitle shown across it.
    ::testing::Values(ContainerCase{"matroska", "-c:v mpeg2video -g 300 -q:v 4", "in.mkv", "out.mkv", true, false},
                      ContainerCase{"mpeg_ts", "-c:v mpeg2video -g 25 -q:v 4", "in.ts", "out.ts", false, true},
                      ContainerCase{"mp4", "-c:v mpeg4 -g 25 -q:v 4", "in.mp4", "out.mp4", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
