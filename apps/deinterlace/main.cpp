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

#include "Analyze.h"
#include "Cancel.h"
#include "HostError.h"
#include "MediaLibrary.h"
#include "RegistryDump.h"
#include "Runner.h"
#include "ServerCommands.h"
#include "SettingsWords.h"
#include "StreamCopy.h"
#include "platform/win32/Registry.h"
#include "ui/SheetCommand.h"

namespace {

// The whole string must be a decimal integer; blanks, a '+' and trailing text fail. A leading '-'
// is accepted, so each caller checks the range itself. *v may be changed even when this fails,
// which is harmless as long as the caller then throws, as the callers here do.
bool ParseInt(const std::string& s, int64_t* v) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *v);
  return ec == std::errc() && end == s.data() + s.size();
}

// A number as the command line writes it: '.' is the decimal separator whatever the
// locale (std::from_chars does not look at it).
bool ParseDecimal(const std::string& s, double* v) {
  // Refusing a sign here means that a parsed value is never negative. The fixed format leaves an
  // exponent unread, so "1e3" fails the end test, and isfinite turns away "inf" and "nan", which
  // from_chars itself accepts.
  if (s.empty() || s[0] == '+' || s[0] == '-') return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *v, std::chars_format::fixed);
  return ec == std::errc() && end == s.data() + s.size() && std::isfinite(*v);
}

// "N/D", "N:D" or a decimal as numerator and denominator, for messages about a rate.
std::optional<std::pair<double, double>> SplitRate(const std::string& v) {
  // A plain decimal gets the denominator 1, so "25" becomes {25, 1} and "30000:1001" becomes
  // {30000, 1001}. Zero passes on either side; the caller has to test for it.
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
  // Thousands may be written k or K, but millions only M; a small m stays among the digits and
  // fails the parse. "2.5M" is cut to "2.5" and scaled to 2500000.
  if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'K')) scale = 1e3;
  if (!digits.empty() && digits.back() == 'M') scale = 1e6;
  if (scale != 1) digits.pop_back();
  double v = 0;
  // The upper bound is tested on the scaled value, which also keeps the rounding below far inside
  // 64 bits.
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
    // Only the last part may have a fraction, so "1:02.5" is accepted and "1.5:00" is not. An
    // empty part, as in ":30", fails in ParseDecimal.
    if (!ParseDecimal(part, &v) || !(v >= 0) || (colon != std::string::npos && part.find('.') != std::string::npos))
      UsageError(option + " " + text, "expected seconds or [HH:]MM:SS[.mmm]");
    // Each further part makes the earlier ones sixty times larger: "1:02:03.5" goes 1, 62, 3723.5
    // and ends as 37235000000 units. Parts are not held below 60, so "90:00" is an hour and a
    // half.
    total = total * 60 + v;
    if (++parts > 3) UsageError(option + " " + text, "expected seconds or [HH:]MM:SS[.mmm]");
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  // A billion seconds is 1e16 units, well within int64_t; the limit must come before the
  // conversion, because rounding a larger double could overflow.
  if (total > 1e9) UsageError(option + " " + text, "too far");
  return static_cast<int64_t>(std::llround(total * 1e7));
}

// A cursor over the command line that the command, its options and their values all advance. Take
// does not check for the end, so More must be asked first.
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
  // Borrowed from the parser. Value moves this cursor, so the parser goes on after the value and
  // does not see it as an argument of its own.
  Args* args;

  // To be called once per option, since a second call would take another argument. The next
  // argument is taken whatever it looks like, even with a leading dash. "--name=" counts as a
  // value that is present but empty, which is left for the handler to judge.
  std::string Value() {
    if (attached) return *attached;
    if (!args->More()) UsageError(name, "needs a value");
    return args->Take();
  }
};

Option SplitOption(std::string text, Args& args) {
  const size_t eq = text.find('=');
  // Only the first '=' divides, so "--set=MergeFields=true" is --set with the value
  // "MergeFields=true". Options with a single dash are not split; their value is always the next
  // argument.
  if (text.rfind("--", 0) == 0 && eq != std::string::npos)
    return Option{text.substr(0, eq), text.substr(eq + 1), &args};
  return Option{std::move(text), std::nullopt, &args};
}

// Writes straight into the input description and sets inputSizeGiven last, once both numbers are
// known to be in range. A failure throws, so a half-written size goes no further.
void ParseInputSize(const std::string& v, InputSpec* in) {
  const size_t x = v.find('x');
  if (x == std::string::npos || !ParseInt(v.substr(0, x), &in->inputWidth) ||
      !ParseInt(v.substr(x + 1), &in->inputHeight))
    UsageError("--input-size " + v, "expected WIDTHxHEIGHT");
  if (in->inputWidth <= 0 || in->inputHeight <= 0) UsageError("--input-size " + v, "the size must be positive");
  if (in->inputWidth > 16384 || in->inputHeight > 16384) UsageError("--input-size " + v, "larger than 16384 x 16384");
  in->inputSizeGiven = true;
}

void ParseInputRate(const std::string& v, InputSpec* in) {
  in->inputRate = ParseRational(v);
  if (in->inputRate) return;
  // The reason in the user's terms: a rate too high for 100 ns time stamps, or not a rate.
  const auto pieces = SplitRate(v);
  // Compares by multiplying, so N/D needs no division: 400000/3 is above 300000 and gets the
  // message about time stamps, while 0/1 or plain text falls through to the general one.
  if (pieces && pieces->first > 0 && pieces->second > 0 && pieces->first > 100000.0 * pieces->second)
    UsageError("--input-rate " + v,
               "at most 100000 frames/s (time stamps count in 100 ns); give the real rate, "
               "e.g. 25, 30000/1001 or 29.97");
  UsageError("--input-rate " + v, "expected a positive rate: N, N/D or a decimal with '.' (e.g. 30000/1001, 29.97)");
}

void ParseFrames(const std::string& v, RunPlan* plan) {
  if (!ParseInt(v, &plan->frames) || plan->frames <= 0) UsageError("--frames " + v, "expected a positive count");
}

void ParseSnapshot(const std::string& v, RunPlan* plan) {
  const size_t colon = v.find(':');
  int64_t n = 0;
  // Without a colon, substr takes the whole text as the number. Frames count from 0, so "0" is the
  // first one.
  if (!ParseInt(v.substr(0, colon), &n) || n < 0) UsageError("--snapshot " + v, "expected N[:DIR] with N >= 0");
  plan->snapshot = n;
  if (colon != std::string::npos) {
    // Everything after the first colon is the directory, further colons included: "45:out:a" means
    // frame 45 in "out:a". Without a colon the plan keeps the directory it had.
    plan->snapshotDir = v.substr(colon + 1);
    if (plan->snapshotDir.empty()) UsageError("--snapshot " + v, "the directory is empty");
  }
}

