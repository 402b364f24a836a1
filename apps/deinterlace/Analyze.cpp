/*
 * Reads a video's pictures once, measures how combed each frame is, and turns the result into a
 * text or JSON report, a CSV table, an SVG plot and a set of filter settings in XML.
 * ReadAndMeasure fills a Collected on two threads, AnalyzeFrames groups its measures into
 * stretches, and the report functions and SuggestionXml read both. Frame numbers index the
 * measures, the times and the verdicts alike, counted from the first frame read. RunAnalyze serves
 * the command and writes files only once all the outputs are made; CAutoSettings runs the same
 * analysis ahead of a run and keeps the XML in a temporary folder for as long as it lives.
 */
#include "Analyze.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "BoundedQueue.h"
#include "Cancel.h"
#include "FilterControl.h"
#include "HostError.h"
#include "ModuleLoader.h"
#include "OutputFile.h"
#include "Progress.h"
#include "RunSettings.h"
#include "SettingsWords.h"
#include "control/ITMVDeinterlace.h"
#include "diagnostics/ResultCodeNames.h"
#include "engine/CombingDetector.h"
#include "engine/FrameSchedule.h"
#include "engine/InterlaceAnalysis.h"

namespace {

// ---- reading and measuring -------------------------------------------------------------------

struct Collected {
  SourceInfo info;
  FrameLayout layout;
  // Filled in step with times, so one index serves both; index 0 is the first frame read, which
  // lies later in the input when a start was given.
  std::vector<FrameMeasure> measures;
  std::vector<int64_t> times;  // each frame's start, 100 ns from the start of the input
  double sensitivity = 1.0;    // the detector's at the current settings
  // The value the hold counter restarts from at each detection in ReadAndMeasure.
  int32_t holdFrames = 0;
};

// One frame on its way from the reading thread; null ends the input.
struct Slot {
  // Sized once to a whole frame, then reused as the slot goes round between the two queues.
  std::vector<uint8_t> bytes;
  FrameTimes times;
};
using SlotPtr = std::unique_ptr<Slot>;

// Luma columns the measures take: every one of a small picture, about 480 of a large one,
// which keeps the measures' cost well under the decoding's while a comb stays as visible.
int32_t LumaStep(int32_t width) { return std::max(1, width / 480); }

// The luma rows of a packed frame, top row first, every step-th column.
void ExtractLuma(const uint8_t* frame, const PackedGeometry& g, int32_t step, std::vector<uint8_t>* luma) {
  // Rounds up so that the last partial step still gives a column: width 1921 at step 4 gives 481
  // columns, the last read from pixel 1920. ReadAndMeasure computes lumaWidth the same way, and
  // the two must agree or the rows would be misread.
  const int32_t w = (g.width + step - 1) / step, h = g.height, stride = g.Stride();
  luma->resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int32_t r = 0; r < h; ++r) {
    // A bottom-up frame keeps its lowest row first in memory. Flipping here makes row 0 the
    // picture's top row, so that even rows are the top field in either layout.
    const int32_t memoryRow = g.bottomUp ? h - 1 - r : r;
    const uint8_t* src = frame + static_cast<ptrdiff_t>(memoryRow) * stride;
    uint8_t* dst = luma->data() + static_cast<ptrdiff_t>(r) * w;
    switch (g.format) {
      case PackedFormat::YUY2:
        // Two bytes per pixel with luma first, so pixel x * step has its luma at the even offset.
        for (int32_t x = 0; x < w; ++x) dst[x] = src[2 * x * step];
        break;
      case PackedFormat::UYVY:
        // Here chroma comes first, and luma sits one byte later.
        for (int32_t x = 0; x < w; ++x) dst[x] = src[2 * x * step + 1];
        break;
      case PackedFormat::IYU2:
        // Three bytes per pixel, U Y V, with luma in the middle.
        for (int32_t x = 0; x < w; ++x) dst[x] = src[3 * x * step + 1];
        break;
      case PackedFormat::RGB24:
        for (int32_t x = 0; x < w; ++x) {
          const uint8_t* p = src + 3 * x * step;
          // An approximate luma with green counted twice. The added 2 rounds to nearest, and full
          // white gives (1020 + 2) / 4 = 255, so the result fits a byte.
          dst[x] = static_cast<uint8_t>((p[0] + 2 * p[1] + p[2] + 2) / 4);
        }
        break;
      case PackedFormat::Gray8:
        for (int32_t x = 0; x < w; ++x) dst[x] = src[x * step];
        break;
    }
  }
}

// The filter's detector palette for gray frames: the ramp its media type carries.
PalettePairTable GrayPairs() {
  PalettePairTable t;
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      const int d = static_cast<int>(a) - static_cast<int>(b);
      // On a gray ramp the three colour channels differ by the same d, so their squared
      // differences add up to 3 * d * d. The sign of d drops out, which makes the table symmetric.
      if (static_cast<uint32_t>(3 * d * d) > CCombingDetector::kCombLimit) {
        // The pair is packed into 16 bits and looked up in 64-bit words: a = 1, b = 2 gives 258,
        // which is bit 2 of word 4.
        const unsigned i = (a << 8) | b;
        t.bits[i >> 6] |= uint64_t{1} << (i & 63);
      }
    }
  }
  return t;
}

// A filter as a run makes it, for the current settings and the suggestion.
struct HostFilter {
  // Must stay declared before control: members are built in this order and control is made from
  // filter, and on destruction control goes first.
  ComPtr<IBaseFilter> filter;
  std::unique_ptr<FilterControl> control;
  HostFilter() : filter(DeinterlaceModule::CreateFilter()), control(std::make_unique<FilterControl>(filter.Get())) {
    StartingSettings(*control);
  }
};

// Combines a time limit and a frame count into one number of frames, the smaller winning; 0 means
// no limit. The last 100 ns unit inside the duration picks the last frame, so one second at 25
// frames/s gives frame 24 and a limit of 25, not 26.
int64_t FrameLimit(const Rational& rate, std::optional<int64_t> duration, int64_t frames) {
  int64_t limit = frames;
  if (duration) {
    // At least 1, because a limit of 0 would read as no limit at all.
    const int64_t n = std::max<int64_t>(1, FrameAtTime(*duration - 1, rate) + 1);
    limit = limit > 0 ? std::min(limit, n) : n;
  }
  return limit;
}

