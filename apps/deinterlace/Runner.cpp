#include "Runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "Cancel.h"
#include "FFmpegReader.h"
#include "FilterControl.h"
#include "HostError.h"
#include "InterlacedOnly.h"
#include "MediaLibrary.h"
#include "MediaSink.h"
#include "MediaSource.h"
#include "ModuleLoader.h"
#include "OutputFile.h"
#include "Progress.h"
#include "RawVideoReader.h"
#include "RegistryDump.h"
#include "RunSettings.h"
#include "SettingsWords.h"
#include "Snapshot.h"
#include "TestPattern.h"
#include "diagnostics/ResultCodeNames.h"
#include "engine/SliceRunner.h"
#include "platform/dshow/FilterGraph.h"
#include "platform/win32/SystemServices.h"

namespace {

std::string Extension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Filters in a graph, taken out again whatever happens: connected pins hold their peers,
// so a graph is only freed once its links are broken.
struct GraphHolder {
  ComPtr<IGraphBuilder> graph;
  std::vector<ComPtr<IBaseFilter>> filters;
  ~GraphHolder() {
    if (!graph) return;
    ComPtr<IMediaControl> control;
    if (SUCCEEDED(graph.As(&control)) && control) control->Stop();
    for (auto it = filters.rbegin(); it != filters.rend(); ++it) graph->RemoveFilter(it->Get());
  }
};

// Encoder options for an output that is not encoded do nothing: said, not dropped silently.
void WarnUnencoded(const RunPlan& plan, OutputKind kind) {
  if (kind == OutputKind::Container) return;
  std::string given;
  if (plan.bitrate > 0) given = "-b:v/--bitrate";
  if (!plan.crf.empty()) given += std::string(given.empty() ? "" : ", ") + "--crf";
  if (!plan.preset.empty()) given += std::string(given.empty() ? "" : ", ") + "--preset";
  if (!plan.codecOptions.empty()) given += std::string(given.empty() ? "" : ", ") + "--codec-opt";
  if (given.empty()) return;
  Warn(given, std::string(kind == OutputKind::Null ? "frames to the null output" : "raw and Y4M frames") +
                  " are not encoded, so encoder options do nothing");
}

OutputOptions PlanOutput(const RunPlan& plan, COutputFile* file) {
  OutputOptions o;
  o.codec = plan.codec;
  o.pixelFormat = plan.outputPixFmt;
  o.crf = plan.crf;
  o.preset = plan.preset;
  o.bitrate = plan.bitrate;
  o.codecOptions = plan.codecOptions;
  if (!plan.outputFormat.empty() && plan.outputFormat != "rawvideo" && plan.outputFormat != "y4m")
    UsageError("--output-format " + plan.outputFormat, "expected rawvideo or y4m");
  if (plan.output == "null") {
    o.kind = OutputKind::Null;
    o.name = "null";
    WarnUnencoded(plan, o.kind);
    return o;
  }
  if (plan.output == "-") {
    o.kind = plan.outputFormat == "rawvideo" ? OutputKind::Raw : OutputKind::Y4m;
    o.name = "standard output";
    o.path.assign(1, '-');
    o.fd = STDOUT_FILENO;
    if (!plan.codec.empty()) UsageError("--codec", "standard output carries raw or Y4M frames only");
    WarnUnencoded(plan, o.kind);
    return o;
  }
  o.name = plan.output;
  const std::string ext = Extension(plan.output);
  if (plan.outputFormat == "rawvideo" || (plan.outputFormat.empty() && (ext == ".yuv" || ext == ".raw"))) {
    o.kind = OutputKind::Raw;
  } else if (plan.outputFormat == "y4m" || (plan.outputFormat.empty() && ext == ".y4m")) {
    o.kind = OutputKind::Y4m;
  } else {
    bool onePicture = false;
    const std::string muxer = Media().guessMuxer(plan.output, &onePicture);
    struct stat st {};
    if (::stat(plan.output.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      UsageError(plan.output, "is a directory; name a file inside it, e.g. " + plan.output + "/out.mkv");
    if (muxer.empty() || ext.empty())
      UsageError(plan.output, "cannot tell the file type from its extension (.mkv, .avi, .mov, .y4m, .yuv)");
    // Picture muxers write a file per frame under names of their own.
    if (onePicture)
      UsageError(plan.output, "a " + ext +
                                  " file holds one picture, not a video; write a video (.mkv, .avi, .mov, "
                                  ".y4m, .yuv), or pictures of one frame with --snapshot N[:DIR]");
    o.kind = OutputKind::Container;
    o.container = muxer;
  }
  if ((o.kind == OutputKind::Raw || o.kind == OutputKind::Y4m) && !plan.codec.empty())
    UsageError("--codec " + plan.codec, "raw and Y4M outputs are not encoded");
  WarnUnencoded(plan, o.kind);

  file->Plan(plan.output, plan.overwrite);
  struct stat out {};
  if (file->Exists() && plan.in.input != "-" && plan.in.input.rfind("test:", 0) != 0 &&
      ::stat(file->Target().c_str(), &out) == 0) {
    struct stat in {};
    if (::stat(plan.in.input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
      UsageError(plan.output, "is the same file as the input");
  }
  file->Open();
  o.path = file->Target();
  o.fd = file->Fd();
  return o;
}

}  // namespace

ComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.GetAddressOf())) || !pins) return nullptr;
  for (;;) {
    ComPtr<IPin> pin;
    ULONG fetched = 0;
    if (pins->Next(1, pin.GetAddressOf(), &fetched) != S_OK || fetched != 1) return nullptr;
    PIN_DIRECTION dir;
    if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == wanted) return pin;
  }
}