// The names ffmpeg gives the deinterlacing filters it has.
bool IsDeinterlacingFilter(const std::string& chain) {
  // Looks at the name of the first filter only: "yadif=1,scale=640:480" gives "yadif". A chain
  // that opens with a label such as "[0:v]" gives an empty name and so gets the general refusal.
  // The result picks a message and nothing else; the chain is refused either way.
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
  // Copying is what happens anyway, so "copy" needs no change to the plan, and returning is
  // enough.
  if (value == "copy") return;
  UsageError(option + " " + value, std::string(kind) + " is copied unchanged (" + option +
                                       " copy, the default) or left out (" + leaveOut +
                                       "); deinterlace does not encode it");
}

// A file analyze writes: not standard output, which carries its text.
std::string AnalyzeFile(const std::string& option, const std::string& v) {
  // Checked while the options are parsed, so a bad name fails before the input is opened.
  if (v.empty()) UsageError(option, "the file name is empty");
  if (v == "-") UsageError(option + " -", "standard output carries the summary (--json for the whole analysis)");
  return v;
}

// ---- the options, one row each ---------------------------------------------------------------

// The commands that take options.
enum Command : unsigned { kRun = 1, kInfo = 2, kSettings = 4, kAnalyze = 8, kUi = 16 };
// Doubles as the request for the complete help: OptionsHelp and Usage compare against it to decide
// whether to show every command or just one.
constexpr unsigned kAllCommands = kRun | kInfo | kSettings | kAnalyze | kUi;
// The order in which the help and the option list name commands. A new command needs its bit here
// as well as in kAllCommands, or its name is left out of those lists.
constexpr unsigned kEveryCommand[] = {kRun, kInfo, kSettings, kAnalyze, kUi};

// Expects a single bit. A combination of commands matches none of the tests and would come out as
// "settings", which is why callers walk kEveryCommand and pass one at a time.
const char* CommandName(unsigned command) {
  return command == kRun       ? "run"
         : command == kInfo    ? "info"
         : command == kAnalyze ? "analyze"
         : command == kUi      ? "ui"
                               : "settings";
}

// What the options of one command line fill in. As in ffmpeg, the ffmpeg spellings before -i
// describe the input and the others the output.
struct ParseState {
  explicit ParseState(RunPlan* p) : plan(p) {}
  // Borrowed: the command function declares the plan before this state and reads it after parsing.
  // Handlers write most results there and keep in this struct only what needs a later decision.
  RunPlan* plan;
  AnalyzePlan analyze;       // analyze's own options
  std::string inputOption;   // -i INPUT
  bool help = false;         // -h, --help
  bool forced = false;       // --progress
  bool quiet = false;        // --quiet
  // Set by ParseOptions before the first option and cleared by the handler of -i. With no -i on
  // the line it is false throughout, so the ffmpeg spellings then describe the output.
  bool beforeInput = false;  // an -i follows: an ffmpeg option here is the input's
  std::string outputMuxer;   // -f NAME for a file: it must be the type OUTPUT's extension gives
  bool nullOutput = false;   // -f null: the frames are discarded, whatever OUTPUT says
  bool noOpen = false;       // ui --no-open
};

// A row of the option table: the spelling the help shows first, the other spellings, the
// argument (null: the option takes none), the commands that take it, its help text and what
// it does. The parser takes only these rows and the help is written from them alone.
struct OptionRow {
  const char* section;
  const char* spelling;
  const char* aliases;  // space-separated
  // Also tells the parser what to do: null makes it refuse an attached value and hand the handler
  // an empty string, anything else makes it fetch a value.
  const char* argument;
  unsigned commands;
  const char* help;
  // A plain function pointer, so the lambdas in the table cannot capture anything; whatever they
  // change is reached through s. The option is passed too, so that messages can quote the spelling
  // the user typed.
  void (*handle)(ParseState& s, Option& o, const std::string& value);
};

// One handler for all the settings words. It stores the canonical spelling, so --settings is
// queued as --import. Words without a FILE arrive with an empty value, and only those that need
// one refuse it. Appending to the same list as --set and --call is what keeps the order given on
// the command line.
void SettingsWordOption(ParseState& s, Option& o, const std::string& value) {
  std::string word;
  IsSettingsWord(o.name, &word);
  if (SettingsWordTakesFile(word) && value.empty()) UsageError(o.name, "the file name is empty");
  s.plan->settings.push_back(Setting{false, value, word});
}

// Sections in the order the help gives them.
constexpr const char* kInputSection = "input and the filter's format";
constexpr const char* kOutputSection = "output";
constexpr const char* kSettingsSection =
    "settings (with --set and --call, in the order given, on run and settings; FILE - is standard input for "
    "the words that read, standard output for those that write)";
constexpr const char* kRunSection = "the run";
constexpr const char* kFfmpegSection =
    "ffmpeg's spellings (as in ffmpeg, before -i they describe a raw input; after it, the output)";
constexpr const char* kRefusedSection = "ffmpeg's options with no counterpart (refused with what to use instead)";
constexpr const char* kGeneralSection = "general";

constexpr const char* kAnalyzeSection = "analyze (what is interlaced, in which order, and the settings that follow)";

constexpr unsigned kMedia = kRun | kInfo;
constexpr unsigned kInputs = kMedia | kAnalyze | kUi;  // the rows that describe the input