// Decodes on one thread and measures on the caller's. Four frame buffers circulate: the reader
// takes one from spare, fills it and pushes it to filled; the measuring loop takes it from there
// and gives it back. A null slot marks the end of input. Errors of the reader are kept in failure
// and thrown only after the thread has been joined.
Collected ReadAndMeasure(const InputSpec& in, std::optional<int64_t> start, std::optional<int64_t> duration,
                         int64_t frames, bool progressLine, double sensitivity) {
  const std::string inputName = in.input == "-" ? "standard input" : in.input;
  struct stat st {};
  // Catches an empty regular file early for a clear message; when stat fails or the input is a
  // pipe, OpenInput deals with it.
  if (in.input != "-" && ::stat(in.input.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
    ProcessingError(inputName, "is empty: no frames to analyze");
  std::unique_ptr<FrameReader> reader = OpenInput(in);
  Collected c;
  c.info = reader->Info();
  // A reference into c.info that the reading thread uses as well, so the thread has to be joined
  // before c leaves this function.
  const PackedGeometry& g = c.info.geometry;
  c.layout.Width = g.width;
  c.layout.Height = g.height;
  c.layout.BitCount = FormatInfo(g.format).bitCount;
  c.layout.Stride = g.Stride();
  c.layout.ImageSize = g.ImageSize();
  c.layout.GrayRamp = g.format == PackedFormat::Gray8;
  c.layout.AvgTimePerFrame = AverageFrameTime(c.info.rate);
  c.sensitivity = sensitivity;
  c.holdFrames = CCombingDetector::HoldFrames(true, c.layout.AvgTimePerFrame);
  if (start && *start > 0) reader->SeekTo(*start);
  const int64_t frameLimit = FrameLimit(c.info.rate, duration, frames);

  // -1 stands for an unknown length. With 1000 frames, a start at frame 300 and a limit of 500, it
  // becomes 700 and then 500.
  int64_t expected = -1;
  if (c.info.frameCount >= 0) {
    const int64_t first = start ? FrameAtTime(*start, c.info.rate) : 0;
    expected = std::max<int64_t>(0, c.info.frameCount - first);
  }
  if (frameLimit > 0) expected = expected < 0 ? frameLimit : std::min(expected, frameLimit);

  // Reading (decoding, converting) on a thread of its own, measuring here: a few frames in
  // flight between them.
  constexpr size_t kSlots = 4;
  // One place more than there are slots: even with all four frames waiting, the null end mark
  // still fits and the reader need not wait to push it.
  CBoundedQueue<SlotPtr> spare(kSlots), filled(kSlots + 1);
  for (size_t i = 0; i < kSlots; ++i) {
    auto slot = std::make_unique<Slot>();
    slot->bytes.resize(static_cast<size_t>(g.ImageSize()));
    spare.Push(std::move(slot));
  }
  FailureSlot failure;
  // An exception that leaves a thread's function ends the whole process, so the errors are caught
  // inside and stored for the measuring thread.
  std::thread readThread([&] {
    int64_t read = 0;
    try {
      for (;;) {
        if (frameLimit > 0 && read >= frameLimit) break;
        SlotPtr slot;
        // Pop fails once the queue is aborted; the measuring side is then already stopping and
        // needs no end mark.
        if (!spare.Pop(&slot)) return;
        // False is the end of the input. The unfilled slot is dropped, as no more frames will need
        // it.
        if (!reader->ReadFrame(slot->bytes.data(), &slot->times)) break;
        ++read;
        if (!filled.Push(slot)) return;
      }
    } catch (const HostError& e) {
      failure.Set(e.What(), e.Why());
    } catch (const std::exception& e) {
      failure.Set(inputName, e.what());
    }
    // Also reached after a failure, since otherwise the measuring loop would wait for a frame that
    // never comes.
    filled.Push(SlotPtr());
  });
  // Used on the normal end and on an exception alike, because destroying a thread that was not
  // joined ends the process. The order matters: the interrupt and the two aborts release the
  // reader from wherever it may be waiting, and only then can join return.
  const auto stopReading = [&] {
    reader->Interrupt(true);
    spare.Abort();
    filled.Abort();
    readThread.join();
  };

  const PalettePairTable gray = GrayPairs();
  // Null for the other formats; just gray frames hold palette indexes, for which the detector
  // needs the pair table.
  const PalettePairTable* palette = g.format == PackedFormat::Gray8 ? &gray : nullptr;
  const uint32_t threshold = CCombingDetector::Threshold(c.layout, sensitivity);
  int32_t hold = 0;
  const int32_t step = LumaStep(g.width), lumaWidth = (g.width + step - 1) / step;
  // Luma of the last frame and of this one. They are swapped after each frame, so their memory is
  // reused from the third frame on.
  std::vector<uint8_t> previous, current;
  Progress progress(progressLine);
  try {
    for (;;) {
      SlotPtr slot;
      if (!filled.Pop(&slot)) break;
      if (!slot) break;
      ExtractLuma(slot->bytes.data(), g, step, &current);
      const LumaPicture cur{current.data(), lumaWidth, g.height, lumaWidth};
      const LumaPicture prev{previous.data(), lumaWidth, g.height, lumaWidth};
      // The first frame has nothing before it, so it is measured with a null previous picture;
      // prev is then a view of an empty buffer and is not passed on.
      FrameMeasure m = MeasureFrame(previous.empty() ? nullptr : &prev, cur);
      // Pictures of three rows or fewer skip the comb count, and the same test below keeps them
      // from being detected.
      if (c.layout.Height > 3)
        m.combCount = CountCombedPositions(slot->bytes.data(), slot->bytes.size(), c.layout, palette);
      // The detector as the filter runs it: a detection restarts the hold.
      m.detected = c.layout.Height > 3 && m.combCount > threshold;
      // A detection loads the counter, and each frame without one lowers it until it rests at -1.
      // With holdFrames 5, a lone detection is decided with hold 5 and the next four frames with
      // 4, 3, 2 and 1; the one after sees 0 and is left alone. So five frames are deinterlaced,
      // the detected one included.
      if (m.detected) {
        hold = c.holdFrames;
      } else if (hold >= 0) {
        --hold;
      }
      m.decision = hold > 0;
      // Pushed together with the time below, to keep both vectors the same length.
      c.measures.push_back(m);
      c.times.push_back(slot->times.start);
      std::swap(previous, current);
      // The buffer goes back only now, after its bytes and its time have been used; the reader may
      // overwrite it at once.
      spare.Push(slot);
      progress.Update(static_cast<int64_t>(c.measures.size()), expected);
    }
  } catch (...) {
    stopReading();
    throw;
  }
  // After the join nothing else touches failure, so it can be read below.
  stopReading();
  // Tested before the stored failure, so that a cancelled run is reported as interrupted and not
  // as whatever read error the cancelling caused.
  if (CancelRequested()) ProcessingError("analyze", "interrupted");
  failure.ThrowIfSet();
  progress.Finish(static_cast<int64_t>(c.measures.size()), expected);
  // The rest of the analysis relies on at least one frame, so an input without any ends here.
  if (c.measures.empty())
    ProcessingError(inputName,
                    std::string("has no frames to analyze") + (start ? " (or --start is past its end)" : ""));
  return c;
}

// ---- what the outputs say --------------------------------------------------------------------

std::string TimeText(int64_t t) {
  // Rounds 100 ns units to the nearest millisecond: 333667 becomes 338667 / 10000 = 33, printed as
  // 00:00:00.033. Negative times print as zero.
  const int64_t ms = (std::max<int64_t>(0, t) + 5000) / 10000;
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
  return text;
}

const char* DeclaredName(FieldOrder order) {
  switch (order) {
    case FieldOrder::TopFirst: return "tff";
    case FieldOrder::BottomFirst: return "bff";
    case FieldOrder::Progressive: return "progressive";
    case FieldOrder::Unknown: break;
  }
  return "none";
}

// A telecine stretch also names the field order of its cadence; the other kinds carry theirs in
// the name.
std::string StretchKindText(const Stretch& s) {
  if (s.kind != StretchKind::Telecine) return StretchKindName(s.kind);
  return std::string("telecine (3:2, ") + FrameKindName(s.cadenceOrder) + ")";
}

// Telecine counts as interlaced although just two of every five frames in it are combed.
bool Interlaced(StretchKind k) {
  return k == StretchKind::TopFirst || k == StretchKind::BottomFirst || k == StretchKind::Telecine;
}

// Whether the order the container declares disagrees with the votes, and the words for it.
struct OrderVerdict {
  bool disagrees = false;
  std::string text;
};

// Compares the container's declared order with the one the frames voted for. A disagreement needs
// a definite claim on both sides: no declared order, or a vote that settles nothing, gives a text
// but leaves disagrees false. Declared progressive is contradicted by a single interlaced stretch.
OrderVerdict JudgeOrder(FieldOrder declared, const Analysis& a) {
  const bool anyInterlaced =
      std::any_of(a.stretches.begin(), a.stretches.end(), [](const Stretch& s) { return Interlaced(s.kind); });
  const std::string voted = FrameKindName(a.votedOrder);
  if (declared == FieldOrder::Unknown)
    return {false, anyInterlaced ? "declares none; the votes say " + voted : "declares none; nothing is interlaced"};
  if (declared == FieldOrder::Progressive)
    return anyInterlaced ? OrderVerdict{true, "disagrees: declared progressive, but the votes say " + voted}
                         : OrderVerdict{false, "agrees: declared progressive, and nothing is interlaced"};
  // Unknown and Progressive have returned above, so what is not TopFirst here is BottomFirst.
  const FrameKind said = declared == FieldOrder::TopFirst ? FrameKind::TopFirst : FrameKind::BottomFirst;
  if (a.votedOrder == FrameKind::Undetermined)
    return {false, std::string("declared ") + DeclaredName(declared) + "; the votes decide no order"};
  if (a.votedOrder != said)
    return {true, std::string("disagrees: declared ") + DeclaredName(declared) + ", the votes say " + voted};
  return {false, std::string("agrees: declared ") + DeclaredName(declared) + ", the votes say " + voted};
}

// What the output functions share. It refers to the Collected and the Analysis without owning
// them, so both must outlive it; RunAnalyze fills it by position, which ties the order of the
// members to that call.
struct Report {
  const Collected& c;
  const Analysis& a;
  std::string input;
  int64_t minFrames;
  OrderVerdict order;

  // The stretches the text lists: those lasting the minimum length, or the only one.
  std::vector<const Stretch*> Listed() const {
    std::vector<const Stretch*> v;
    for (const Stretch& s : a.stretches)
      if (s.Frames() >= minFrames || a.stretches.size() == 1) v.push_back(&s);
    return v;
  }
  // A stretch ends where the next frame starts. The last frame read has no successor, so one
  // average frame time is added to its own start.
  int64_t EndTime(const Stretch& s) const {
    const size_t last = static_cast<size_t>(s.last);
    return last + 1 < c.times.size() ? c.times[last + 1] : c.times[last] + AverageFrameTime(c.info.rate);
  }
  // The comb count relative to the layout's base, which puts it on the scale of the sensitivity: a
  // count of 600 over a base of 400 is 1.5. A base of 0 gives 0 instead of a division by zero.
  double Measure(size_t i) const {
    const double base = CombBase(c.layout);
    return base > 0 ? static_cast<double>(c.measures[i].combCount) / base : 0;
  }
};

// Three outcomes: nothing interlaced, so no value is needed; no value that separates the two
// groups; or a value with its hit rates, which are stored as fractions and shown as percentages.
std::string SensitivityText(const SensitivitySearch& s) {
  char text[256];
  if (s.interlaced == 0) return "none needed: no frame was found interlaced";
  if (!s.value) {
    std::snprintf(text, sizeof text,
                  "none: no value fires on 95 %% of the %lld interlaced frames and on under 1 %% of the %lld "
                  "progressive ones",
                  static_cast<long long>(s.interlaced), static_cast<long long>(s.progressive));
    return text;
  }
  std::snprintf(text, sizeof text, "%g (fires on %.1f %% of %lld interlaced frames, %.1f %% of %lld progressive)",
                *s.value, 100 * s.firesInterlaced, static_cast<long long>(s.interlaced), 100 * s.firesProgressive,
                static_cast<long long>(s.progressive));
  return text;
}

std::string TextReport(const Report& r) {
  const Collected& c = r.c;
  const Analysis& a = r.a;
  std::string out;
  char line[512];
  std::snprintf(line, sizeof line, "input:        %s (%s), %d x %d at %s frames/s, %zu frame%s\n",
                Printable(r.input).c_str(), c.info.container.c_str(), c.info.geometry.width, c.info.geometry.height,
                RationalText(c.info.rate).c_str(), c.measures.size(), c.measures.size() == 1 ? "" : "s");
  out += line;
  std::snprintf(line, sizeof line,
                "frames:       progressive %lld, tff %lld, bff %lld, undetermined %lld; repeated fields: top %lld, "
                "bottom %lld; scene cuts %lld\n",
                static_cast<long long>(a.progressive), static_cast<long long>(a.topFirst),
                static_cast<long long>(a.bottomFirst), static_cast<long long>(a.undetermined),
                static_cast<long long>(a.repeatedTop), static_cast<long long>(a.repeatedBottom),
                static_cast<long long>(a.sceneCuts));
  out += line;
  out += std::string("field order:  declared ") + DeclaredName(c.info.order) + ", voted " +
         FrameKindName(a.votedOrder) + "; " + r.order.text + "\n";
  // Detected counts the frames over the threshold; decided also takes in the frames the hold
  // carries along after them.
  int64_t detected = 0, decided = 0;
  for (const FrameMeasure& m : c.measures) {
    detected += m.detected;
    decided += m.decision;
  }
  std::snprintf(line, sizeof line, "detector:     at sensitivity %g fires on %lld frames and deinterlaces %lld\n",
                c.sensitivity, static_cast<long long>(detected), static_cast<long long>(decided));
  out += line;
  out += "sensitivity:  " + SensitivityText(a.sensitivity) + "\n";
  std::snprintf(line, sizeof line, "stretches (at least %lld frames):\n", static_cast<long long>(r.minFrames));
  out += line;
  // Short stretches are left out of the text, while the JSON report has them all and marks which
  // ones are listed here.
  for (const Stretch* s : r.Listed()) {
    std::snprintf(line, sizeof line, "  %6lld - %6lld  %s - %s  %-20s median %.3f\n", static_cast<long long>(s->first),
                  static_cast<long long>(s->last), TimeText(c.times[static_cast<size_t>(s->first)]).c_str(),
                  TimeText(r.EndTime(*s)).c_str(), StretchKindText(*s).c_str(), s->medianMeasure);
    out += line;
  }
  return out;
}

std::string JsonReport(const Report& r) {
  using nlohmann::json;
  const Collected& c = r.c;
  const Analysis& a = r.a;
  json j;
  j["input"] = {{"file", r.input},
                {"container", c.info.container},
                {"width", c.info.geometry.width},
                {"height", c.info.geometry.height},
                {"rate", RationalText(c.info.rate)},
                {"frames", c.measures.size()}};
  j["counts"] = {{"progressive", a.progressive}, {"tff", a.topFirst},
                 {"bff", a.bottomFirst},         {"undetermined", a.undetermined},
                 {"repeatedTop", a.repeatedTop}, {"repeatedBottom", a.repeatedBottom},
                 {"sceneCuts", a.sceneCuts}};
  j["fieldOrder"] = {{"declared", DeclaredName(c.info.order)},
                     {"voted", FrameKindName(a.votedOrder)},
                     {"disagrees", r.order.disagrees},
                     {"text", r.order.text}};
  json sens = {{"interlacedFrames", a.sensitivity.interlaced}, {"progressiveFrames", a.sensitivity.progressive}};
  // The key is present in either case, null when no value was found; the two hit rates below are
  // added only along with a value.
  sens["value"] = a.sensitivity.value ? json(*a.sensitivity.value) : json(nullptr);
  if (a.sensitivity.value) {
    sens["firesInterlaced"] = a.sensitivity.firesInterlaced;
    sens["firesProgressive"] = a.sensitivity.firesProgressive;
  }
  sens["current"] = c.sensitivity;
  j["sensitivity"] = sens;
  j["minStretchFrames"] = r.minFrames;
  json stretches = json::array();
  for (const Stretch& s : a.stretches) {
    // Times leave in seconds, from units of 100 ns, so 1e7 units make 1.0. First and last are both
    // inside the stretch.
    json e = {{"first", s.first},
              {"last", s.last},
              {"start", static_cast<double>(c.times[static_cast<size_t>(s.first)]) / 1e7},
              {"end", static_cast<double>(r.EndTime(s)) / 1e7},
              {"kind", StretchKindName(s.kind)},
              {"medianMeasure", s.medianMeasure},
              {"listed", s.Frames() >= r.minFrames || a.stretches.size() == 1}};
    // These two keys exist for telecine stretches alone, so a reader must not expect them
    // elsewhere.
    if (s.kind == StretchKind::Telecine) {
      e["cadenceOrder"] = FrameKindName(s.cadenceOrder);
      e["cadencePhase"] = s.cadencePhase;
    }
    stretches.push_back(e);
  }
  j["stretches"] = stretches;
  json frames = json::array();
  // Measures and verdicts are walked by one index, which needs AnalyzeFrames to give one verdict
  // per measure.
  for (size_t i = 0; i < c.measures.size(); ++i) {
    const FrameMeasure& m = c.measures[i];
    const FrameVerdict& v = a.frames[i];
    frames.push_back({{"frame", i},
                      {"time", static_cast<double>(c.times[i]) / 1e7},
                      {"kind", FrameKindName(v.kind)},
                      {"combCount", m.combCount},
                      {"measure", r.Measure(i)},
                      {"detected", m.detected},
                      {"decision", m.decision},
                      {"progressiveScore", v.progressiveScore},
                      {"tffScore", v.topFirstScore},
                      {"bffScore", v.bottomFirstScore},
                      {"topChange", m.topChange},
                      {"bottomChange", m.bottomChange},
                      {"repeatedTop", v.repeatedTop},
                      {"repeatedBottom", v.repeatedBottom},
                      {"sceneCut", v.sceneCut}});
  }
  j["frames"] = frames;
  return j.dump() + "\n";
}

std::string CsvReport(const Report& r) {
  std::string out =
      "frame,time,kind,comb_count,measure,detected,decision,progressive_score,tff_score,bff_score,repeated_top,"
      "repeated_bottom,scene_cut,stretch\n";
  // Turns the stretches into a lookup by frame. A frame that no stretch covers keeps a null
  // pointer and gets an empty last column.
  std::vector<const Stretch*> stretchOf(r.c.measures.size());
  for (const Stretch& s : r.a.stretches)
    for (int64_t k = s.first; k <= s.last; ++k) stretchOf[static_cast<size_t>(k)] = &s;
  char line[512];
  for (size_t i = 0; i < r.c.measures.size(); ++i) {
    const FrameMeasure& m = r.c.measures[i];
    const FrameVerdict& v = r.a.frames[i];
    // The arguments must follow the order of the header line above. The flags are printed as 0 or
    // 1, and the time in seconds.
    std::snprintf(line, sizeof line, "%zu,%.6f,%s,%llu,%.6f,%d,%d,%.4f,%.4f,%.4f,%d,%d,%d,%s\n", i,
                  static_cast<double>(r.c.times[i]) / 1e7, FrameKindName(v.kind),
                  static_cast<unsigned long long>(m.combCount), r.Measure(i), m.detected, m.decision,
                  v.progressiveScore, v.topFirstScore, v.bottomFirstScore, v.repeatedTop, v.repeatedBottom, v.sceneCut,
                  stretchOf[i] ? StretchKindName(stretchOf[i]->kind) : "");
    out += line;
  }
  return out;
}

// Replaces the characters that would break XML text or a double-quoted attribute; apostrophes need
// no change in either. The plot's title uses it because an input name can hold any of them.
std::string XmlEscaped(const std::string& s) {
  std::string out;
  for (char ch : s) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += ch;
    }
  }
  return out;
}

