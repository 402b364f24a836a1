// deinterlace: runs video through the deinterlace filter module in a media graph.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libswscale/version.h>
}

#include "Cancel.h"
#include "HostError.h"
#include "MediaLibrary.h"
#include "RegistryDump.h"
#include "Runner.h"
#include "ServerCommands.h"
#include "SettingsWords.h"
#include "StreamCopy.h"
#include "platform/win32/Registry.h"

namespace {

const char kUsage[] =
    "usage: deinterlace run [options] INPUT OUTPUT\n"
    "       deinterlace demo [DIR]\n"
    "       deinterlace info [input options] INPUT\n"
    "       deinterlace settings [--set NAME=VALUE] [--call 'Name(args)'] [settings words] [--json]\n"
    "       deinterlace registry dump [KEY]   (KEY e.g. HKCU\\SOFTWARE\\Tevolar; default HKCU)\n"
    "       deinterlace info --filters        the filters the filter mapper knows\n"
    "       deinterlace register [--machine] [MODULE]\n"
    "       deinterlace unregister [--machine] [MODULE]\n"
    "                  (un)register a filter module (default: the one this host uses) in the\n"
    "                  per-user classes, or with --machine in the machine-wide classes;\n"
    "                  unregister also deletes the filter's committed settings of this user\n"
    "\n"
    "INPUT   a video file, - for standard input (Y4M, or raw with --input-format rawvideo),\n"
    "        or test:[size=WxH,rate=N/D,frames=N] for the built-in interlaced test pictures\n"
    "OUTPUT  a file (.mkv, .avi, .mov, .y4m, .yuv), - for standard output (Y4M, or raw\n"
    "        with --output-format rawvideo), or null\n"
    "\n"
    "options:\n"
    "  --format yuy2|uyvy|rgb24|iyu2|gray8   the packed format handed to the filter\n"
    "  --bottom-up                 RGB frames in the bottom-up layout\n"
    "  --input-format rawvideo|y4m --input-pix-fmt NAME --input-size WxH --input-rate N/D\n"
    "  --output-format rawvideo|y4m --output-pix-fmt NAME (default: the input's)\n"
    "  --codec NAME                the video encoder (default: FFV1 in .mkv, .nut, .avi;\n"
    "                              else the file type's own, said in one line)\n"
    "  --crf N --preset NAME --bitrate N[k|M] --codec-opt KEY=VALUE   encoder options\n"
    "  -an, --no-audio  -sn, --no-subtitles   leave the sound or the subtitles out\n"
    "                              (by default they are copied unchanged)\n"
    "  --field-order tff|bff       the input's field order when it declares none or a wrong one\n"
    "                              (none declared: top field first, said in a warning)\n"
    "  --only-interlaced           frames not marked interlaced pass untouched\n"
    "  --set NAME=VALUE            set a filter property (see deinterlace settings)\n"
    "  --call 'Name(arg, ...)'     call a filter method, e.g. --call 'AddSegment(0)' or\n"
    "                              --call 'ExportSettings(\"out.xml\")'\n"
    "settings words (with --set and --call, in the order given, on run and settings):\n"
    "  --import FILE, --settings FILE   settings from an XML file, or an INI file's section\n"
    "  --export FILE               the settings as an XML file\n"
    "  --commit, --load            the user's settings in the registry: written, read\n"
    "  --write-image FILE, --read-image FILE   the settings image\n"
    "  --save-stream FILE, --load-stream FILE  the filter's data in a saved graph\n"
    "  --json                      (settings) print the settings as one JSON object\n"
    "  --start TIME                start at TIME (seconds, or [HH:]MM:SS[.mmm])\n"
    "  --duration TIME             stop after TIME of input\n"
    "  --frames N                  stop after N input frames\n"
    "  --threads N                 threads one frame is split across (0: the default, 1: none)\n"
    "  --snapshot N[:DIR]          write input frame N and its output(s) as PNG\n"
    "  --progress, --quiet         force the progress line on or off\n"
    "  -y                          overwrite an existing OUTPUT\n"
    "  ffmpeg's spellings -i INPUT, -ss TIME, -t TIME, -c:v NAME, -b:v N, -crf N, -preset NAME,\n"
    "  -frames:v N, -an, -sn, -y and -c:a copy work too, and -pix_fmt NAME and -f rawvideo|\n"
    "  yuv4mpegpipe|null (as in ffmpeg, before -i they describe a raw input, with -s WxH and -r\n"
    "  RATE; after it, the output). Other ffmpeg options (-vf, -map ...) are refused\n"
    "  with a line saying what to use instead.\n";

bool ParseInt(const std::string& s, int64_t* v) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *v);
  return ec == std::errc() && end == s.data() + s.size();
}