// Sets the filter's properties and calls its methods in the order given; what a call
// prints goes to shown.
void ApplySettings(FilterControl& control, const std::vector<Setting>& settings, std::vector<std::string>* shown) {
  for (const Setting& s : settings) {
    if (s.word == "--load" || s.word == "--commit") {
      // A transfer the user's hive refused says which file and why.
      try {
        ApplySettingsWord(control, s.word, s.text);
      } catch (const HostError& e) {
        const std::string hive = LastHiveFailure(s.word == "--commit");
        if (hive.empty() || CancelRequested()) throw;
        ProcessingError(e.What(), hive + "; " + e.Why());
      }
    } else if (!s.word.empty()) {
      ApplySettingsWord(control, s.word, s.text);
    } else if (s.isCall) {
      std::string answer = control.Call(s.text);
      if (!answer.empty()) shown->push_back(answer);
    } else {
      control.Set(s.text);
    }
    StopIfCancelled(s.isCall, s.text, s.word);
  }
}

// The filter as the module makes it. Its constructor loads the user's committed settings
// and ignores the result: a load that fails leaves the level-1 values. The host says so,
// naming the hive that made it fail.
ComPtr<IBaseFilter> CreateFilter() {
  ComPtr<IBaseFilter> filter = DeinterlaceModule::CreateFilter();
  const std::string hive = LastHiveFailure(false);
  if (CancelRequested()) ProcessingError("filter", "stopped while loading the committed settings");
  if (!hive.empty()) Warn(hive, "the committed settings were not loaded; the filter starts from the level-1 values");
  return filter;
}

namespace {

// A new graph holding the source, the filter and the sink, not yet connected.
void CreateGraph(GraphHolder* holder, const ComPtr<IBaseFilter>& source, const ComPtr<IBaseFilter>& filter,
                 const ComPtr<IBaseFilter>& sink) {
  HRESULT hr = CreateFilterGraph(holder->graph.GetAddressOf());
  if (FAILED(hr)) ProcessingError("graph", "cannot be created: " + ResultText(hr));
  for (auto& [f, name] : {std::pair{source, u"Source"}, std::pair{filter, u"Deinterlace"}, std::pair{sink, u"Sink"}}) {
    hr = holder->graph->AddFilter(f.Get(), name);
    if (FAILED(hr)) ProcessingError("graph", "cannot add a filter: " + ResultText(hr));
    holder->filters.push_back(f);
  }
}

struct FilterPins {
  ComPtr<IPin> in;
  ComPtr<IPin> out;
};

FilterPins FindFilterPins(IBaseFilter* filter) {
  FilterPins pins{FindPin(filter, PINDIR_INPUT), FindPin(filter, PINDIR_OUTPUT)};
  if (!pins.in || !pins.out) ProcessingError("filter", "has no input and output pins");
  return pins;
}

void ConnectInput(const GraphHolder& holder, CMediaSource* source, IPin* filterIn, const std::string& inputName,
                  const SourceInfo& info) {
  const HRESULT hr = holder.graph->Connect(static_cast<IPin*>(source->OutputPin()), filterIn);
  if (FAILED(hr))
    ProcessingError(inputName, "the filter does not accept its " + std::string(FormatName(info.geometry.format)) + " " +
                                   std::to_string(info.geometry.width) + " x " + std::to_string(info.geometry.height) +
                                   " frames: " + ResultText(hr));
}

void ConnectOutput(const GraphHolder& holder, IPin* filterOut, CMediaSink* sink) {
  const HRESULT hr = holder.graph->Connect(filterOut, static_cast<IPin*>(sink->InputPin()));
  if (FAILED(hr)) ProcessingError("graph", "cannot connect the filter to the output: " + ResultText(hr));
}

void SeekToStart(const GraphHolder& holder, int64_t start) {
  ComPtr<IMediaSeeking> seeking;
  holder.graph.As(&seeking);
  LONGLONG position = start;
  const HRESULT hr =
      seeking ? seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning)
              : E_NOINTERFACE;
  if (FAILED(hr)) ProcessingError("--start", "the input cannot seek: " + ResultText(hr));
}