// Pale fills, since the curve and the labels are drawn over them; undetermined stretches get the
// gray at the end.
const char* StretchColour(StretchKind k) {
  switch (k) {
    case StretchKind::Progressive: return "#d8ecd8";
    case StretchKind::TopFirst: return "#f6d6cf";
    case StretchKind::BottomFirst: return "#d3def3";
    case StretchKind::Telecine: return "#f1e6bf";
    case StretchKind::Undetermined: break;
  }
  return "#e6e6e6";
}

// The measure over the frames, the stretches shaded behind it, the suggested threshold
// dashed, the scene cuts as marks along the top.
std::string SvgPlot(const Report& r) {
  const size_t n = r.c.measures.size();
  // The margins leave a plot area of 888 by 252, with room for the labels at the left and below
  // and for the caption above.
  constexpr double kW = 960, kH = 320, kLeft = 56, kRight = 16, kTop = 28, kBottom = 40;
  const double plotW = kW - kLeft - kRight, plotH = kH - kTop - kBottom;
  std::vector<double> values(n);
  for (size_t i = 0; i < n; ++i) values[i] = r.Measure(i);
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  // Scales to about the 99th percentile and not to the maximum, so that a few extreme frames don't
  // flatten the rest. With 200 frames it takes index 198 of the sorted values.
  double top = sorted.empty() ? 1 : sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
  // Keeps the dashed threshold line at or below half the height, so it is visible even when the
  // measures are far under it.
  if (r.a.sensitivity.value) top = std::max(top, 2 * *r.a.sensitivity.value);
  // A tenth of headroom, and a floor so that an input without combing doesn't make y divide by
  // zero.
  top = std::max(top * 1.1, 0.01);
  // Frame i covers x(i) to x(i + 1). The shading uses these edges, while the curve puts its points
  // at i + 0.5, in the middle.
  const auto x = [&](double frame) { return kLeft + plotW * frame / static_cast<double>(std::max<size_t>(1, n)); };
  // SVG counts y downwards, so 0 maps to the bottom edge at 280 and top to 28. Larger values are
  // cut off at the upper edge.
  const auto y = [&](double v) { return kTop + plotH * (1 - std::min(v, top) / top); };
  std::string svg;
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" "
                "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n",
                kW, kH, kW, kH);
  svg += buf;
  svg += "<title>" + XmlEscaped("combing measure of " + r.input) + "</title>\n";
  svg += "<rect x=\"0\" y=\"0\" width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  // Drawn before the curve and the axes, because later SVG elements cover earlier ones. The last
  // frame is inclusive, hence the + 1 for the right edge, which lets neighbouring stretches touch.
  for (const Stretch& s : r.a.stretches) {
    std::snprintf(buf, sizeof buf,
                  "<rect class=\"stretch\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\">"
                  "<title>%lld-%lld %s</title></rect>\n",
                  x(static_cast<double>(s.first)), kTop,
                  x(static_cast<double>(s.last + 1)) - x(static_cast<double>(s.first)), plotH, StretchColour(s.kind),
                  static_cast<long long>(s.first), static_cast<long long>(s.last), StretchKindText(s).c_str());
    svg += buf;
    // Narrow stretches go without a label, which would run into the next one; their tooltip still
    // names them.
    if (x(static_cast<double>(s.last + 1)) - x(static_cast<double>(s.first)) > 70) {
      std::snprintf(buf, sizeof buf, "<text x=\"%.2f\" y=\"%.2f\" fill=\"#555\">%s</text>\n",
                    x(static_cast<double>(s.first)) + 4, kTop + 14, StretchKindText(s).c_str());
      svg += buf;
    }
  }
  if (r.a.sensitivity.value) {
    std::snprintf(
        buf, sizeof buf,
        "<line class=\"threshold\" x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#b00\" "
        "stroke-dasharray=\"6 4\"/>\n<text x=\"%.2f\" y=\"%.2f\" fill=\"#b00\">suggested sensitivity %g</text>\n",
        kLeft, y(*r.a.sensitivity.value), kLeft + plotW, y(*r.a.sensitivity.value), kLeft + plotW - 190,
        y(*r.a.sensitivity.value) - 4, *r.a.sensitivity.value);
    svg += buf;
  }
  for (size_t i = 0; i < n; ++i) {
    if (!r.a.frames[i].sceneCut) continue;
    std::snprintf(buf, sizeof buf,
                  "<line class=\"cut\" x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#333\" "
                  "stroke-width=\"2\"><title>scene cut at frame %zu</title></line>\n",
                  x(static_cast<double>(i)), kTop - 8, x(static_cast<double>(i)), kTop + plotH, i);
    svg += buf;
  }
  std::string d;
  // One path for the whole curve: M moves to the first point and each L draws a line to the next.
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%s%.2f %.2f", i ? " L" : "M", x(static_cast<double>(i) + 0.5), y(values[i]));
    d += buf;
  }
  svg += "<path class=\"measure\" fill=\"none\" stroke=\"#222\" stroke-width=\"1.2\" d=\"" + d + "\"/>\n";
  std::snprintf(buf, sizeof buf,
                "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"black\"/>\n"
                "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"black\"/>\n",
                kLeft, kTop, kLeft, kTop + plotH, kLeft, kTop + plotH, kLeft + plotW, kTop + plotH);
  svg += buf;
  for (int t = 0; t <= 4; ++t) {
    const double v = top * t / 4;
    std::snprintf(buf, sizeof buf, "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"end\">%.2f</text>\n", kLeft - 4, y(v) + 4,
                  v);
    svg += buf;
  }
  // Runs from the first frame read to the end of the last stretch, so the axis starts at 0 s even
  // when the analysis began later in the input. It relies on there being a stretch whenever there
  // are frames.
  const double seconds = n ? static_cast<double>(r.EndTime(r.a.stretches.back()) - r.c.times[0]) / 1e7 : 0;
  for (int t = 0; t <= 5; ++t) {
    std::snprintf(buf, sizeof buf, "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"%s\">%.1f s</text>\n",
                  kLeft + plotW * t / 5, kTop + plotH + 16, t == 5 ? "end" : "middle", seconds * t / 5);
    svg += buf;
  }
  std::snprintf(
      buf, sizeof buf,
      "<text x=\"%.2f\" y=\"16\">combing measure (count over the threshold at sensitivity 1) by frame</text>\n", kLeft);
  svg += buf;
  svg += "</svg>\n";
  return svg;
}