// Rows of one section must stay together, because OptionsHelp starts a heading whenever the
// section changes. Each spelling must occur once: FindOption returns the first match, and a second
// row with the same spelling would never be reached.
const OptionRow kOptions[] =
    {
        {kInputSection, "--format", nullptr, "yuy2|uyvy|rgb24|iyu2|gray8", kInputs,
         "the packed format handed to the filter",
         [](ParseState& s, Option&, const std::string& v) {
           auto f = PackedFormatFromName(v);
           if (!f) UsageError("--format " + v, "expected yuy2, uyvy, rgb24, iyu2 or gray8");
           s.plan->in.format = *f;
         }},
        {kInputSection, "--bottom-up", nullptr, nullptr, kInputs, "RGB frames in the bottom-up layout",
         [](ParseState& s, Option&, const std::string&) { s.plan->in.bottomUp = true; }},
        {kInputSection, "--input-format", nullptr, "rawvideo|y4m", kInputs, "the type of a raw input on standard input",
         [](ParseState& s, Option&, const std::string& v) { s.plan->in.inputFormat = v; }},
        {kInputSection, "--input-pix-fmt", nullptr, "NAME", kInputs, "a raw input's pixel format",
         [](ParseState& s, Option&, const std::string& v) { s.plan->in.inputPixFmt = v; }},
        {kInputSection, "--input-size", nullptr, "WxH", kInputs, "a raw input's size",
         [](ParseState& s, Option&, const std::string& v) { ParseInputSize(v, &s.plan->in); }},
        {kInputSection, "--input-rate", nullptr, "N/D", kInputs, "a raw input's frame rate",
         [](ParseState& s, Option&, const std::string& v) { ParseInputRate(v, &s.plan->in); }},
        {kInputSection, "--no-audio", "-an", nullptr, kMedia | kUi,
         "leave the sound out (by default it is copied unchanged)",
         [](ParseState& s, Option&, const std::string&) { s.plan->in.audio = false; }},
        {kInputSection, "--no-subtitles", "-sn", nullptr, kMedia | kUi,
         "leave the subtitles out (by default they are copied unchanged)",
         [](ParseState& s, Option&, const std::string&) { s.plan->in.subtitles = false; }},

        {kOutputSection, "--output-format", nullptr, "rawvideo|y4m", kRun, "the type of standard output",
         [](ParseState& s, Option&, const std::string& v) { s.plan->outputFormat = v; }},
        {kOutputSection, "--output-pix-fmt", nullptr, "NAME", kRun, "the output's pixel format (default: the input's)",
         [](ParseState& s, Option&, const std::string& v) { s.plan->outputPixFmt = v; }},
        {kOutputSection, "--codec", "-c:v -vcodec -codec:v", "NAME", kRun,
         "the video encoder (default: FFV1 in .mkv, .nut, .avi; else the file type's own, said in one line)",
         [](ParseState& s, Option& o, const std::string& v) {
           s.plan->codec = v;
           // An encoder is needed because the filter makes new pictures. Copying is refused here
           // by name, with an explanation, before the value can be taken for that of an encoder.
           if (v == "copy")
             UsageError(o.name + " copy", "deinterlaced video is new video, so it is encoded: " + o.name +
                                              " NAME picks the encoder (FFV1 by default in .mkv)");
         }},
        {kOutputSection, "--crf", "-crf", "N", kRun, "the encoder's constant rate factor",
         [](ParseState& s, Option&, const std::string& v) {
           // The text is stored exactly as typed; the number parsed below only proves that it is
           // one and is then dropped.
           s.plan->crf = v;
           double d = 0;
           if (!ParseDecimal(v, &d)) UsageError("--crf " + v, "expected a number");
         }},
        {kOutputSection, "--preset", "-preset", "NAME", kRun, "the encoder's preset",
         [](ParseState& s, Option&, const std::string& v) { s.plan->preset = v; }},
        {kOutputSection, "--bitrate", "-b:v", "N[k|M]", kRun, "the encoder's bit rate",
         [](ParseState& s, Option&, const std::string& v) { s.plan->bitrate = ParseBitrate(v); }},
        {kOutputSection, "--codec-opt", nullptr, "KEY=VALUE", kRun, "an option of the encoder",
         [](ParseState& s, Option&, const std::string& v) {
           // Cut at the first '=', so the value may contain more of them: "params=a=1:b=2" has the
           // key "params". An empty value is allowed, an empty key is not. Repeating the option
           // adds entries rather than replacing them.
           const size_t eq = v.find('=');
           if (eq == std::string::npos || eq == 0) UsageError("--codec-opt " + v, "expected KEY=VALUE");
           s.plan->codecOptions.emplace_back(v.substr(0, eq), v.substr(eq + 1));
         }},
        {kOutputSection, "--field-order", nullptr, "tff|bff", kRun,
         "the input's field order when it declares none or a wrong one (none declared: top field first, said in a "
         "warning)",
         [](ParseState& s, Option&, const std::string& v) {
           // "top" and "bottom" are accepted as well, though the help shows the short names alone.
           if (v == "tff" || v == "top") {
             s.plan->fieldOrder = FieldOrder::TopFirst;
           } else if (v == "bff" || v == "bottom") {
             s.plan->fieldOrder = FieldOrder::BottomFirst;
           } else {
             UsageError("--field-order " + v, "expected tff or bff");
           }
         }},
        {kOutputSection, "--only-interlaced", nullptr, nullptr, kRun, "frames not marked interlaced pass untouched",
         [](ParseState& s, Option&, const std::string&) { s.plan->onlyInterlaced = true; }},
        {kOutputSection, "--overwrite", "-y", nullptr, kRun | kAnalyze,
         "overwrite an existing OUTPUT (analyze: its files)",
         [](ParseState& s, Option&, const std::string&) { s.plan->overwrite = true; }},

        {kSettingsSection, "--set", nullptr, "NAME=VALUE", kRun | kSettings | kUi,
         "set a filter property (see deinterlace settings)",
         [](ParseState& s, Option&, const std::string& v) {
           // The flag tells an assignment from a call, and the word stays empty. The commands
           // recognise a settings word by its non-empty word, so the text of --set is not taken
           // for a FILE.
           s.plan->settings.push_back(Setting{false, v});
         }},
        {kSettingsSection, "--call", nullptr, "'Name(arg, ...)'", kRun | kSettings | kUi,
         "call a filter method, e.g. --call 'AddSegment(0)' or --call 'ExportSettings(\"out.xml\")'",
         [](ParseState& s, Option&, const std::string& v) {
           s.plan->settings.push_back(Setting{true, v});
         }},
        {kSettingsSection, "--import", "--settings", "FILE", kRun | kSettings | kUi,
         "settings from an XML file, or an INI file's section", SettingsWordOption},
        {kSettingsSection, "--export", nullptr, "FILE", kRun | kSettings | kUi, "the settings as an XML file",
         SettingsWordOption},
        {kSettingsSection, "--commit", nullptr, nullptr, kRun | kSettings | kUi,
         "write the user's settings in the registry", SettingsWordOption},
        {kSettingsSection, "--load", nullptr, nullptr, kRun | kSettings | kUi,
         "read the user's settings from the registry", SettingsWordOption},
        {kSettingsSection, "--write-image", nullptr, "FILE", kRun | kSettings | kUi, "write the settings image",
         SettingsWordOption},
        {kSettingsSection, "--read-image", nullptr, "FILE", kRun | kSettings | kUi, "read the settings image",
         SettingsWordOption},
        {kSettingsSection, "--save-stream", nullptr, "FILE", kRun | kSettings | kUi,
         "write the filter's data in a saved graph", SettingsWordOption},
        {kSettingsSection, "--load-stream", nullptr, "FILE", kRun | kSettings | kUi,
         "read the filter's data from a saved graph", SettingsWordOption},
        {kSettingsSection, "--json", nullptr, nullptr, kSettings | kAnalyze,
         "print the settings as one JSON object (analyze: the whole analysis, per-frame measures too)",
         [](ParseState& s, Option&, const std::string&) {
           // Two commands share this option and read different plans, settings the first and
           // analyze the second. The handler does not know which one is running, so it sets both.
           s.plan->json = true;
           s.analyze.json = true;
         }},

        {kRunSection, "--start", "-ss", "TIME", kRun | kAnalyze, "start at TIME (seconds, or [HH:]MM:SS[.mmm])",
         [](ParseState& s, Option&, const std::string& v) { s.plan->start = ParseTime(v, "--start"); }},
        {kRunSection, "--duration", "-t", "TIME", kRun | kAnalyze, "stop after TIME of input",
         [](ParseState& s, Option&, const std::string& v) {
           s.plan->duration = ParseTime(v, "--duration");
           // Tested after rounding to 100 ns units, so a time too short to count as one unit is
           // refused like zero. --start has no such test, as starting at 0 is meaningful.
           if (*s.plan->duration <= 0) UsageError("--duration", "must be positive");
         }},
        {kRunSection, "--frames", "-frames:v -vframes", "N", kRun | kAnalyze, "stop after N input frames",
         [](ParseState& s, Option&, const std::string& v) { ParseFrames(v, s.plan); }},
        {kRunSection, "--method", nullptr, "interpolate|adaptive", kRun | kSettings,
         "how a rebuilt row is made (adaptive: also from the frames around it, full detail where the picture is "
         "still; each frame comes out when the next one is in)",
         [](ParseState& s, Option&, const std::string& v) {
           if (v == "interpolate")
             s.plan->method = 0;
           else if (v == "adaptive")
             s.plan->method = 1;
           else
             UsageError("--method " + v, "expected interpolate or adaptive");
         }},
        {kRunSection, "--threads", "-threads", "N", kRun, "threads one frame is split across (0: the default, 1: none)",
         [](ParseState& s, Option&, const std::string& v) {
           if (!ParseInt(v, &s.plan->threads) || s.plan->threads < 0 || s.plan->threads > 1024)
             UsageError("--threads " + v, "expected a count from 0 (the default) to 1024");
         }},
        {kRunSection, "--snapshot", nullptr, "N[:DIR]", kRun, "write input frame N and its output(s) as PNG",
         [](ParseState& s, Option&, const std::string& v) { ParseSnapshot(v, s.plan); }},
        {kRunSection, "--progress", nullptr, nullptr, kRun | kAnalyze, "force the progress line on",
         [](ParseState& s, Option&, const std::string&) { s.forced = true; }},
        {kRunSection, "--quiet", "-q", nullptr, kRun | kAnalyze, "force the progress line off",
         [](ParseState& s, Option&, const std::string&) { s.quiet = true; }},

        {kFfmpegSection, "-i", nullptr, "INPUT", kInputs, "the input, in place of the first argument",
         [](ParseState& s, Option&, const std::string& v) {
           if (!s.inputOption.empty()) UsageError("-i", "given twice");
           if (v.empty()) UsageError("-i", "the input is empty");
           s.inputOption = v;
           // From here on -pix_fmt and -f describe the output, and -r and -s are refused. The
           // order on the command line therefore matters, as it does in ffmpeg.
           s.beforeInput = false;
         }},
        {kFfmpegSection, "-pix_fmt", nullptr, "NAME", kInputs, "before -i --input-pix-fmt, after it --output-pix-fmt",
         [](ParseState& s, Option&, const std::string& v) {
           (s.beforeInput ? s.plan->in.inputPixFmt : s.plan->outputPixFmt) = v;
         }},
        {kFfmpegSection, "-f", nullptr, "rawvideo|yuv4mpegpipe|null", kInputs,
         "before -i a raw input's type; after it the output's (null: discard the frames)",
         [](ParseState& s, Option&, const std::string& v) {
           // Translates ffmpeg's name for Y4M into the one --input-format and --output-format use,
           // so both spellings leave the same value in the plan. Other names pass unchanged.
           const std::string format = v == "yuv4mpegpipe" || v == "yuv4mpeg" ? "y4m" : v;
           if (s.beforeInput) {
             if (format != "rawvideo" && format != "y4m")
               UsageError("-f " + v + " (before -i)",
                          "the input's file type is found from its contents; before -i, -f takes "
                          "rawvideo or yuv4mpegpipe (raw frames on standard input)");
             s.plan->in.inputFormat = format;
           } else if (format == "null") {
             // Kept apart from the output name, because OUTPUT may still be to come; CommandRun
             // replaces it after parsing.
             s.nullOutput = true;
           } else if (format == "rawvideo" || format == "y4m") {
             s.plan->outputFormat = format;
           } else {
             // Cannot be judged yet, since OUTPUT may not have been read. CommandRun hands it to
             // CheckOutputMuxer once the name is known.
             s.outputMuxer = v;
           }
         }},
        {kFfmpegSection, "-r", nullptr, "RATE", kInputs, "before -i, a raw input's rate (--input-rate)",
         [](ParseState& s, Option&, const std::string& v) {
           // Refused rather than ignored, so nobody believes the output rate was changed. This
           // also applies when the line has no -i at all: "run -r 25 IN OUT" ends here, and
           // --input-rate is the way to say it.
           if (!s.beforeInput)
             UsageError("-r " + v,
                        "the output runs at the input's rate (twice it with --set DoubleFrameRate=true); "
                        "a raw input's rate is -r before -i, or --input-rate");
           ParseInputRate(v, &s.plan->in);
         }},
        {kFfmpegSection, "-s", "-video_size", "WxH", kInputs, "before -i, a raw input's size (--input-size)",
         [](ParseState& s, Option& o, const std::string& v) {
           // Quotes o.name because the row has two spellings, and the message should show the one
           // that was used.
           if (!s.beforeInput)
             UsageError(o.name + " " + v,
                        "deinterlace does not scale: the output has the input's size; a raw input's "
                        "size is " +
                            o.name + " before -i, or --input-size");
           ParseInputSize(v, &s.plan->in);
         }},
        {kFfmpegSection, "-c:a", "-acodec -codec:a", "copy", kMedia, "copy the sound (the default)",
         [](ParseState&, Option& o, const std::string& v) { StreamCopyOnly(o.name, v, "sound", "-an"); }},
        {kFfmpegSection, "-c:s", "-scodec -codec:s", "copy", kMedia, "copy the subtitles (the default)",
         [](ParseState&, Option& o, const std::string& v) { StreamCopyOnly(o.name, v, "a subtitle stream", "-sn"); }},
        {kFfmpegSection, "-hide_banner", "-nostdin", nullptr, kInputs,
         "accepted: there is no banner, and standard input is read only when it is INPUT",
         [](ParseState&, Option&, const std::string&) {}},

        {kRefusedSection, "-c", "-codec", "NAME", kInputs, "use -c:v NAME; sound and subtitles are copied already",
         [](ParseState&, Option& o, const std::string& v) {
           UsageError(o.name + " " + v,
                      "deinterlaced video is always encoded: -c:v NAME picks its encoder; sound and "
                      "subtitles are copied unchanged already");
         }},
        {kRefusedSection, "-vf", "-filter:v -filter_complex -lavfi", "FILTERS", kInputs,
         "deinterlace runs no FFmpeg filter; use --set and --call",
         [](ParseState&, Option& o, const std::string& v) { RefuseFilterChain(o.name, v); }},
        {kRefusedSection, "-map", nullptr, "SPEC", kInputs,
         "the streams are chosen by the host; -an and -sn leave some out",
         [](ParseState&, Option&, const std::string& v) {
           UsageError("-map " + v,
                      "deinterlace chooses the streams itself: the input's best video stream, with every sound and "
                      "subtitle stream copied (-map 0 but for more video and data); -an and -sn leave those out");
         }},

        {kAnalyzeSection, "--min-stretch", nullptr, "TIME", kAnalyze,
         "the shortest stretch of one kind that gets a line and a segment (default 1 s)",
         [](ParseState& s, Option&, const std::string& v) {
           const int64_t t = ParseTime(v, "--min-stretch");
           // Tests the rounded units, so 0.00000001 s, which rounds to 0, is refused together with
           // 0 itself. The plan wants seconds, hence the division below.
           if (t <= 0) UsageError("--min-stretch " + v, "must be positive");
           s.analyze.minStretchSeconds = static_cast<double>(t) / 1e7;
         }},
        {kAnalyzeSection, "--csv", nullptr, "FILE", kAnalyze, "one row per frame",
         [](ParseState& s, Option&, const std::string& v) { s.analyze.csv = AnalyzeFile("--csv", v); }},
        {kAnalyzeSection, "--plot", nullptr, "FILE.svg", kAnalyze,
         "the measure over time, the stretches, the suggested threshold and the scene cuts",
         [](ParseState& s, Option&, const std::string& v) { s.analyze.plot = AnalyzeFile("--plot", v); }},
        {kAnalyzeSection, "--suggest", nullptr, "FILE.xml", kAnalyze,
         "the settings that follow, as --import reads them",
         [](ParseState& s, Option&, const std::string& v) { s.analyze.suggest = AnalyzeFile("--suggest", v); }},
        {kAnalyzeSection, "--auto-settings", nullptr, nullptr, kRun,
         "analyze the input first and import the suggestion before the other settings (not on standard input or a "
         "FIFO)",
         [](ParseState& s, Option&, const std::string&) { s.plan->autoSettings = true; }},

        {kGeneralSection, "--no-open", nullptr, nullptr, kUi, "print the sheet's address without opening a browser",
         [](ParseState& s, Option&, const std::string&) { s.noOpen = true; }},
        {kGeneralSection, "--help", "-h", nullptr, kAllCommands, "this text",
         [](ParseState& s, Option&, const std::string&) { s.help = true; }},
};