// The event that ended a run and its first parameter; no code when the user interrupted it.
struct RunEnd {
  LONG code = 0;
  LONG_PTR param = 0;
};

bool EndsRun(LONG code) {
  return code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT || code == EC_STREAM_ERROR_STOPPED;
}

// Runs the graph until it ends or the user interrupts it, with the progress line; the
// frame counts and the time taken go to result.
RunEnd RunWithProgress(IMediaControl* media, IMediaEvent* events, CMediaSource* source, CMediaSink* sink,
                       const FailureSlot& failures, bool showProgress, RunResult* result) {
  Progress progress(showProgress);
  const auto began = std::chrono::steady_clock::now();
  const HRESULT hr = media->Run();
  if (FAILED(hr)) {
    failures.ThrowIfSet();
    ProcessingError("graph", "cannot run: " + ResultText(hr));
  }
  const int64_t expected = source->ExpectedFrames();
  RunEnd end;
  for (;;) {
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (events->GetEvent(&code, &p1, &p2, 100) == S_OK) {
      events->FreeEventParams(code, p1, p2);
      if (EndsRun(code)) {
        end.code = code;
        end.param = p1;
        break;
      }
    }
    progress.Update(source->DeliveredFrames(), expected);
    if (CancelRequested()) break;
  }
  media->Stop();
  result->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  result->inputFrames = source->DeliveredFrames();
  result->outputFrames = sink->FramesWritten();
  progress.Finish(result->inputFrames, expected);
  return end;
}

// Throws the reason a finished run did not complete, if it did not.
void CheckRunEnd(const RunEnd& end, const FailureSlot& failures) {
  // A stop makes the threads fail too; the stop is the reason.
  if (CancelRequested()) ProcessingError("run", "interrupted");
  failures.ThrowIfSet();
  const HRESULT status = static_cast<HRESULT>(end.param);
  if (end.code != EC_COMPLETE) ProcessingError("filter", "processing failed: " + ResultText(status));
  if (FAILED(status)) ProcessingError("graph", "the stream ended with " + ResultText(status));
}

// The snapshot pictures' paths: the input frame's first, then one per output frame made of it.
std::vector<std::string> SnapshotPaths(const RunPlan& plan, size_t outputs) {
  const std::string prefix = plan.snapshotDir + "/";
  const std::string n = std::to_string(*plan.snapshot);
  std::vector<std::string> paths{prefix +
                                 (plan.snapshotBefore.empty() ? "frame-" + n + "-in.png" : plan.snapshotBefore)};
  for (size_t i = 0; i < outputs; ++i) {
    std::string name = plan.snapshotAfter;
    if (name.empty())
      name = outputs > 1 ? "frame-" + n + "-out-" + std::to_string(i + 1) + ".png" : "frame-" + n + "-out.png";
    else if (i > 0)
      name = name.substr(0, name.size() - 4) + "-" + std::to_string(i + 1) + ".png";
    paths.push_back(prefix + name);
  }
  return paths;
}