// ---- the suggestion ---------------------------------------------------------------------------

struct SuggestedSegment {
  int64_t frame = 0;  // the run's frame it starts at
  // The defaults form a segment at frame 0 that deinterlaces nothing, which SuggestSegments puts
  // in front of a leading pattern.
  sSEGMENT_OPERATION_MODE mode = MODE_NO_DEINTERLACE;
  LONG preamble = 0, ignore = 0, deinterlace = 0;
  bool deintPreamble = false;
};

// The schedule numbers a frame by its own time stamp (thirtieths of a second of input
// time, from 1); a segment in frames starts at the number of its first frame.
int64_t ScheduleNumber(int64_t time) { return std::max<int64_t>(0, time) / NominalFrameDuration + 1; }

// Says whether a pattern segment deinterlaces schedule number n, and has to follow the schedule's
// own rule for CadenceSegments to choose rightly. The preamble covers start itself and preamble
// numbers more. With start 1, preamble 2, ignore 3 and deinterlace 2, numbers 1 to 3 are the
// preamble, 4 to 6 are left alone, 7 and 8 are deinterlaced, and 9 begins the next round. Ignore
// and deinterlace must not both be 0.
bool PatternDeinterlaces(int64_t n, int64_t start, LONG preamble, LONG ignore, LONG deinterlace, bool deintPreamble) {
  if (n <= start + preamble) return deintPreamble;
  const int64_t c = ignore + deinterlace;
  return (n - start - preamble - 1) % c >= ignore;
}