// A number as the command line writes it: '.' is the decimal separator whatever the
// locale (std::from_chars does not look at it).
bool ParseDecimal(const std::string& s, double* v) {
  if (s.empty() || s[0] == '+' || s[0] == '-') return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *v, std::chars_format::fixed);
  return ec == std::errc() && end == s.data() + s.size() && std::isfinite(*v);
}

// "N/D", "N:D" or a decimal as numerator and denominator, for messages about a rate.
std::optional<std::pair<double, double>> SplitRate(const std::string& v) {
  const size_t sep = v.find_first_of("/:");
  double num = 0, den = 1;
  if (sep == std::string::npos) {
    if (!ParseDecimal(v, &num)) return std::nullopt;
  } else if (!ParseDecimal(v.substr(0, sep), &num) || !ParseDecimal(v.substr(sep + 1), &den)) {
    return std::nullopt;
  }
  return std::pair{num, den};
}

// Bits a second: "800000", "800k", "5M", "2.5M".
int64_t ParseBitrate(const std::string& text) {
  std::string digits = text;
  double scale = 1;
  if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'K')) scale = 1e3;
  if (!digits.empty() && digits.back() == 'M') scale = 1e6;
  if (scale != 1) digits.pop_back();
  double v = 0;
  if (!ParseDecimal(digits, &v) || !(v > 0) || v * scale > 1e12)
    UsageError("--bitrate " + text, "expected bits a second, e.g. 8M or 800k");
  return static_cast<int64_t>(std::llround(v * scale));
}