// Before the run: the snapshot folder exists (made if missing) and is writable, and no
// picture it will write exists already unless -y allows replacing it.
void CheckSnapshots(const RunPlan& plan, size_t outputs) {
  const std::string& dir = plan.snapshotDir;
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
    ProcessingError("--snapshot folder " + dir, "cannot be made: " + ErrnoText(errno));
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    UsageError("--snapshot folder " + dir, "is not a directory");
  if (::access(dir.c_str(), W_OK | X_OK) != 0)
    ProcessingError("--snapshot folder " + dir, "cannot be written: " + ErrnoText(errno));
  for (const std::string& path : SnapshotPaths(plan, outputs)) {
    COutputFile probe;
    probe.Plan(path, plan.overwrite);
  }
}

// The output frames one input frame becomes (two at double rate).
size_t OutputsPerFrame(Rational in, Rational out) {
  return static_cast<double>(out.num) * in.den >= 1.5 * static_cast<double>(in.num) * out.den ? 2 : 1;
}

// "25 frames (0 to 24)": the frames of a run, numbered as --snapshot numbers them.
std::string FramesText(int64_t count, bool fromStart) {
  if (count <= 0) return "no frames";
  return std::to_string(count) + (count == 1 ? " frame (0" : " frames (0 to " + std::to_string(count - 1)) +
         (fromStart ? " from --start on)" : ")");
}

// Before the run: refused when the input's length already says that the run has no such
// frame (a count from a duration may fall a frame or two short of the real one).
void CheckSnapshotFrame(const RunPlan& plan, const SourceInfo& info, int64_t frameLimit) {
  int64_t most = -1;  // the frames the run can have at most
  if (info.frameCount >= 0 && info.frameCountShortfall >= 0) {
    const int64_t first = plan.start ? FrameAtTime(*plan.start, info.rate) : 0;
    most = std::max<int64_t>(0, info.frameCount - first) + info.frameCountShortfall;
  }
  if (frameLimit > 0) most = most < 0 ? frameLimit : std::min(most, frameLimit);
  if (most < 0 || *plan.snapshot < most) return;
  const std::string n = std::to_string(*plan.snapshot);
  UsageError("--snapshot " + n, "the run has no frame " + n + ": it has " +
                                    (most == frameLimit || info.frameCountShortfall == 0 ? "" : "at most ") +
                                    FramesText(most, plan.start.has_value()));
}

// The input frame and its outputs as PNG files in the snapshot folder; their paths go to written.
void WriteSnapshots(const RunPlan& plan, const SnapshotBoard& board, const PackedGeometry& inputGeometry,
                    const PackedGeometry& outputGeometry, AVColorRange range, std::vector<std::string>* written) {
  const std::vector<uint8_t> input = board.Input();
  const auto outputs = board.Outputs();
  const std::vector<std::string> paths = SnapshotPaths(plan, outputs.size());
  WritePng(paths[0], inputGeometry, input.data(), plan.overwrite, range);
  written->push_back(paths[0]);
  for (size_t i = 0; i < outputs.size(); ++i) {
    WritePng(paths[i + 1], outputGeometry, outputs[i].data(), plan.overwrite, range);
    written->push_back(paths[i + 1]);
  }
}

bool IsTrue(const std::string& text) { return text == "true" || text == "1" || text == "-1"; }

// Whether --set gives the order by hand (Even, StartWithEvenFrame), or, with loads, whether
// a settings file, image, stream or the registry may give it: each holds an order, and it wins.
bool SetsFieldOrder(const std::vector<Setting>& settings, bool loads = false) {
  for (const Setting& s : settings) {
    if (loads && (s.word == "--load" || (!s.word.empty() && SettingsWordReads(s.word)))) return true;
    if (loads && s.isCall && (s.text.rfind("ImportSettings", 0) == 0 || s.text.rfind("LoadSettings", 0) == 0))
      return true;
    if (s.isCall || !s.word.empty()) continue;
    std::string name = s.text.substr(0, s.text.find('='));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "even" || name == "startwithevenframe") return true;
  }
  return false;
}

// The order the filter is set for: an input that declares none, or calls itself
// progressive, is taken as top field first, the order of HD and of most material.
FieldOrder OrderToUse(FieldOrder order) {
  return order == FieldOrder::BottomFirst ? FieldOrder::BottomFirst : FieldOrder::TopFirst;
}