// A telecine stretch as pattern segments that deinterlace exactly its combed frames: each
// segment as long as one pattern holds in the schedule's numbering (which skips a number
// now and then when the rate is not 30 frames/s).
void CadenceSegments(const Stretch& s, const std::vector<int64_t>& times, std::vector<SuggestedSegment>* out) {
  // Two frames in a row out of five are combed, beginning cadencePhase frames into the stretch.
  // With first 100 and phase 3 these are 103, 104, 108, 109 and so on. The added 10 keeps the left
  // side of % from going negative in the first frames.
  const auto combed = [&](int64_t k) { return (k - s.first - s.cadencePhase + 10) % 5 <= 1; };
  int64_t k0 = s.first;
  while (k0 <= s.last) {
    const int64_t start = ScheduleNumber(times[static_cast<size_t>(k0)]);
    SuggestedSegment best;
    int64_t bestLength = 0;
    // Counts how many frames from k0 on the candidate treats exactly as the cadence wants and
    // keeps the longest run. Only a strictly longer run replaces the best, so in a tie the
    // candidate tried first wins; that is why the plain modes come before the patterns.
    const auto consider = [&](SuggestedSegment candidate) {
      int64_t length = 0;
      for (int64_t k = k0; k <= s.last; ++k, ++length) {
        // Taken from the frame's time and not counted up, because at other rates the numbers can
        // skip and push a pattern out of step.
        const int64_t n = ScheduleNumber(times[static_cast<size_t>(k)]);
        const bool deint = candidate.mode == MODE_DEINTERLACE_ALL ? true
                           : candidate.mode == MODE_NO_DEINTERLACE
                               ? false
                               : PatternDeinterlaces(n, start, candidate.preamble, candidate.ignore,
                                                     candidate.deinterlace, candidate.deintPreamble);
        if (deint != combed(k)) break;
      }
      if (length > bestLength) {
        bestLength = length;
        best = candidate;
      }
    };
    SuggestedSegment plain;
    plain.frame = k0;
    plain.mode = MODE_NO_DEINTERLACE;
    consider(plain);
    plain.mode = MODE_DEINTERLACE_ALL;
    consider(plain);
    // The preamble shifts where the five-number round begins. Ten lengths cover each shift twice,
    // and the flag lets the preamble itself be deinterlaced or not, to suit the frames at k0.
    for (LONG preamble = 0; preamble < 10; ++preamble) {
      for (bool deintPreamble : {true, false}) {
        SuggestedSegment p;
        p.frame = k0;
        p.mode = MODE_DEINTERLACE_PATTERN;
        p.preamble = preamble;
        // Three left alone and two deinterlaced, the same round of five that combed describes.
        p.ignore = 3;
        p.deinterlace = 2;
        p.deintPreamble = deintPreamble;
        consider(p);
      }
    }
    out->push_back(best);
    // The next segment starts at the first frame the best one got wrong. One of the two plain
    // modes fits frame k0 in any case, so a run has at least one frame; the lower bound guarantees
    // that the loop ends.
    k0 += std::max<int64_t>(1, bestLength);
  }
}