// The spellings of a row: its own, then its aliases.
std::vector<std::string> Spellings(const OptionRow& row) {
  std::vector<std::string> names{row.spelling};
  if (row.aliases) {
    const std::string all = row.aliases;
    // The aliases must be separated by exactly one space: two in a row would yield an empty
    // spelling. "-c:v -vcodec -codec:v" gives three names, the last one taken up to the end of the
    // text.
    for (size_t at = 0; at < all.size();) {
      const size_t space = all.find(' ', at);
      names.push_back(all.substr(at, space == std::string::npos ? std::string::npos : space - at));
      if (space == std::string::npos) break;
      at = space + 1;
    }
  }
  return names;
}

// Matches whole spellings, with no abbreviations, so adding an option cannot change the meaning of
// an existing command line. The result points into the static table and stays valid; null means no
// row has that name.
const OptionRow* FindOption(const std::string& name) {
  for (const OptionRow& row : kOptions)
    for (const std::string& spelling : Spellings(row))
      if (spelling == name) return &row;
  return nullptr;
}

// The option lines of the commands in `commands`, section by section, from the table.
std::string OptionsHelp(unsigned commands) {
  std::string text;
  const char* section = nullptr;
  for (const OptionRow& row : kOptions) {
    // One common bit is enough, so the same loop serves the help of a single command and the
    // complete text.
    if (!(row.commands & commands)) continue;
    // Compares the text rather than the pointers, since equal strings need not share an address.
    // The first row printed has no section before it and always opens one.
    if (!section || std::strcmp(section, row.section) != 0) {
      section = row.section;
      text += std::string("\n") + section + ":\n";
    }
    std::string names;
    for (const std::string& spelling : Spellings(row)) names += (names.empty() ? "" : ", ") + spelling;
    std::string line = "  " + names + (row.argument ? std::string(" ") + row.argument : "");
    // The commands are named only in the complete help, where the reader cannot tell otherwise:
    // --no-audio ends in "[run, info, ui]". A row that every command takes, such as --help, gets
    // no list.
    if (commands == kAllCommands && row.commands != kAllCommands) {
      std::string which;
      for (unsigned c : kEveryCommand)
        if (row.commands & c) which += (which.empty() ? "" : ", ") + std::string(CommandName(c));
      line += "  [" + which + "]";
    }
    text += line + "\n      " + row.help + "\n";
  }
  return text;
}

