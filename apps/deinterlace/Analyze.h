#pragma once
// deinterlace analyze: reads the input once, measures every frame (the detector's combing
// count and decision, the field-order vote, repeated fields, scene cuts), finds the
// stretches of one kind, and writes what it found: text or JSON on standard output, a CSV
// row per frame, an SVG plot, and a settings file that --import reads.
#include <cstdint>
#include <optional>
#include <string>

#include "Runner.h"

struct AnalyzePlan {
  InputSpec in;
  std::optional<int64_t> start;     // 100 ns units
  std::optional<int64_t> duration;  // 100 ns of input
  int64_t frames = 0;               // 0: all
  double minStretchSeconds = 1.0;   // --min-stretch
  bool json = false;
  std::string csv, plot, suggest;  // files, empty when not asked for
  bool overwrite = false;
  bool progress = false;
};

// Runs the analysis and writes its outputs. Throws HostError.
void RunAnalyze(const AnalyzePlan& plan);

// What run --auto-settings needs: the analysis of the run's input, its suggestion written to
// a private file that the returned object removes again.
class CAutoSettings {
 public:
  // Refuses an input that cannot be read twice (standard input, a FIFO). Throws HostError.
  explicit CAutoSettings(const RunPlan& run);
  ~CAutoSettings();
  CAutoSettings(const CAutoSettings&) = delete;
  CAutoSettings& operator=(const CAutoSettings&) = delete;

  const std::string& File() const { return m_file; }
  // The header's words for it: "settings from analyze (3 stretches, sensitivity 2.5)".
  const std::string& Summary() const { return m_summary; }

 private:
  std::string m_dir, m_file, m_summary;
};
