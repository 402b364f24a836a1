#pragma once
// One run of the graph: media source -> the deinterlace filter -> media sink, with the
// filter set through its control interface, an optional seek, progress, snapshots, and
// the output written under a temporary name and renamed only when everything succeeded.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FrameReader.h"
#include "FrameWriter.h"

struct InputSpec {
  std::string input;            // a file, "-", or "test:..."
  std::string inputFormat;      // "", "rawvideo", "y4m"
  std::string inputPixFmt;
  int64_t inputWidth = 0, inputHeight = 0;
  bool inputSizeGiven = false;
  std::optional<Rational> inputRate;
  std::optional<PackedFormat> format;  // --format
  bool bottomUp = false;
};

// Opens the input as the options describe. Throws HostError.
std::unique_ptr<FrameReader> OpenInput(const InputSpec& spec);

struct Setting {
  bool isCall = false;
  std::string text;  // NAME=VALUE or Name(args)
};

struct RunPlan {
  InputSpec in;
  std::string output;          // a file, "-" or "null"
  std::string outputFormat;    // "", "rawvideo", "y4m"
  std::string outputPixFmt;
  std::string codec;
  bool overwrite = false;
  std::vector<Setting> settings;
  std::optional<int64_t> start;     // 100 ns units
  int64_t frames = 0;               // 0: all
  std::optional<int64_t> snapshot;  // input frame index
  std::string snapshotDir = ".";
  std::string snapshotBefore, snapshotAfter;  // file names; default frame-N-in.png / -out.png
  bool progress = false;
};

struct RunResult {
  int64_t inputFrames = 0;
  int64_t outputFrames = 0;
  double seconds = 0;
  std::string written;  // what the writer wrote
  SinkFormat format;
  std::vector<std::string> snapshots;
  std::vector<std::string> messages;  // filter answers of --call
};

RunResult RunGraph(const RunPlan& plan);

// The filter's settings after --set/--call, or the defaults, as NAME = VALUE lines.
std::vector<std::string> DescribeSettings(const std::vector<Setting>& settings);