// Seconds ("12.5") or [HH:]MM:SS[.mmm] as 100 ns units.
int64_t ParseTime(const std::string& text, const std::string& option) {
  double total = 0;
  size_t pos = 0;
  int parts = 0;
  while (true) {
    const size_t colon = text.find(':', pos);
    const std::string part = text.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    double v = -1;
    if (!ParseDecimal(part, &v) || !(v >= 0) || (colon != std::string::npos && part.find('.') != std::string::npos))
      UsageError(option + " " + text, "expected seconds or [HH:]MM:SS[.mmm]");
    total = total * 60 + v;
    if (++parts > 3) UsageError(option + " " + text, "expected seconds or [HH:]MM:SS[.mmm]");
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  if (total > 1e9) UsageError(option + " " + text, "too far");
  return static_cast<int64_t>(std::llround(total * 1e7));
}

struct Args {
  std::vector<std::string> items;
  size_t next = 0;
  bool More() const { return next < items.size(); }
  std::string Take() { return items[next++]; }
};

// One option as given: "--name=value" carries its value, otherwise a value is the next
// argument.
struct Option {
  std::string name;
  std::optional<std::string> attached;
  Args* args;

  std::string Value() {
    if (attached) return *attached;
    if (!args->More()) UsageError(name, "needs a value");
    return args->Take();
  }
};

Option SplitOption(std::string text, Args& args) {
  const size_t eq = text.find('=');
  if (text.rfind("--", 0) == 0 && eq != std::string::npos)
    return Option{text.substr(0, eq), text.substr(eq + 1), &args};
  return Option{std::move(text), std::nullopt, &args};
}

void ParseInputSize(const std::string& v, InputSpec* in) {
  const size_t x = v.find('x');
  if (x == std::string::npos || !ParseInt(v.substr(0, x), &in->inputWidth) ||
      !ParseInt(v.substr(x + 1), &in->inputHeight))
    UsageError("--input-size " + v, "expected WIDTHxHEIGHT");
  if (in->inputWidth <= 0 || in->inputHeight <= 0) UsageError("--input-size " + v, "the size must be positive");
  if (in->inputWidth > 16384 || in->inputHeight > 16384) UsageError("--input-size " + v, "larger than 16384 x 16384");
  in->inputSizeGiven = true;
}

// The options that describe the input and the format the filter receives; false for any other.
bool ParseInputOption(Option& o, InputSpec* in) {
  if (o.name == "--format") {
    const std::string v = o.Value();
    auto f = PackedFormatFromName(v);
    if (!f) UsageError("--format " + v, "expected yuy2, uyvy, rgb24, iyu2 or gray8");
    in->format = *f;
  } else if (o.name == "--bottom-up") {
    in->bottomUp = true;
  } else if (o.name == "--input-format") {
    in->inputFormat = o.Value();
  } else if (o.name == "--input-pix-fmt") {
    in->inputPixFmt = o.Value();
  } else if (o.name == "--input-size") {
    ParseInputSize(o.Value(), in);
  } else if (o.name == "-an" || o.name == "--no-audio") {
    in->audio = false;
  } else if (o.name == "-sn" || o.name == "--no-subtitles") {
    in->subtitles = false;
  } else if (o.name == "--input-rate") {
    const std::string v = o.Value();
    in->inputRate = ParseRational(v);
    if (!in->inputRate) {
      // The reason in the user's terms: a rate too high for 100 ns time stamps, or not a rate.
      const auto pieces = SplitRate(v);
      if (pieces && pieces->first > 0 && pieces->second > 0 && pieces->first > 100000.0 * pieces->second)
        UsageError("--input-rate " + v,
                   "at most 100000 frames/s (time stamps count in 100 ns); give the real rate, "
                   "e.g. 25, 30000/1001 or 29.97");
      UsageError("--input-rate " + v,
                 "expected a positive rate: N, N/D or a decimal with '.' (e.g. 30000/1001, 29.97)");
    }
  } else {
    return false;
  }
  return true;
}

// The options that describe the output; false for any other.
bool ParseOutputOption(Option& o, RunPlan* plan) {
  if (o.name == "-y" || o.name == "--overwrite") {
    plan->overwrite = true;
  } else if (o.name == "--output-format") {
    plan->outputFormat = o.Value();
  } else if (o.name == "--output-pix-fmt") {
    plan->outputPixFmt = o.Value();
  } else if (o.name == "--codec" || o.name == "-c:v" || o.name == "-vcodec" || o.name == "-codec:v") {
    plan->codec = o.Value();
    if (plan->codec == "copy")
      UsageError(o.name + " copy", "deinterlaced video is new video, so it is encoded: " + o.name +
                                       " NAME picks the encoder (FFV1 by default in .mkv)");
  } else if (o.name == "--crf" || o.name == "-crf") {
    plan->crf = o.Value();
    double v = 0;
    if (!ParseDecimal(plan->crf, &v)) UsageError("--crf " + plan->crf, "expected a number");
  } else if (o.name == "--preset" || o.name == "-preset") {
    plan->preset = o.Value();
  } else if (o.name == "--bitrate" || o.name == "-b:v") {
    const std::string v = o.Value();
    plan->bitrate = ParseBitrate(v);
  } else if (o.name == "--codec-opt") {
    const std::string v = o.Value();
    const size_t eq = v.find('=');
    if (eq == std::string::npos || eq == 0) UsageError("--codec-opt " + v, "expected KEY=VALUE");
    plan->codecOptions.emplace_back(v.substr(0, eq), v.substr(eq + 1));
  } else if (o.name == "--field-order") {
    const std::string v = o.Value();
    if (v == "tff" || v == "top") {
      plan->fieldOrder = FieldOrder::TopFirst;
    } else if (v == "bff" || v == "bottom") {
      plan->fieldOrder = FieldOrder::BottomFirst;
    } else {
      UsageError("--field-order " + v, "expected tff or bff");
    }
  } else if (o.name == "--only-interlaced") {
    if (o.attached) UsageError(o.name, "takes no value");
    plan->onlyInterlaced = true;
  } else {
    return false;
  }
  return true;
}

// --set and --call, kept in the order given; false for any other option.
bool ParseSettingOption(Option& o, std::vector<Setting>* settings) {
  std::string word;
  if (IsSettingsWord(o.name, &word)) {
    if (SettingsWordTakesFile(word)) {
      const std::string file = o.Value();
      if (file.empty()) UsageError(o.name, "the file name is empty");
      settings->push_back(Setting{false, file, word});
    } else {
      if (o.attached) UsageError(o.name, "takes no value");
      settings->push_back(Setting{false, "", word});
    }
  } else if (o.name == "--set") {
    settings->push_back(Setting{false, o.Value()});
  } else if (o.name == "--call") {
    settings->push_back(Setting{true, o.Value()});
  } else {
    return false;
  }
  return true;
}

void ParseSnapshot(const std::string& v, RunPlan* plan) {
  const size_t colon = v.find(':');
  int64_t n = 0;
  if (!ParseInt(v.substr(0, colon), &n) || n < 0) UsageError("--snapshot " + v, "expected N[:DIR] with N >= 0");
  plan->snapshot = n;
  if (colon != std::string::npos) {
    plan->snapshotDir = v.substr(colon + 1);
    if (plan->snapshotDir.empty()) UsageError("--snapshot " + v, "the directory is empty");
  }
}

// What --progress and --quiet asked for; the progress line is otherwise on for a terminal.
struct ProgressChoice {
  bool forced = false;
  bool quiet = false;
};

// The options that shape the run (where it starts, how long it is, snapshots, progress);
// false for any other.
bool ParseRunOption(Option& o, RunPlan* plan, ProgressChoice* progress) {
  if (o.name == "--start" || o.name == "-ss") {
    plan->start = ParseTime(o.Value(), "--start");
  } else if (o.name == "--duration" || o.name == "-t") {
    plan->duration = ParseTime(o.Value(), "--duration");
    if (*plan->duration <= 0) UsageError("--duration", "must be positive");
  } else if (o.name == "--frames") {
    const std::string v = o.Value();
    if (!ParseInt(v, &plan->frames) || plan->frames <= 0) UsageError("--frames " + v, "expected a positive count");
  } else if (o.name == "--threads") {
    const std::string v = o.Value();
    if (!ParseInt(v, &plan->threads) || plan->threads < 0 || plan->threads > 1024)
      UsageError("--threads " + v, "expected a count from 0 (the default) to 1024");
  } else if (o.name == "--snapshot") {
    ParseSnapshot(o.Value(), plan);
  } else if (o.name == "--progress") {
    progress->forced = true;
  } else if (o.name == "--quiet" || o.name == "-q") {
    progress->quiet = true;
  } else if (o.name == "--json") {
    if (o.attached) UsageError(o.name, "takes no value");
    plan->json = true;
  } else {
    return false;
  }
  return true;
}

// ---- ffmpeg's spellings ---------------------------------------------------------------------

// What ffmpeg's own options become here. As in ffmpeg, those before -i describe the input
// and the others the output; what has no counterpart is refused with what to use instead.
struct FfmpegSpelling {
  bool beforeInput = false;  // an -i follows: this option is the input's
  std::string outputMuxer;   // -f NAME for a file: it must be the type OUTPUT's extension gives
  bool nullOutput = false;   // -f null: the frames are discarded, whatever OUTPUT says
};

// The names ffmpeg gives the deinterlacing filters it has.
bool IsDeinterlacingFilter(const std::string& chain) {
  const std::string first = chain.substr(0, chain.find_first_of("=,:;[ "));
  for (const char* name : {"yadif", "bwdif", "w3fdif", "kerndeint", "estdif", "nnedi", "mcdeint", "yadif_cuda",
                           "bwdif_cuda", "bwdif_vulkan", "deinterlace_qsv", "deinterlace_vaapi", "pp"})
    if (first == name) return true;
  return false;
}

[[noreturn]] void RefuseFilterChain(const std::string& option, const std::string& chain) {
  if (IsDeinterlacingFilter(chain))
    UsageError(option + " " + chain,
               "deinterlace runs no FFmpeg filter; it deinterlaces itself, by default rebuilding one field of "
               "each frame from the other: --set MergeFields=true blends the fields, --set DoubleFrameRate=true "
               "makes a frame of each field (yadif=1), --field-order gives the parity");
  UsageError(option + " " + chain,
             "deinterlace runs no FFmpeg filters; put ffmpeg before or after it in a pipeline (the README "
             "shows one), and set the deinterlacing with --set and --call");
}

// Copy, the one thing done with sound and subtitles; anything else is refused.
void StreamCopyOnly(const std::string& option, const std::string& value, const char* kind, const char* leaveOut) {
  if (value == "copy") return;
  UsageError(option + " " + value, std::string(kind) + " is copied unchanged (" + option +
                                       " copy, the default) or left out (" + leaveOut +
                                       "); deinterlace does not encode it");
}

// ffmpeg's options of that name: true when taken (applied to plan), false when not one of them.
bool ParseFfmpegOption(Option& o, RunPlan* plan, FfmpegSpelling* spelling) {
  const bool input = spelling->beforeInput;
  const std::string& n = o.name;
  if (n == "-pix_fmt") {
    (input ? plan->in.inputPixFmt : plan->outputPixFmt) = o.Value();
  } else if (n == "-f") {
    const std::string v = o.Value();
    const std::string format = v == "yuv4mpegpipe" || v == "yuv4mpeg" ? "y4m" : v;
    if (input) {
      if (format != "rawvideo" && format != "y4m")
        UsageError("-f " + v + " (before -i)",
                   "the input's file type is found from its contents; before -i, -f takes "
                   "rawvideo or yuv4mpegpipe (raw frames on standard input)");
      plan->in.inputFormat = format;
    } else if (format == "null") {
      spelling->nullOutput = true;
    } else if (format == "rawvideo" || format == "y4m") {
      plan->outputFormat = format;
    } else {
      spelling->outputMuxer = v;
    }
  } else if (n == "-r") {
    const std::string v = o.Value();
    if (!input)
      UsageError("-r " + v,
                 "the output runs at the input's rate (twice it with --set DoubleFrameRate=true); "
                 "a raw input's rate is -r before -i, or --input-rate");
    Option rate{"--input-rate", v, o.args};
    ParseInputOption(rate, &plan->in);
  } else if (n == "-s" || n == "-video_size") {
    const std::string v = o.Value();
    if (!input)
      UsageError(n + " " + v, "deinterlace does not scale: the output has the input's size; a raw input's size is " +
                                  n + " before -i, or --input-size");
    ParseInputSize(v, &plan->in);
  } else if (n == "-c:a" || n == "-acodec" || n == "-codec:a") {
    StreamCopyOnly(n, o.Value(), "sound", "-an");
  } else if (n == "-c:s" || n == "-scodec" || n == "-codec:s") {
    StreamCopyOnly(n, o.Value(), "a subtitle stream", "-sn");
  } else if (n == "-c" || n == "-codec") {
    const std::string v = o.Value();
    UsageError(n + " " + v,
               "deinterlaced video is always encoded: -c:v NAME picks its encoder; sound and "
               "subtitles are copied unchanged already");
  } else if (n == "-vf" || n == "-filter:v" || n == "-filter_complex" || n == "-lavfi") {
    RefuseFilterChain(n, o.Value());
  } else if (n == "-map") {
    const std::string v = o.Value();
    UsageError("-map " + v,
               "deinterlace chooses the streams itself: the input's best video stream, with every sound and "
               "subtitle stream copied (-map 0 but for more video and data); -an and -sn leave those out");
  } else if (n == "-threads") {
    Option threads{"--threads", o.Value(), o.args};
    ProgressChoice ignored;
    ParseRunOption(threads, plan, &ignored);
  } else if (n == "-frames:v" || n == "-vframes") {
    Option frames{"--frames", o.Value(), o.args};
    ProgressChoice ignored;
    ParseRunOption(frames, plan, &ignored);
  } else if (n == "-hide_banner" || n == "-nostdin") {
    // Nothing to hide, and standard input is read only when it is INPUT.
  } else {
    return false;
  }
  return true;
}

// Whether an -i follows among the arguments still to come.
bool InputOptionFollows(const Args& args) {
  return std::find(args.items.begin() + static_cast<std::ptrdiff_t>(args.next), args.items.end(), "-i") !=
         args.items.end();
}

// Parses the options shared by run and info (and settings for --set/--call); returns
// the positional arguments.
std::vector<std::string> ParseOptions(Args& args, RunPlan* plan, std::string* inputOption, bool* help,
                                      FfmpegSpelling* spelling) {
  std::vector<std::string> positional;
  ProgressChoice progress;
  spelling->beforeInput = InputOptionFollows(args);
  while (args.More()) {
    std::string a = args.Take();
    if (a == "--") {
      while (args.More()) positional.push_back(args.Take());
      break;
    }
    // "-" alone names standard input or output.
    if (a.size() < 2 || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    Option option = SplitOption(std::move(a), args);
    if (option.name == "-i") {
      if (!inputOption->empty()) UsageError("-i", "given twice");
      *inputOption = option.Value();
      if (inputOption->empty()) UsageError("-i", "the input is empty");
      spelling->beforeInput = false;
      continue;
    }
    if (option.name == "-h" || option.name == "--help") {
      *help = true;
      continue;
    }
    if (!ParseInputOption(option, &plan->in) && !ParseOutputOption(option, plan) &&
        !ParseSettingOption(option, &plan->settings) && !ParseRunOption(option, plan, &progress) &&
        !ParseFfmpegOption(option, plan, spelling))
      UsageError(option.name, "unknown option (see deinterlace --help)");
  }
  plan->progress = !progress.quiet && (progress.forced || ::isatty(STDERR_FILENO));
  // -i INPUT stands for the first positional argument.
  if (!inputOption->empty()) positional.insert(positional.begin(), *inputOption);
  return positional;
}

// The options of a command; true when --help was asked, which the caller answers.
std::vector<std::string> ParseCommandOptions(Args& args, RunPlan* plan, bool* help,
                                             FfmpegSpelling* spelling = nullptr) {
  std::string input;
  FfmpegSpelling ignored;
  return ParseOptions(args, plan, &input, help, spelling ? spelling : &ignored);
}

// -f NAME for a file: the type its extension gives, said again (anything else is refused).
void CheckOutputMuxer(const FfmpegSpelling& spelling, const std::string& output) {
  if (spelling.outputMuxer.empty()) return;
  const std::string what = "-f " + spelling.outputMuxer;
  if (output == "-" || output == "null")
    UsageError(what, "standard output carries raw frames (-f rawvideo) or Y4M (-f yuv4mpegpipe) only");
  bool onePicture = false;
  const std::string muxer = Media().guessMuxer(output, &onePicture);
  if (muxer != spelling.outputMuxer)
    UsageError(what, "the file type follows OUTPUT's extension" +
                         (muxer.empty() ? std::string(" (.mkv, .mp4, .mov, .ts, .avi ...)")
                                        : " (" + muxer + " for " + Printable(output) + ")") +
                         "; -f takes rawvideo, yuv4mpegpipe, null, or that type");
}

int CommandRun(Args& args) {
  RunPlan plan;
  bool help = false;
  FfmpegSpelling spelling;
  const auto positional = ParseCommandOptions(args, &plan, &help, &spelling);
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (positional.size() != 2) UsageError("run", "expects INPUT and OUTPUT");
  if (plan.json) UsageError("--json", "only deinterlace settings prints JSON");
  plan.in.input = positional[0];
  plan.output = spelling.nullOutput ? "null" : positional[1];
  if (!spelling.nullOutput) CheckOutputMuxer(spelling, plan.output);
  const RunResult r = RunGraph(plan);
  for (const std::string& m : r.messages) std::fprintf(stderr, "%s\n", m.c_str());
  if (plan.progress) {
    std::fprintf(stderr, "%s: %lld frames in, %lld out (%s), %s, %.2f s (%.1f frames/s)\n",
                 Printable(plan.output).c_str(), static_cast<long long>(r.inputFrames),
                 static_cast<long long>(r.outputFrames), r.tallyText.c_str(), Printable(r.written).c_str(), r.seconds,
                 r.seconds > 0 ? r.inputFrames / r.seconds : 0.0);
  }
  if (!r.snapshotFailure.empty()) {
    std::fprintf(stderr, "deinterlace: --snapshot %lld: %s\n", static_cast<long long>(*plan.snapshot),
                 Printable(r.snapshotFailure).c_str());
    return static_cast<int>(ExitStatus::Processing);
  }
  return 0;
}

int CommandDemo(Args& args) {
  std::string dir = "deinterlace-demo";
  if (args.More()) dir = args.Take();
  if (args.More()) UsageError("demo", "takes at most one directory");
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) ProcessingError(dir, ErrnoText(errno));
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) UsageError(dir, "is not a directory");
  RunPlan plan;
  plan.in.input = "test:size=720x480,rate=30000/1001,frames=150";
  plan.output = dir + "/demo.mkv";
  plan.overwrite = true;  // the demo's own directory
  plan.snapshot = 45;     // 1.5 s in: the bar and the disc are on the move
  plan.snapshotDir = dir;
  plan.snapshotBefore = "before.png";
  plan.snapshotAfter = "after.png";
  plan.progress = ::isatty(STDERR_FILENO);
  plan.reportTally = true;
  const RunResult r = RunGraph(plan);
  if (!r.snapshotFailure.empty()) ProcessingError("--snapshot " + std::to_string(*plan.snapshot), r.snapshotFailure);
  std::printf("wrote %s (%s, %d x %d at %s frames/s), %s/before.png and %s/after.png (frame %lld)\n",
              plan.output.c_str(), r.written.c_str(), r.format.geometry.width, r.format.geometry.height,
              RationalText(r.format.rate).c_str(), dir.c_str(), dir.c_str(), static_cast<long long>(*plan.snapshot));
  std::printf("%lld frames in %.2f s (%.0f frames/s): %s\n", static_cast<long long>(r.inputFrames), r.seconds,
              r.seconds > 0 ? r.inputFrames / r.seconds : 0.0, r.tallyText.c_str());
  return 0;
}

