#pragma once
// One run of the graph: media source -> the deinterlace filter -> media sink, with the
// filter set through its control interface, an optional seek, progress, snapshots, and
// the output written under a temporary name and renamed only when everything succeeded.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FrameReader.h"
#include "FrameTally.h"
#include "FrameWriter.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/Interfaces.h"

struct InputSpec {
  std::string input;        // a file, "-", or "test:..."
  std::string inputFormat;  // "", "rawvideo", "y4m"
  std::string inputPixFmt;
  int64_t inputWidth = 0, inputHeight = 0;
  bool inputSizeGiven = false;
  std::optional<Rational> inputRate;
  std::optional<PackedFormat> format;  // --format
  bool bottomUp = false;
  bool audio = true;      // -an leaves the sound out
  bool subtitles = true;  // -sn leaves the subtitles out
};

// Opens the input as the options describe; fieldOrder (--field-order) overrides the
// input's own in how its pictures' chroma is read. Throws HostError.
std::unique_ptr<FrameReader> OpenInput(const InputSpec& spec, std::optional<FieldOrder> fieldOrder = {});

struct Setting {
  Setting() = default;
  Setting(bool call, std::string t, std::string w = {}) : isCall(call), text(std::move(t)), word(std::move(w)) {}

  bool isCall = false;
  std::string text;  // NAME=VALUE or Name(args), or a settings word's FILE
  std::string word;  // a settings word (--import, --commit ...; SettingsWords.h), or empty
};

struct RunPlan {
  InputSpec in;
  std::string output;        // a file, "-" or "null"
  std::string outputFormat;  // "", "rawvideo", "y4m"
  std::string outputPixFmt;
  std::string codec;
  std::string crf, preset;                                        // --crf, --preset
  int64_t bitrate = 0;                                            // --bitrate, bits a second
  std::vector<std::pair<std::string, std::string>> codecOptions;  // --codec-opt key=value
  std::optional<FieldOrder> fieldOrder;                           // --field-order: overrides what the input declares
  bool onlyInterlaced = false;  // --only-interlaced: frames not marked interlaced take the pass path
  bool overwrite = false;
  std::vector<Setting> settings;
  std::optional<int64_t> start;     // 100 ns units
  int64_t frames = 0;               // 0: all
  int64_t threads = 0;              // --threads: one frame's split, 0 for the default
  int32_t method = 0;               // --method: 0 interpolate (the default), 1 adaptive
  std::optional<int64_t> duration;  // -t: 100 ns of input, from the start
  std::optional<int64_t> snapshot;  // input frame index
  std::string snapshotDir = ".";
  std::string snapshotBefore, snapshotAfter;  // file names; default frame-N-in.png / -out.png
  bool progress = false;
  bool reportTally = false;      // the caller shows the tally besides the progress summary (the demo)
  bool json = false;             // settings --json
  bool autoSettings = false;     // --auto-settings: analyze first and import the suggestion
  std::string autoSettingsText;  // what the progress header says of it
};

struct RunResult {
  int64_t inputFrames = 0;
  int64_t outputFrames = 0;
  double seconds = 0;
  std::string written;  // what the writer wrote
  SinkFormat format;
  std::vector<std::string> snapshots;
  std::string snapshotFailure;        // why the snapshot was not written, the output being complete
  std::vector<std::string> messages;  // filter answers of --call
  FrameTally::Counts tally;           // input frames the filter changed and passed
  int64_t passedUnmarked = 0;         // of those passed, the frames --only-interlaced passed
  std::string tallyText;              // the tally in words, for the summary
};

// The conversions a run makes, as "yuv420p -> yuy2 -> yuv420p", for info and the
// progress header; the output side as its writer will choose by default.
std::string ConversionText(const SourceInfo& info);

RunResult RunGraph(const RunPlan& plan);

// The first pin of a filter in the given direction, or null.
ComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION wanted);

// Even and StartWithEvenFrame from the field order: single rate keeps the field that is
// the frame's own moment (the first), double rate shows the two fields in time order.
// None for an order that is neither top nor bottom field first.
std::vector<Setting> FieldOrderSettings(FieldOrder order, const PackedGeometry& g);
class FilterControl;
// Sets the filter's properties, calls its methods and runs the settings words in the order
// given; what a call prints goes to shown. Throws HostError at the first that fails.
void ApplySettings(FilterControl& control, const std::vector<Setting>& settings, std::vector<std::string>* shown);
// The filter as the module makes it, saying so when the committed settings did not load.
ComPtr<IBaseFilter> CreateFilter();

// The filter's settings after --set/--call, or the defaults, as NAME = VALUE lines.
std::vector<std::string> DescribeSettings(const std::vector<Setting>& settings, int32_t method = 0);
// The filter's settings after the words, as one JSON object (SettingsWords.h).
std::string DescribeSettingsJson(const std::vector<Setting>& settings, int32_t method = 0);