// One warning line when the order was assumed, once the run is over (a run that fails says
// only why); empty when the user gave it or nothing is deinterlaced.
std::string FieldOrderWarning(const RunPlan& plan, FieldOrder declared, bool enabled) {
  // --auto-settings sets the order the frames voted for.
  if (!enabled || plan.fieldOrder || plan.onlyInterlaced || plan.autoSettings || SetsFieldOrder(plan.settings))
    return {};
  if (declared == FieldOrder::Unknown && !SetsFieldOrder(plan.settings, true))
    return "declares no field order: taken as top field first, the order of HD and of most material "
           "(--field-order bff if it is bottom field first)";
  if (declared == FieldOrder::Progressive)
    return "is marked progressive, but is deinterlaced like any other input, top field first "
           "(--only-interlaced passes the frames not marked interlaced untouched)";
  return {};
}

// The tally in words. Which part of the filter passed a frame is not visible from
// outside; it follows from the settings when only one of the two can have. unmarked is
// the count --only-interlaced passed, or -1 without it.
std::string TallyText(const FrameTally::Counts& c, FilterControl& control, int64_t unmarked) {
  if (!IsTrue(control.Get("Enabled")))
    return std::to_string(c.changed) + " deinterlaced, " + std::to_string(c.unchanged) +
           " passed (the filter is disabled)";
  int64_t passed = std::max<int64_t>(0, c.unchanged - std::max<int64_t>(unmarked, 0));
  const std::string tail =
      unmarked < 0 ? std::string() : ", " + std::to_string(unmarked) + " passed as not marked interlaced";
  const bool detector = IsTrue(control.Get("AutoDeinterlace"));
  const bool schedule = IsTrue(control.Get("EnableGlobalPattern")) || control.Get("SegmentsCount") != "0";
  // With neither, the filter rebuilt every frame it was given; one that came out as it went in
  // is a still picture the adaptive method wove back whole, or rows the interpolation
  // reproduced, not a frame passed.
  int64_t deinterlaced = c.changed;
  if (!detector && !schedule) {
    deinterlaced += passed;
    passed = 0;
  }
  const std::string text = std::to_string(deinterlaced) + " deinterlaced";
  if (detector && schedule)
    return text + ", " + std::to_string(passed) + " passed by the schedule or the detector" + tail;
  return text + ", " + std::to_string(schedule ? passed : 0) + " passed by the schedule, " +
         std::to_string(detector ? passed : 0) + " passed by the detector" + tail;
}

// One warning line when an input marked interlaced came through wholly untouched
// because the detector saw no combing.
// Whether the run may end with the warning below: only the detector can pass every frame of
// an input marked interlaced, and only with no schedule of its own.
bool UntouchedWarningPossible(FieldOrder order, FilterControl& control) {
  if (order != FieldOrder::TopFirst && order != FieldOrder::BottomFirst) return false;
  if (!IsTrue(control.Get("Enabled")) || !IsTrue(control.Get("AutoDeinterlace"))) return false;
  return !IsTrue(control.Get("EnableGlobalPattern")) && control.Get("SegmentsCount") == "0";
}

std::string UntouchedWarning(const FrameTally::Counts& c, int64_t unmarked, FieldOrder order, FilterControl& control) {
  const int64_t asked = c.unchanged - unmarked;  // the frames the detector saw
  if (c.changed != 0 || asked <= 0 || !UntouchedWarningPossible(order, control)) return {};
  return "the input is marked interlaced, but the detector found no combing in any of its " + std::to_string(asked) +
         " frames, so all passed untouched; --set AutoDeinterlace=false deinterlaces " +
         "every frame, a lower --set AutoDeinterlaceSensitivity (now " + control.Get("AutoDeinterlaceSensitivity") +
         ") makes the detector more sensitive";
}

}  // namespace

std::vector<Setting> FieldOrderSettings(FieldOrder order, const PackedGeometry& g) {
  if (order != FieldOrder::TopFirst && order != FieldOrder::BottomFirst) return {};
  // The filter counts rows in memory order: the even ones hold the top field unless the
  // frame is bottom-up with an even number of rows.
  const bool topInEvenRows = !g.bottomUp || (g.height % 2 == 1);
  const bool firstInEvenRows = (order == FieldOrder::TopFirst) == topInEvenRows;
  const std::string v = firstInEvenRows ? "true" : "false";
  return {Setting{false, "Even=" + v}, Setting{false, "StartWithEvenFrame=" + v}};
}