const char kCommands[] =
    "usage: deinterlace run [options] INPUT OUTPUT\n"
    "       deinterlace demo [DIR]\n"
    "       deinterlace info [input options] INPUT\n"
    "       deinterlace analyze [input options] [--json] [--csv FILE] [--plot FILE.svg] [--suggest FILE.xml] INPUT\n"
    "       deinterlace settings [--set NAME=VALUE] [--call 'Name(args)'] [settings words] [--json]\n"
    "       deinterlace ui [input options] [--set/--call/settings words] [--no-open] [INPUT]\n"
    "                  the property pages in a browser beside a preview of INPUT (default test:)\n"
    "       deinterlace registry dump [KEY]   (KEY e.g. HKCU\\SOFTWARE\\Tevolar; default HKCU)\n"
    "       deinterlace info --filters        the filters the filter mapper knows\n"
    "       deinterlace register [--machine] [MODULE]\n"
    "       deinterlace unregister [--machine] [MODULE]\n"
    "                  (un)register a filter module (default: the one this host uses) in the\n"
    "                  per-user classes, or with --machine in the machine-wide classes;\n"
    "                  unregister also deletes the filter's committed settings of this user\n"
    "       deinterlace help --options        every option, one a line, with its commands\n";

// Usage cuts this text at the first "OUTPUT" for the commands that have none. The INPUT part must
// therefore come first and must not contain that word.
const char kArguments[] =
    "\n"
    "INPUT   a video file, - for standard input (Y4M, or raw with --input-format rawvideo),\n"
    "        or test:[size=WxH,rate=N/D,frames=N] for the built-in interlaced test pictures\n"
    "OUTPUT  a file (.mkv, .avi, .mov, .y4m, .yuv), - for standard output (Y4M, or raw\n"
    "        with --output-format rawvideo), or null\n";

// The whole usage text, or one command's.
std::string Usage(unsigned commands) {
  if (commands == kAllCommands) return std::string(kCommands) + kArguments + OptionsHelp(kAllCommands);
  // Past this point the argument is a single command, as CommandName requires.
  const std::string command = CommandName(commands);
  std::string text = command == "run"       ? "usage: deinterlace run [options] INPUT OUTPUT\n"
                     : command == "info"    ? "usage: deinterlace info [options] INPUT\n"
                     : command == "analyze" ? "usage: deinterlace analyze [options] INPUT\n"
                     : command == "ui"      ? "usage: deinterlace ui [options] [INPUT]\n"
                                            : "usage: deinterlace settings [options]\n";
  if (command == "analyze" || command == "ui")
    text += std::string(kArguments).substr(0, std::string(kArguments).find("OUTPUT"));
  // run and info show both arguments, analyze and ui got the INPUT part above, and settings takes
  // no positional argument, so it shows neither.
  if (command != "settings" && command != "analyze" && command != "ui") text += kArguments;
  return text + OptionsHelp(commands);
}