int CommandInfo(Args& args) {
  if (args.More() && args.items[args.next] == "--filters") {
    args.Take();
    if (args.More()) UsageError("info --filters", "takes nothing more");
    return CommandListFilters();
  }
  RunPlan plan;
  bool help = false;
  const auto positional = ParseCommandOptions(args, &plan, &help);
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (positional.size() != 1) UsageError("info", "expects one INPUT");
  plan.in.input = positional[0];
  const auto reader = OpenInput(plan.in);
  const SourceInfo& i = reader->Info();
  std::printf("input:       %s (%s, %s)\n", plan.in.input.c_str(), i.container.c_str(), i.pixelFormat.c_str());
  std::printf("size:        %d x %d\n", i.geometry.width, i.geometry.height);
  std::printf("rate:        %s (%.3f frames/s)\n", RationalText(i.rate).c_str(), i.rate.Value());
  std::printf("format:      %s%s, %d bytes a frame (what the filter receives)\n", FormatName(i.geometry.format),
              i.geometry.bottomUp ? " bottom-up" : "", i.geometry.ImageSize());
  if (i.frameCount >= 0) {
    const double seconds = static_cast<double>(FrameStartTime(i.frameCount, i.rate)) / 1e7;
    const long ms = std::lround(seconds * 1000);
    std::printf("duration:    %02ld:%02ld:%02ld.%03ld (%lld frames)\n", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                ms % 1000, static_cast<long long>(i.frameCount));
  } else {
    std::printf("duration:    unknown\n");
  }
  std::printf("field order: %s\n", i.fieldOrder.empty() ? "unknown (taken as top field first)" : i.fieldOrder.c_str());
  const char* out = i.sourcePixFmt != AV_PIX_FMT_NONE ? PixelFormatName(i.sourcePixFmt) : FormatName(i.geometry.format);
  std::printf("conversion:  %s -> %s (the output's by default)\n", ConversionText(i).c_str(), out ? out : "?");
  if (!i.conversionNote.empty()) std::printf("note:        %s\n", i.conversionNote.c_str());
  if (const auto streams = reader->OtherStreams()) {
    for (const CopiedStream& c : streams->Streams())
      std::printf("also:        %s stream %d (%s), copied unchanged\n", c.kind.c_str(), c.inputIndex, c.codec.c_str());
  }
  return 0;
}