std::unique_ptr<FrameReader> OpenInput(const InputSpec& spec, std::optional<FieldOrder> fieldOrder) {
  if (spec.input.rfind("test:", 0) == 0) {
    std::optional<PackedFormat> optionFormat;
    const TestPatternOptions options = ParseTestPatternOptions(std::string_view(spec.input).substr(5), &optionFormat);
    if (!spec.inputFormat.empty() || !spec.inputPixFmt.empty() || spec.inputSizeGiven || spec.inputRate)
      UsageError(spec.input, "the test source takes its size and rate as test:size=WxH,rate=N/D");
    return std::make_unique<TestPatternReader>(options, spec.format.value_or(optionFormat.value_or(PackedFormat::YUY2)),
                                               spec.bottomUp);
  }
  if (spec.input.empty()) UsageError("INPUT", "is empty");
  if (!spec.inputFormat.empty() && spec.inputFormat != "rawvideo" && spec.inputFormat != "y4m")
    UsageError("--input-format " + spec.inputFormat, "expected rawvideo or y4m");
  const std::string ext = Extension(spec.input);
  const bool raw = spec.inputFormat == "rawvideo" || (spec.inputFormat.empty() && (ext == ".yuv" || ext == ".raw"));
  const bool y4m =
      !raw && (spec.inputFormat == "y4m" || (spec.inputFormat.empty() && (spec.input == "-" || ext == ".y4m")));
  if (!raw && (spec.inputSizeGiven || !spec.inputPixFmt.empty() || spec.inputRate))
    UsageError(spec.input, "--input-size, --input-pix-fmt and --input-rate describe raw input only");
  if (raw || y4m) {
    RawInputOptions o;
    o.path = spec.input;
    o.y4m = y4m;
    o.pixelFormat = spec.inputPixFmt;
    o.width = spec.inputWidth;
    o.height = spec.inputHeight;
    if (spec.inputRate) o.rate = *spec.inputRate;
    o.format = spec.format;
    o.bottomUp = spec.bottomUp;
    o.fieldOrder = fieldOrder;
    return std::make_unique<RawVideoReader>(o);
  }
  FFmpegInputOptions o;
  o.path = spec.input;
  o.format = spec.format;
  o.bottomUp = spec.bottomUp;
  o.audio = spec.audio;
  o.subtitles = spec.subtitles;
  o.fieldOrder = fieldOrder;
  return Media().openReader(o);
}