// One line per spelling: the spelling, its argument or "-", and the commands that take it.
void ListOptions() {
  // Each spelling gets a line of its own in a fixed three-column form, for example "--crf value
  // run" or "-an - run,info,ui". The commands are joined without blanks, so the columns can be
  // split at spaces.
  for (const OptionRow& row : kOptions) {
    std::string which;
    for (unsigned c : kEveryCommand)
      if (row.commands & c) which += (which.empty() ? "" : ",") + std::string(CommandName(c));
    for (const std::string& spelling : Spellings(row))
      std::printf("%s %s %s\n", spelling.c_str(), row.argument ? "value" : "-", which.c_str());
  }
}

// Whether an -i follows among the arguments still to come.
bool InputOptionFollows(const Args& args) {
  // Has to look ahead, because an option before -i is handled before -i itself is reached. The
  // search begins at the cursor, after the command name, and compares whole arguments.
  return std::find(args.items.begin() + static_cast<std::ptrdiff_t>(args.next), args.items.end(), "-i") !=
         args.items.end();
}

// Parses the options of `command` by the table; returns the positional arguments.
std::vector<std::string> ParseOptions(Args& args, unsigned command, ParseState* state) {
  // The one loop behind every command that has options. Each argument is either positional or
  // looked up in the table, checked against the command, given its value and handed to its row's
  // handler. Handlers run in the order typed, so for a plain field the last option wins, while
  // settings accumulate. The first error throws and ends the parse.
  std::vector<std::string> positional;
  state->beforeInput = InputOptionFollows(args);
  while (args.More()) {
    std::string a = args.Take();
    // Everything after a bare "--" is positional, which is how a file whose name begins with a
    // dash can be given.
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
    const OptionRow* row = FindOption(option.name);
    if (!row) UsageError(option.name, "unknown option (see deinterlace --help)");
    if (!(row->commands & command))
      UsageError(option.name, std::string("not an option of deinterlace ") + CommandName(command) +
                                  " (see deinterlace " + CommandName(command) + " --help)");
    if (!row->argument && option.attached) UsageError(option.name, "takes no value");
    // Read before the handler runs, so a missing value is reported in the same way for every
    // option.
    const std::string value = row->argument ? option.Value() : std::string();
    row->handle(*state, option, value);
  }
  // --quiet wins when both are given, in either order. With neither, the progress line appears
  // only when standard error is a terminal, which keeps it out of logs.
  state->plan->progress = !state->quiet && (state->forced || ::isatty(STDERR_FILENO));
  // -i INPUT stands for the first positional argument.
  if (!state->inputOption.empty()) positional.insert(positional.begin(), state->inputOption);
  return positional;
}

// -f NAME for a file: the type its extension gives, said again (anything else is refused).
void CheckOutputMuxer(const ParseState& spelling, const std::string& output) {
  // Nothing to check unless -f named a real file type: rawvideo, Y4M and null were sorted out by
  // the option's handler and do not arrive here.
  if (spelling.outputMuxer.empty()) return;
  const std::string what = "-f " + spelling.outputMuxer;
  if (output == "-" || output == "null")
    UsageError(what, "standard output carries raw frames (-f rawvideo) or Y4M (-f yuv4mpegpipe) only");
  bool onePicture = false;
  const std::string muxer = Media().guessMuxer(output, &onePicture);
  // -f cannot change the type, it can only agree with it. An empty guess means the extension says
  // nothing, and the message then lists examples instead of the type found.
  if (muxer != spelling.outputMuxer)
    UsageError(what, "the file type follows OUTPUT's extension" +
                         (muxer.empty() ? std::string(" (.mkv, .mp4, .mov, .ts, .avi ...)")
                                        : " (" + muxer + " for " + Printable(output) + ")") +
                         "; -f takes rawvideo, yuv4mpegpipe, null, or that type");
}

// Parses, settles what depends on several options at once, runs the graph and reports. The
// conflicts are checked before RunGraph, so a contradictory command line fails before any frame is
// processed.
int CommandRun(Args& args) {
  RunPlan plan;
  ParseState spelling{&plan};
  const auto positional = ParseOptions(args, kRun, &spelling);
  // Asked after the whole line is parsed but before the arguments are counted: "run --help" works
  // without INPUT and OUTPUT, while a wrong option beside it is still an error.
  if (spelling.help) {
    std::fputs(Usage(kRun).c_str(), stdout);
    return 0;
  }
  if (positional.size() != 2) UsageError("run", "expects INPUT and OUTPUT");
  plan.in.input = positional[0];
  // With -f null the second argument is still required but its text is dropped, so ffmpeg's habit
  // of writing "-f null -" discards the frames and does not send them to standard output.
  plan.output = spelling.nullOutput ? "null" : positional[1];
  if (!spelling.nullOutput) CheckOutputMuxer(spelling, plan.output);
  // INPUT or OUTPUT "-" is the video: a settings word cannot use that stream as well.
  for (const Setting& s : plan.settings) {
    // An empty word marks a --set or --call, whose text is no FILE. Of the words, only those using
    // "-" can compete with the video for a stream.
    if (s.word.empty() || s.text != "-") continue;
    const bool reads = SettingsWordReads(s.word);
    if (reads && plan.in.input == "-") UsageError(s.word + " -", "standard input carries the video (INPUT is -)");
    if (!reads && plan.output == "-") UsageError(s.word + " -", "standard output carries the video (OUTPUT is -)");
  }
  // The suggestion comes first, so that the user's own settings change it again.
  std::unique_ptr<CAutoSettings> automatic;
  // The pointer is declared outside this block so that the object whose File() is queued below
  // still exists while RunGraph imports that file.
  if (plan.autoSettings) {
    // Built from the plan before the import is added to it, so the analysis sees the user's plan
    // without its own result.
    automatic = std::make_unique<CAutoSettings>(plan);
    // Queued as an ordinary --import and run like any other word. With one --set from the user,
    // the list becomes the import followed by that --set.
    plan.settings.insert(plan.settings.begin(), Setting{false, automatic->File(), "--import"});
    plan.autoSettingsText = automatic->Summary();
  }
  const RunResult r = RunGraph(plan);
  // These go out even with --quiet, which silences only the progress line and the summary below.
  for (const std::string& m : r.messages) std::fprintf(stderr, "%s\n", m.c_str());
  if (plan.progress) {
    std::fprintf(stderr, "%s: %lld frames in, %lld out (%s), %s, %.2f s (%.1f frames/s)\n",
                 Printable(plan.output).c_str(), static_cast<long long>(r.inputFrames),
                 static_cast<long long>(r.outputFrames), r.tallyText.c_str(), Printable(r.written).c_str(), r.seconds,
                 r.seconds > 0 ? r.inputFrames / r.seconds : 0.0);
  }
  // The run itself has finished and its output is written by now; a failed snapshot does not undo
  // that, but the exit status must still tell a script that something asked for is missing.
  if (!r.snapshotFailure.empty()) {
    std::fprintf(stderr, "deinterlace: --snapshot %lld: %s\n", static_cast<long long>(*plan.snapshot),
                 Printable(r.snapshotFailure).c_str());
    return static_cast<int>(ExitStatus::Processing);
  }
  return 0;
}