// Lists what the schedule should do, in frame order: telecine stretches become patterns, top or
// bottom first stretches are deinterlaced throughout, and progressive or undetermined ones are
// left alone.
std::vector<SuggestedSegment> SuggestSegments(const Analysis& a, const std::vector<int64_t>& times) {
  std::vector<SuggestedSegment> segments;
  for (const Stretch& s : a.stretches) {
    if (s.kind == StretchKind::Telecine) {
      CadenceSegments(s, times, &segments);
      continue;
    }
    SuggestedSegment seg;
    seg.frame = s.first;
    seg.mode = s.kind == StretchKind::TopFirst || s.kind == StretchKind::BottomFirst ? MODE_DEINTERLACE_ALL
                                                                                     : MODE_NO_DEINTERLACE;
    segments.push_back(seg);
  }
  // Neighbours that do the same are one segment. The first starts at 0, so that no frame
  // falls to the global default before it; a pattern keeps its own start behind one that
  // deinterlaces nothing.
  std::vector<SuggestedSegment> merged;
  // SuggestionXml starts segment 0 at 0 whatever its frame is. A pattern counts from its start, so
  // moving it there would shift its phase; the plain segment put before it takes that place
  // instead.
  if (!segments.empty() && segments[0].mode == MODE_DEINTERLACE_PATTERN) merged.push_back(SuggestedSegment{});
  for (const SuggestedSegment& s : segments) {
    // Patterns are kept even behind another pattern, as each has its own start and preamble.
    // Progressive, undetermined, progressive collapses into one segment.
    if (!merged.empty() && s.mode != MODE_DEINTERLACE_PATTERN && merged.back().mode == s.mode) continue;
    merged.push_back(s);
  }
  return merged;
}