RunResult RunGraph(const RunPlan& plan) {
  RunResult result;
  // Before the filter sees its first frame; TMV_THREADS still wins.
  if (plan.threads > 0) TmvSetSliceThreads(static_cast<DWORD>(plan.threads));
  COutputFile file;
  const OutputOptions outputOptions = PlanOutput(plan, &file);
  const std::string inputName = plan.in.input == "-" ? "standard input" : plan.in.input;

  std::unique_ptr<FrameReader> reader = OpenInput(plan.in, plan.fieldOrder);
  const SourceInfo info = reader->Info();
  std::unique_ptr<FrameWriter> writer = MakeFrameWriter(outputOptions);
  FailureSlot failures;
  SnapshotBoard board;

  // Declared in this order so that the graph lets go of its filters before the writer, the
  // failure slot and the board they use are gone.
  GraphHolder holder;
  ComPtr<IBaseFilter> filter = CreateFilter();
  FilterControl control(filter.Get());
  const std::string startingSettings = StartingSettings(control);

  auto* source = new CMediaSource(std::move(reader), &failures, inputName);
  ComPtr<IBaseFilter> sourceFilter(static_cast<IBaseFilter*>(source));
  auto* sink = new CMediaSink(writer.get(), &failures, outputOptions.name);
  ComPtr<IBaseFilter> sinkFilter(static_cast<IBaseFilter*>(sink));

  CreateGraph(&holder, sourceFilter, filter, sinkFilter);
  const FilterPins pins = FindFilterPins(filter.Get());
  ConnectInput(holder, source, pins.in.Get(), inputName, info);
  // Settings come once the input is connected, so that edges clamp to the real frame size;
  // the field order's first, so that the user's own win.
  const FieldOrder order = plan.fieldOrder.value_or(info.order);
  ApplySettings(control, FieldOrderSettings(OrderToUse(order), info.geometry), &result.messages);
  ApplySettings(control, plan.settings, &result.messages);
  if (plan.method != 0) {
    control.SetMethod(plan.method);
    // Field frames never merge; a normal frame with MergeFields on does, whatever the method.
    if (IsTrue(control.Get("MergeFields")) && !IsTrue(control.Get("DoubleFrameRate")))
      std::fprintf(stderr, "deinterlace: MergeFields is on, and merging wins: --method %s is not used\n",
                   MethodName(plan.method));
  }
  // A disabled filter hands every frame on as it came: interlaced chroma is then read as
  // it is stored, so that the output keeps the input's bytes.
  if (!IsTrue(control.Get("Enabled"))) source->Reader().SetChromaByField(false);
  ConnectOutput(holder, pins.out.Get(), sink);
  const std::string segmentTimes = TimeSegments(control, plan.settings, info.rate);
  const bool enabled = IsTrue(control.Get("Enabled"));
  std::unique_ptr<CInterlacedOnlyGate> gate;
  if (plan.onlyInterlaced && enabled) {
    gate = std::make_unique<CInterlacedOnlyGate>(filter.Get());
    source->SetDeliveryHook([g = gate.get()](bool interlaced) { g->BeforeFrame(interlaced); });
  }

  sink->SetInputRate(info.rate, AverageFrameTime(info.rate));
  result.format = sink->Format();
  result.format.sourcePixFmt = info.sourcePixFmt;
  result.format.colour = info.colour;
  // The output starts at zero where the kept input starts: at its first frame after --start.
  result.format.timeOrigin = plan.start && *plan.start > 0 ? 0 : info.timeOrigin;
  result.format.streams = source->Reader().OtherStreams();
  int64_t frameLimit = plan.frames;
  if (plan.duration) {
    const int64_t n = std::max<int64_t>(1, FrameAtTime(*plan.duration - 1, info.rate) + 1);
    frameLimit = frameLimit > 0 ? std::min(frameLimit, n) : n;
  }
  result.format.cutStreamsAtVideoEnd = frameLimit > 0;
  if (plan.snapshot) {
    CheckSnapshotFrame(plan, info, frameLimit);
    CheckSnapshots(plan, OutputsPerFrame(info.rate, result.format.rate));
  }
  writer->Open(result.format);
  if (!info.conversionNote.empty()) Warn(inputName, info.conversionNote);
  for (const std::string& note : writer->Notes()) std::fprintf(stderr, "deinterlace: %s\n", note.c_str());
  if (plan.progress)
    std::fprintf(stderr, "%s: %s, %d x %d at %s frames/s%s%s; %s -> %s\n", Printable(inputName).c_str(),
                 info.pixelFormat.c_str(), info.geometry.width, info.geometry.height, RationalText(info.rate).c_str(),
                 info.fieldOrder.empty() ? "" : ", ", info.fieldOrder.c_str(), ConversionText(info).c_str(),
                 Printable(writer->Description()).c_str());
  if (plan.progress) {
    const int threads = static_cast<int>(TmvGetSliceThreads());
    const int cores = static_cast<int>(TmvGetProcessorCount());
    const int used = threads > 0 ? threads : DefaultSliceThreads(cores);
    const std::string from =
        plan.autoSettingsText.empty() ? startingSettings : startingSettings + ", then " + plan.autoSettingsText;
    std::fprintf(stderr, "settings: %s; %s; threads: %d a frame%s (%d cores); method: %s\n", from.c_str(),
                 segmentTimes.c_str(), used, threads > 0 ? "" : ", the default", cores, MethodName(plan.method));
  }

  FrameTally tally;
  tally.SetRows(static_cast<size_t>(info.geometry.RowBytes()), static_cast<size_t>(info.geometry.Stride()),
                static_cast<size_t>(info.geometry.height));
  // Comparing reads every frame twice more, on the streaming thread: only when somebody will
  // see what it tells. A disabled filter passes every frame as it is: counting is enough.
  tally.SetCompare(IsTrue(control.Get("Enabled")) &&
                   (plan.progress || plan.reportTally || UntouchedWarningPossible(order, control)));
  source->SetTally(&tally);
  sink->SetTally(&tally);
  if (frameLimit > 0) source->SetFrameLimit(frameLimit);
  if (plan.snapshot) {
    source->SetSnapshotFrame(*plan.snapshot, &board);
    sink->SetSnapshotBoard(&board);
  }
  ComPtr<IMediaControl> media;
  ComPtr<IMediaEvent> events;
  holder.graph.As(&media);
  holder.graph.As(&events);
  if (!media || !events) ProcessingError("graph", "has no control interfaces");
  if (plan.start) SeekToStart(holder, *plan.start);

  const RunEnd end = RunWithProgress(media.Get(), events.Get(), source, sink, failures, plan.progress, &result);
  if (gate) gate->Restore();
  CheckRunEnd(end, failures);
  // A file without pictures is one nobody can use.
  if (result.outputFrames == 0)
    ProcessingError(outputOptions.name, "no frames to write (the input has none" +
                                            std::string(plan.start ? ", or --start is past its end)" : ")"));
  writer->Finish();
  result.written = writer->Description();
  file.Commit();

  // The output is complete whatever becomes of the snapshot; a snapshot not written fails
  // the run all the same.
  if (plan.snapshot && !board.HaveInput()) {
    result.snapshotFailure = "not written: the run had only " + FramesText(result.inputFrames, plan.start.has_value()) +
                             "; " + outputOptions.name + " is complete";
  } else if (plan.snapshot) {
    try {
      WriteSnapshots(plan, board, info.geometry, result.format.geometry, info.colour.range, &result.snapshots);
    } catch (const HostError& e) {
      result.snapshotFailure = "not written: " + e.What() + ": " + e.Why() + "; " + outputOptions.name + " is complete";
    }
  }
  const std::string warning = source->Reader().Warning();
  if (!warning.empty()) Warn(inputName, warning);
  const std::string orderWarning = FieldOrderWarning(plan, info.order, enabled);
  if (!orderWarning.empty()) Warn(inputName, orderWarning);
  result.tally = tally.Result();
  result.passedUnmarked = gate ? gate->Passed() : 0;
  result.tallyText = TallyText(result.tally, control, gate ? result.passedUnmarked : -1);
  const std::string untouched = UntouchedWarning(result.tally, result.passedUnmarked, order, control);
  if (!untouched.empty()) Warn(inputName, untouched);
  if (gate && result.passedUnmarked == result.inputFrames && info.order != FieldOrder::Progressive)
    Warn(inputName, "none of its " + std::to_string(result.inputFrames) +
                        " frames is marked interlaced, so --only-interlaced passed them all untouched "
                        "(leave it out to deinterlace them)");
  return result;
}