// Runs the same graph as the run command on a fixed plan, so it needs no input file and no
// options. It takes a directory at most; the plan's fields are filled in directly and do not pass
// through the option table.
int CommandDemo(Args& args) {
  std::string dir = "deinterlace-demo";
  if (args.More()) dir = args.Take();
  if (args.More()) UsageError("demo", "takes at most one directory");
  // An existing directory is fine, so the demo can be repeated. Missing parents are not made:
  // "a/b" fails when there is no "a".
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) ProcessingError(dir, ErrnoText(errno));
  struct stat st {};
  // EEXIST is also what mkdir says when the name belongs to a plain file, so the kind has to be
  // looked at separately. stat follows links, and a link to a directory is accepted.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) UsageError(dir, "is not a directory");
  RunPlan plan;
  // 150 frames at this rate last 150 * 1001 / 30000 = 5.005 s, which leaves room for the snapshot
  // at frame 45.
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
  // Unlike in the run command, a failed snapshot throws here: the lines below would otherwise
  // announce two pictures that were not written.
  if (!r.snapshotFailure.empty()) ProcessingError("--snapshot " + std::to_string(*plan.snapshot), r.snapshotFailure);
  std::printf("wrote %s (%s, %d x %d at %s frames/s), %s/before.png and %s/after.png (frame %lld)\n",
              plan.output.c_str(), r.written.c_str(), r.format.geometry.width, r.format.geometry.height,
              RationalText(r.format.rate).c_str(), dir.c_str(), dir.c_str(), static_cast<long long>(*plan.snapshot));
  std::printf("%lld frames in %.2f s (%.0f frames/s): %s\n", static_cast<long long>(r.inputFrames), r.seconds,
              r.seconds > 0 ? r.inputFrames / r.seconds : 0.0, r.tallyText.c_str());
  return 0;
}