// Turns a failed call on the filter into a processing error that names the operation, so that no
// half-made schedule gets exported.
void Check(HRESULT hr, const char* operation) {
  if (FAILED(hr)) ProcessingError("--suggest", std::string(operation) + " failed: " + ResultText(hr));
}

// A private folder for files on their way, removed with what is in it.
class CScratchFolder {
 public:
  CScratchFolder() {
    // An empty TMPDIR counts as unset.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/deinterlace-analyze-XXXXXX";
    // Replaces the X characters in place with a unique name and creates the folder for this user
    // alone. If it fails the constructor throws, and with no object there is no destructor call to
    // remove anything.
    if (!::mkdtemp(pattern.data())) ProcessingError("temporary folder", ErrnoText(errno));
    m_path = pattern;
  }
  ~CScratchFolder() {
    ::unlink(File().c_str());
    ::rmdir(m_path.c_str());
  }
  // The one file expected in the folder; the destructor removes it by this name first, since rmdir
  // takes only an empty folder.
  std::string File() const { return m_path + "/suggest.xml"; }

 private:
  std::string m_path;
};

// The suggested settings on the filter, exported through its own XML storage; the file's bytes.
std::string SuggestionXml(const Collected& c, const Analysis& a, FilterControl& control,
                          std::optional<FieldOrder> given = std::nullopt) {
  ComPtr<ITMVDeinterlace> d;
  if (FAILED(QueryInterfaceT(control.Filter(), &d)) || !d) ProcessingError("filter", "has no ITMVDeinterlace");
  const std::vector<SuggestedSegment> segments = SuggestSegments(a, c.times);
  // Clears the segments the filter already has, taking index 0 each time as the rest move up, so
  // that the indexes below start at 0.
  LONG count = 0;
  Check(d->get_SegmentsCount(&count), "SegmentsCount");
  while (count-- > 0) Check(d->RemoveSegment(0), "RemoveSegment");
  // Times when every start is a whole millisecond on the rate's own frame times (the run
  // turns them into the schedule's numbers at that rate); else the schedule's numbers.
  const auto timeOf = [&](const SuggestedSegment& s) { return c.times[static_cast<size_t>(s.frame)]; };
  // At 25 frames/s frame 1 starts at 400000, an even 40 ms, and passes; at 30000/1001 it starts
  // near 333667, which milliseconds can't express. One such start switches the whole list to
  // schedule numbers, because the format applies to all segments.
  const bool exactTimes = std::all_of(segments.begin(), segments.end(), [&](const SuggestedSegment& s) {
    const int64_t t = timeOf(s);
    return t % 10000 == 0 && t == FrameStartTime(FrameAtTime(t, c.info.rate), c.info.rate);
  });
  Check(d->put_SegmentsTimeFormat(exactTimes ? SEGMENT_TIME_FORMAT_TIME : SEGMENT_TIME_FORMAT_FRAME),
        "SegmentsTimeFormat");
  // The list is in time order and each segment is appended at its own index, so the filter's order
  // is the order of the starts.
  for (size_t i = 0; i < segments.size(); ++i) {
    const SuggestedSegment& s = segments[i];
    const LONG index = static_cast<LONG>(i);
    Check(d->AddSegment(index), "AddSegment");
    Check(d->SetSegmentOperationMode(index, s.mode), "SetSegmentOperationMode");
    if (s.mode == MODE_DEINTERLACE_PATTERN)
      Check(d->SetSegmentPattern(index, s.preamble, s.ignore, s.deinterlace,
                                 s.deintPreamble ? VARIANT_TRUE : VARIANT_FALSE),
            "SetSegmentPattern");
    if (exactTimes) {
      // The first segment begins at time 0 whatever frame it stands for, leaving no gap before it.
      const int64_t ms = index == 0 ? 0 : timeOf(s) / 10000;
      Check(d->SetSegmentStartTime(index, static_cast<LONG>(ms / 3600000), static_cast<LONG>(ms / 60000 % 60),
                                   static_cast<LONG>(ms / 1000 % 60), static_cast<LONG>(ms % 1000)),
            "SetSegmentStartTime");
    } else {
      // Schedule numbers count from 1, so a start of 0 lies before the first frame.
      Check(d->SetSegmentStartFrame(index, index == 0 ? 0 : ScheduleNumber(timeOf(s))), "SetSegmentStartFrame");
    }
  }
  // The schedule decides; the detector is left off so that it holds nothing back, and
  // carries the sensitivity for whoever turns it on.
  control.Set("Enabled=true");
  control.Set("EnableGlobalPattern=false");
  control.Set("AutoDeinterlace=false");
  // Without a suggested value the filter keeps the sensitivity it has.
  if (a.sensitivity.value) {
    char v[64];
    // 17 significant digits bring back exactly the same double when the text is read again.
    std::snprintf(v, sizeof v, "AutoDeinterlaceSensitivity=%.17g", *a.sensitivity.value);
    control.Set(v);
  }
  // The order the frames voted for, unless the user gave one.
  const FieldOrder order = given                                    ? *given
                           : a.votedOrder == FrameKind::BottomFirst ? FieldOrder::BottomFirst
                           : a.votedOrder == FrameKind::TopFirst    ? FieldOrder::TopFirst
                                                                    : c.info.order;
  for (const Setting& s : FieldOrderSettings(order, c.info.geometry)) control.Set(s.text);
  // Lives until the return, which comes after the bytes are read; it then removes the file and the
  // folder, also when the export throws.
  CScratchFolder folder;
  ApplySettingsWord(control, "--export", folder.File());
  std::string bytes;
  FILE* f = std::fopen(folder.File().c_str(), "rb");
  if (!f) ProcessingError("--suggest", "the exported settings cannot be read: " + ErrnoText(errno));
  char buf[65536];
  for (size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, got);
  std::fclose(f);
  return bytes;
}

// Checks a file analyze will write, before anything is read: the host's rules for every
// file it writes, a refusal being a failure of the analysis (status 1).
void PlanFile(const std::string& option, const std::string& path, const AnalyzePlan& plan) {
  // An empty path means the option was not given.
  if (path.empty()) return;
  try {
    // Only planned, not written: this asks the host's rules whether the path would be accepted, so
    // a refusal comes before a long analysis and not after it.
    COutputFile probe;
    probe.Plan(path, plan.overwrite);
    struct stat in {
    }, out{};
    // Device and inode identify a file however its path is spelled or linked, so a link to the
    // input is caught too. Both stat calls must succeed before the numbers mean anything.
    if (probe.Exists() && ::stat(plan.in.input.c_str(), &in) == 0 && ::stat(probe.Target().c_str(), &out) == 0 &&
        in.st_dev == out.st_dev && in.st_ino == out.st_ino)
      ProcessingError(path, "is the same file as the input");
  } catch (const HostError& e) {
    // Puts the option in front, so the user can tell which of the three files was refused.
    ProcessingError(option + " " + e.What(), e.Why());
  }
}