std::vector<std::string> DescribeSettings(const std::vector<Setting>& settings, int32_t method) {
  ComPtr<IBaseFilter> filter = CreateFilter();
  FilterControl control(filter.Get());
  std::vector<std::string> lines;
  ApplySettings(control, settings, &lines);
  control.SetMethod(method);
  size_t width = 0;
  const auto properties = control.Properties();
  for (const auto& [name, value] : properties) width = std::max(width, name.size());
  for (const auto& [name, value] : properties)
    lines.push_back(name + std::string(width - name.size() + 2, ' ') + value);
  lines.push_back("");
  lines.push_back(std::string("Method (--method; not kept with the settings): ") + MethodName(control.Method()));
  lines.push_back("");
  lines.push_back("Methods (--call 'Name(arg, ...)'; out arguments left off are printed):");
  for (const std::string& m : control.Methods()) lines.push_back("  " + m);
  return lines;
}

std::string DescribeSettingsJson(const std::vector<Setting>& settings, int32_t method) {
  ComPtr<IBaseFilter> filter = CreateFilter();
  FilterControl control(filter.Get());
  std::vector<std::string> shown;
  ApplySettings(control, settings, &shown);
  control.SetMethod(method);
  return SettingsJson(control);
}

std::string ConversionText(const SourceInfo& info) {
  const char* packed = FormatName(info.geometry.format);
  if (info.sourcePixFmt == AV_PIX_FMT_NONE) return std::string(packed);
  return std::string(PixelFormatName(info.sourcePixFmt)) + " -> " + packed;
}