int CommandInfo(Args& args) {
  // Handled before the option parser, which has no row for it and would call it unknown. It is
  // recognised only as the first argument, and it takes no INPUT.
  if (args.More() && args.items[args.next] == "--filters") {
    args.Take();
    if (args.More()) UsageError("info --filters", "takes nothing more");
    return CommandListFilters();
  }
  RunPlan plan;
  ParseState state{&plan};
  const auto positional = ParseOptions(args, kInfo, &state);
  if (state.help) {
    std::fputs(Usage(kInfo).c_str(), stdout);
    return 0;
  }
  if (positional.size() != 1) UsageError("info", "expects one INPUT");
  plan.in.input = positional[0];
  // The readers' own line speaks of a run's output.
  struct stat st {};
  // Limited to regular files, because a pipe or a device may report size 0 and still deliver data.
  // A name that stat does not find, such as "test:", goes on to OpenInput.
  if (plan.in.input != "-" && ::stat(plan.in.input.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
    ProcessingError(plan.in.input, "is empty: it holds no frames");
  const auto reader = OpenInput(plan.in);
  const SourceInfo& i = reader->Info();
  std::printf("input:       %s (%s, %s)\n", plan.in.input.c_str(), i.container.c_str(), i.pixelFormat.c_str());
  std::printf("size:        %d x %d\n", i.geometry.width, i.geometry.height);
  std::printf("rate:        %s (%.3f frames/s)\n", RationalText(i.rate).c_str(), i.rate.Value());
  std::printf("format:      %s%s, %d bytes a frame (what the filter receives)\n", FormatName(i.geometry.format),
              i.geometry.bottomUp ? " bottom-up" : "", i.geometry.ImageSize());
  // A negative count means the source cannot tell its length, so a count of 0 still prints a
  // duration of zero.
  if (i.frameCount >= 0) {
    // The start of the frame after the last one is the end of the last one: 300 frames at
    // 30000/1001 give 10.01 s.
    const double seconds = static_cast<double>(FrameStartTime(i.frameCount, i.rate)) / 1e7;
    // Rounded once, to whole milliseconds, before being split. 59.9996 s becomes 60000 ms and
    // prints as 00:01:00.000; rounding the parts separately could show 60 seconds or 1000
    // milliseconds.
    const long ms = std::lround(seconds * 1000);
    std::printf("duration:    %02ld:%02ld:%02ld.%03ld (%lld frames)\n", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                ms % 1000, static_cast<long long>(i.frameCount));
  } else {
    std::printf("duration:    unknown\n");
  }
  std::printf("field order: %s\n", i.fieldOrder.empty() ? "unknown (taken as top field first)" : i.fieldOrder.c_str());
  // A source without a library pixel format is described by the packed format the filter gets. The
  // name can still be null, which the print below shows as "?".
  const char* out = i.sourcePixFmt != AV_PIX_FMT_NONE ? PixelFormatName(i.sourcePixFmt) : FormatName(i.geometry.format);
  std::printf("conversion:  %s -> %s (the output's by default)\n", ConversionText(i).c_str(), out ? out : "?");
  if (!i.conversionNote.empty()) std::printf("note:        %s\n", i.conversionNote.c_str());
  // Null when the source has no further streams to offer, so the pointer is tested before the list
  // is walked.
  if (const auto streams = reader->OtherStreams()) {
    for (const CopiedStream& c : streams->Streams())
      std::printf("also:        %s stream %d (%s), copied unchanged\n", c.kind.c_str(), c.inputIndex, c.codec.c_str());
  }
  return 0;
}

int CommandAnalyze(Args& args) {
  RunPlan plan;
  ParseState state{&plan};
  const auto positional = ParseOptions(args, kAnalyze, &state);
  if (state.help) {
    std::fputs(Usage(kAnalyze).c_str(), stdout);
    return 0;
  }
  if (positional.size() != 1) UsageError("analyze", "expects one INPUT");
  // The shared options went into the run plan and analyze's own into the state. This reference
  // gathers both, so --csv, --plot, --suggest, --json and --min-stretch are already set in it.
  AnalyzePlan& a = state.analyze;
  // Must come first: copying the whole input description after the three lines below would undo
  // them.
  a.in = plan.in;
  a.in.input = positional[0];
  // Only pictures are measured, so sound and subtitles are turned off here; analyze does not
  // accept the options that would do it.
  a.in.audio = false;
  a.in.subtitles = false;
  a.start = plan.start;
  a.duration = plan.duration;
  a.frames = plan.frames;
  a.overwrite = plan.overwrite;
  a.progress = plan.progress;
  RunAnalyze(a);
  return 0;
}

// Applies the settings to a filter without any video and prints what results. A settings word may
// itself write to standard output, and the code below makes sure the listing does not get mixed
// into that.
int CommandSettings(Args& args) {
  RunPlan plan;
  ParseState state{&plan};
  const auto positional = ParseOptions(args, kSettings, &state);
  if (state.help) {
    std::fputs(Usage(kSettings).c_str(), stdout);
    return 0;
  }
  if (!positional.empty()) UsageError(positional[0], "settings takes only --set, --call and the settings words");
  // What a word writes to standard output (FILE -) is all that goes there.
  const bool wordWritesOutput = std::any_of(plan.settings.begin(), plan.settings.end(), [](const Setting& s) {
    // Looks for a word that writes and has "-" as its FILE; "--import -" reads, so it leaves
    // standard output free for the listing.
    return !s.word.empty() && s.text == "-" && !SettingsWordReads(s.word);
  });
  // An explicit --json cannot be honoured here, so it is an error. The plain listing was not asked
  // for by name and is simply left out further down.
  if (plan.json && wordWritesOutput) UsageError("--json", "standard output carries what a settings word writes there");
  // A stop asked for while the filter was made or described prints nothing.
  if (plan.json) {
    const std::string json = DescribeSettingsJson(plan.settings, plan.method);
    // Checked after the call returns, because a stop may have cut the work short; the throw lets
    // Main name the signal and choose the exit status.
    if (CancelRequested()) ProcessingError("settings", "stopped before the settings were printed");
    std::printf("%s\n", json.c_str());
    return 0;
  }
  // Called even when the lines will not be printed, since this call is what carries out the
  // settings and the words.
  const std::vector<std::string> lines = DescribeSettings(plan.settings, plan.method);
  if (CancelRequested()) ProcessingError("settings", "stopped before the settings were printed");
  if (wordWritesOutput) return 0;
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return 0;
}

int CommandUi(Args& args) {
  RunPlan plan;
  ParseState state{&plan};
  const auto positional = ParseOptions(args, kUi, &state);
  if (state.help) {
    std::fputs(Usage(kUi).c_str(), stdout);
    return 0;
  }
  if (positional.size() > 1) UsageError("ui", "takes at most one INPUT");
  // The sheet needs a picture to preview, so without an INPUT it shows the built-in test pictures
  // at their default size and rate.
  plan.in.input = positional.empty() ? "test:" : positional[0];
  for (const Setting& s : plan.settings)
    if (!s.word.empty() && s.text == "-" && SettingsWordReads(s.word) && plan.in.input == "-")
      UsageError(s.word + " -", "standard input carries the video (INPUT is -)");
  return RunSheet(plan, !state.noOpen);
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
  // Cleared so that the value saved below belongs to this flush. If the failure came from an
  // earlier write, ferror still reports it while errno stays 0, and the message then says "write
  // error" instead of quoting an unrelated cause.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    // Saved at once, since the fprintf to standard error may change errno.
    const int e = errno;
    if (status != 0) return status;  // the run's own failure was reported
    std::fprintf(stderr, "deinterlace: standard output: cannot write: %s\n", e ? ErrnoText(e).c_str() : "write error");
    return static_cast<int>(ExitStatus::Processing);
  }
  return status;
}

// Picks the command and turns each kind of exception into one line on standard error and an exit
// status. Returning the status, not exiting, is what lets main check standard output afterwards,
// on failure as well as on success.
int Main(Args& args) {
  try {
    if (!args.More()) {
      // Usage goes to standard error with a failing status when no command was given, but to
      // standard output with status 0 when help was asked for.
      std::fputs(Usage(kAllCommands).c_str(), stderr);
      return static_cast<int>(ExitStatus::Usage);
    }
    const std::string command = args.Take();
    // Must be tested before the plain "help" below, which would ignore the --options after it and
    // print the usage text.
    if (command == "help" && args.More() && args.items[args.next] == "--options") {
      args.Take();
      if (args.More()) UsageError("help --options", "takes nothing more");
      ListOptions();
      return 0;
    }
    if (command == "-h" || command == "--help" || command == "help") {
      std::fputs(Usage(kAllCommands).c_str(), stdout);
      return 0;
    }
    if (command == "--version" || command == "-version" || command == "version") {
      // These versions come from the library headers at compile time, so they say what the program
      // was built with, not necessarily what is loaded when it runs.
      std::printf("deinterlace 2.0 (libavformat %s, libavcodec %s, libswscale %s)\n", AV_STRINGIFY(LIBAVFORMAT_VERSION),
                  AV_STRINGIFY(LIBAVCODEC_VERSION), AV_STRINGIFY(LIBSWSCALE_VERSION));
      return 0;
    }
    if (command == "run") return CommandRun(args);
    if (command == "demo") return CommandDemo(args);
    if (command == "info") return CommandInfo(args);
    if (command == "analyze") return CommandAnalyze(args);
    if (command == "ui") return CommandUi(args);
    if (command == "settings") return CommandSettings(args);
    // registry, register and unregister bypass the option table: they receive the arguments after
    // the command as a list and parse them on their own.
    if (command == "registry")
      return CommandRegistry({args.items.begin() + static_cast<std::ptrdiff_t>(args.next), args.items.end()});
    if (command == "register" || command == "unregister")
      return CommandRegister({args.items.begin() + static_cast<std::ptrdiff_t>(args.next), args.items.end()},
                             command == "unregister");
    UsageError(command, "unknown command (run, demo, info, analyze, settings, ui, registry, register, unregister)");
  } catch (const HostError& e) {
    // Sends out what was printed so far first, so that the error line follows it when both streams
    // go to the same terminal or file.
    std::fflush(stdout);
    // A stop makes whatever was waiting fail; the stop is what the user wants to hear.
    if (CancelRequested()) {
      std::fprintf(stderr, "deinterlace: stopped by %s (%s: %s)\n", SignalName(CancelSignal()),
                   Printable(e.What()).c_str(), Printable(e.Why()).c_str());
      // The stop decides the exit status as well, in place of the status carried by the error it
      // caused.
      return CancelExitStatus();
    }
    std::fprintf(stderr, "deinterlace: %s: %s\n", Printable(e.What()).c_str(), Printable(e.Why()).c_str());
    return static_cast<int>(e.Status());
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so this handler must stay ahead of the general
    // one to be reached. The message is a fixed text, because building a string could fail again.
    std::fprintf(stderr, "deinterlace: memory: out of memory\n");
    return static_cast<int>(ExitStatus::Processing);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "deinterlace: error: %s\n", Printable(e.what()).c_str());
    return static_cast<int>(ExitStatus::Processing);
  }
}

}  // namespace

// The handlers are installed before the command line is read, so a stop is noticed from the start.
int main(int argc, char** argv) {
  InstallCancelHandlers();
  // A wait for another process's lock on a hive ends on a stop, as every other wait does.
  RegSetWaitCancel([] { return CancelRequested() ? 1 : 0; });
  Args args;
  // Skips the program's name, so the cursor begins at the command.
  for (int i = 1; i < argc; ++i) args.items.emplace_back(argv[i]);
  // The command finishes first, then standard output is flushed and checked, so output lost at the
  // very end still gives a failing status.
  return FinishStandardOutput(Main(args));
}