void WriteOutput(const std::string& path, const std::string& bytes, bool overwrite) {
  WriteNewFile(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), overwrite);
}

// The filter's own setting as a number, or 1.0 when the text doesn't begin with one; strtod then
// leaves end at the start of the text.
double CurrentSensitivity(FilterControl& control) {
  const std::string text = control.Get("AutoDeinterlaceSensitivity");
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  return end != text.c_str() ? v : 1.0;
}

// One second at 29.97 frames/s becomes 30 frames. At least one frame, so that a length of zero
// doesn't yield a minimum of nothing.
int64_t MinStretchFrames(double seconds, Rational rate) {
  return std::max<int64_t>(1, std::llround(seconds * rate.Value()));
}

}  // namespace

// Checks all the output paths first, then reads and analyzes, makes every output in memory, and
// only then writes. The one filter serves twice: its sensitivity is read before the analysis, and
// SuggestionXml later changes its settings and exports them.
void RunAnalyze(const AnalyzePlan& plan) {
  const std::vector<std::pair<std::string, const std::string*>> files = {{"--csv", &plan.csv},
                                                                         {"--plot", &plan.plot},
                                                                         {"--suggest", &plan.suggest}};
  // Each file is compared with those before it, so a path given twice is refused with the earlier
  // option named; otherwise the later output would land on the earlier one.
  for (size_t i = 0; i < files.size(); ++i) {
    for (size_t j = 0; j < i; ++j)
      if (!files[i].second->empty() && *files[i].second == *files[j].second)
        ProcessingError(files[i].first + " " + *files[i].second, "is the file " + files[j].first + " writes");
    PlanFile(files[i].first, *files[i].second, plan);
  }
  HostFilter filter;
  const double sensitivity = CurrentSensitivity(*filter.control);
  const std::string input = plan.in.input == "-" ? "standard input" : plan.in.input;
  const Collected c = ReadAndMeasure(plan.in, plan.start, plan.duration, plan.frames, plan.progress, sensitivity);
  AnalysisOptions options;
  options.layout = c.layout;
  options.minStretchFrames = MinStretchFrames(plan.minStretchSeconds, c.info.rate);
  const Analysis a = AnalyzeFrames(c.measures, options);
  // Refers to c and a, which live to the end of this function.
  const Report report{c, a, input, options.minStretchFrames, JudgeOrder(c.info.order, a)};
  // Everything is made before anything is written, so that a failure leaves no file.
  const std::string out = plan.json ? JsonReport(report) : TextReport(report);
  const std::string csv = plan.csv.empty() ? std::string() : CsvReport(report);
  const std::string svg = plan.plot.empty() ? std::string() : SvgPlot(report);
  const std::string xml = plan.suggest.empty() ? std::string() : SuggestionXml(c, a, *filter.control);
  // The last look at a cancel request before the first file is written.
  if (CancelRequested()) ProcessingError("analyze", "interrupted");
  if (!plan.csv.empty()) WriteOutput(plan.csv, csv, plan.overwrite);
  if (!plan.plot.empty()) WriteOutput(plan.plot, svg, plan.overwrite);
  if (!plan.suggest.empty()) WriteOutput(plan.suggest, xml, plan.overwrite);
  // The report goes to standard output last, so it appears only after the files were written
  // without an error.
  std::fputs(out.c_str(), stdout);
}

// Analyzes the input ahead of the run and leaves the suggested settings as an XML file that exists
// as long as this object does. The start, duration and frame limit of the run apply to the
// analysis as well, so the suggestion fits the part that will be processed.
CAutoSettings::CAutoSettings(const RunPlan& run) {
  const std::string& input = run.in.input;
  struct stat st {};
  // The input is read here and again by the run, which pipes, character devices and sockets can't
  // offer.
  if (input == "-" ||
      (::stat(input.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode))))
    ProcessingError("--auto-settings", std::string(input == "-" ? "standard input" : input) +
                                           " can be read only once; analyze reads the input before the run, so "
                                           "give a file (or run analyze --suggest on a copy, then run --import)");
  HostFilter filter;
  InputSpec in = run.in;
  in.audio = in.subtitles = false;  // the analysis reads the pictures alone
  const Collected c =
      ReadAndMeasure(in, run.start, run.duration, run.frames, run.progress, CurrentSensitivity(*filter.control));
  AnalysisOptions options;
  options.layout = c.layout;
  // Uses a fixed minimum of one second for a stretch, as the run plan isn't asked for one here.
  options.minStretchFrames = MinStretchFrames(1.0, c.info.rate);
  const Analysis a = AnalyzeFrames(c.measures, options);
  // A field order the user gave for the run takes precedence over the voted one.
  const std::string xml = SuggestionXml(c, a, *filter.control, run.fieldOrder);
  const char* tmp = std::getenv("TMPDIR");
  // Not a CScratchFolder, which would delete the file at the end of this constructor; the file has
  // to last until the destructor.
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/deinterlace-auto-XXXXXX";
  if (!::mkdtemp(dir.data())) ProcessingError("temporary folder", ErrnoText(errno));
  // The destructor doesn't run for an object whose constructor throws, so the new folder is
  // removed here before the error goes on.
  try {
    WriteOutput(dir + "/suggest.xml", xml, false);
  } catch (...) {
    ::rmdir(dir.c_str());
    throw;
  }
  // Set only once the file is written, so the destructor removes just what was really made.
  m_dir = dir;
  m_file = m_dir + "/suggest.xml";
  size_t interlaced = 0;
  for (const Stretch& s : a.stretches) interlaced += Interlaced(s.kind);
  // Stays as it is when the analysis found no value, in which case SuggestionXml has not touched
  // the sensitivity either.
  char value[32] = "unchanged";
  if (a.sensitivity.value) std::snprintf(value, sizeof value, "%g", *a.sensitivity.value);
  m_summary = "settings from analyze (" + std::to_string(a.stretches.size()) + " stretch" +
              (a.stretches.size() == 1 ? "" : "es") + ", " + std::to_string(interlaced) + " interlaced; sensitivity " +
              value + ")";
}

// The file goes first, because rmdir refuses a folder that still holds something.
CAutoSettings::~CAutoSettings() {
  if (!m_file.empty()) ::unlink(m_file.c_str());
  if (!m_dir.empty()) ::rmdir(m_dir.c_str());
}