int CommandSettings(Args& args) {
  RunPlan plan;
  bool help = false;
  const auto positional = ParseCommandOptions(args, &plan, &help);
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!positional.empty()) UsageError(positional[0], "settings takes only --set, --call and the settings words");
  if (plan.json) {
    const std::string json = DescribeSettingsJson(plan.settings);
    std::printf("%s\n", json.c_str());
    return 0;
  }
  for (const std::string& line : DescribeSettings(plan.settings)) std::printf("%s\n", line.c_str());
  return 0;
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

// Standard output is checked as every other file: a full disk or a closed pipe fails.
int FinishStandardOutput(int status) {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int e = errno;
    if (status != 0) return status;  // the run's own failure was reported
    std::fprintf(stderr, "deinterlace: standard output: cannot write: %s\n", e ? ErrnoText(e).c_str() : "write error");
    return static_cast<int>(ExitStatus::Processing);
  }
  return status;
}

int Main(Args& args) {
  try {
    if (!args.More()) {
      std::fputs(kUsage, stderr);
      return static_cast<int>(ExitStatus::Usage);
    }
    const std::string command = args.Take();
    if (command == "-h" || command == "--help" || command == "help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (command == "--version" || command == "-version" || command == "version") {
      std::printf("deinterlace 2.0 (libavformat %s, libavcodec %s, libswscale %s)\n", AV_STRINGIFY(LIBAVFORMAT_VERSION),
                  AV_STRINGIFY(LIBAVCODEC_VERSION), AV_STRINGIFY(LIBSWSCALE_VERSION));
      return 0;
    }
    if (command == "run") return CommandRun(args);
    if (command == "demo") return CommandDemo(args);
    if (command == "info") return CommandInfo(args);
    if (command == "settings") return CommandSettings(args);
    if (command == "registry")
      return CommandRegistry({args.items.begin() + static_cast<std::ptrdiff_t>(args.next), args.items.end()});
    if (command == "register" || command == "unregister")
      return CommandRegister({args.items.begin() + static_cast<std::ptrdiff_t>(args.next), args.items.end()},
                             command == "unregister");
    UsageError(command, "unknown command (run, demo, info, settings, registry, register, unregister)");
  } catch (const HostError& e) {
    std::fflush(stdout);
    // A stop makes whatever was waiting fail; the stop is what the user wants to hear.
    if (CancelRequested()) {
      std::fprintf(stderr, "deinterlace: stopped by %s (%s: %s)\n", SignalName(CancelSignal()),
                   Printable(e.What()).c_str(), Printable(e.Why()).c_str());
      return CancelExitStatus();
    }
    std::fprintf(stderr, "deinterlace: %s: %s\n", Printable(e.What()).c_str(), Printable(e.Why()).c_str());
    return static_cast<int>(e.Status());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "deinterlace: memory: out of memory\n");
    return static_cast<int>(ExitStatus::Processing);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "deinterlace: error: %s\n", Printable(e.what()).c_str());
    return static_cast<int>(ExitStatus::Processing);
  }
}

}  // namespace

int main(int argc, char** argv) {
  InstallCancelHandlers();
  // A wait for another process's lock on a hive ends on a stop, as every other wait does.
  RegSetWaitCancel([] { return CancelRequested() ? 1 : 0; });
  Args args;
  for (int i = 1; i < argc; ++i) args.items.emplace_back(argv[i]);
  return FinishStandardOutput(Main(args));
}
