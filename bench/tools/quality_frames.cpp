// Raw packed 4:2:2 interlaced frames through the engine alone, for bench/quality: one output
// frame an input at single rate (the first field kept), two at double rate, with either method.
//
// usage: quality_frames WIDTHxHEIGHT interpolate|adaptive tff|bff single|double IN OUT
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/CombingDetector.h"
#include "engine/FrameDeinterlacer.h"

namespace {

using Frame = std::vector<uint8_t>;

// A short read counts as the end of the input, so a trailing partial frame is dropped. Its bytes
// may already have overwritten part of the buffer, so the buffer may be used only after a true
// result.
bool ReadFrame(FILE* in, Frame& frame) { return std::fread(frame.data(), 1, frame.size(), in) == frame.size(); }

int Usage() {
  std::fprintf(stderr, "usage: quality_frames WIDTHxHEIGHT interpolate|adaptive tff|bff single|double IN OUT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) return Usage();
  int width = 0, height = 0;
  if (std::sscanf(argv[1], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) return Usage();
  const std::string method = argv[2], order = argv[3], rate = argv[4];
  if ((method != "interpolate" && method != "adaptive") || (order != "tff" && order != "bff") ||
      (rate != "single" && rate != "double"))
    return Usage();
  // The height goes in negated, the usual mark of a top-down image; the choice of field below
  // relies on row 0 being the top row.
  FrameDescription description{width, -height, 16, false, 400000};
  FrameLayout layout;
  if (!MakeFrameLayout(description, &layout)) return Usage();

  DeinterlaceSettings settings;
  settings.ResetToDefaults();
  settings.Enabled = 1;
  settings.AutoDeinterlace = 0;
  settings.MergeFields = 0;
  settings.EnableROI = 0;
  settings.EnableProtectedArea = 0;
  // Top-down rows: the even ones are the top field.
  settings.StartWithEvenFrame = order == "tff" ? 1 : 0;
  // Both settings name the same field: tff sets both to 1, bff both to 0.
  settings.Even = settings.StartWithEvenFrame;

  FILE* in = std::fopen(argv[5], "rb");
  FILE* out = std::fopen(argv[6], "wb");
  if (!in || !out) {
    std::perror("quality_frames");
    return 1;
  }
  const size_t size = static_cast<size_t>(layout.ImageSize);
  Frame previous(size), current(size), next(size), output(size);
  bool havePrevious = false, haveCurrent = ReadFrame(in, current);
  CFrameDeinterlacer deinterlacer;
  CCombingDetector detector;
  while (haveCurrent) {
    // Reading one frame ahead lets the job carry the following frame as well. At the last input
    // frame this read fails and job.Next stays unset, as job.Previous does for the first.
    const bool haveNext = ReadFrame(in, next);
    const FrameStep steps[2] = {rate == "single" ? FrameStep::Frame : FrameStep::FirstField, FrameStep::SecondField};
    // Single rate makes one pass with FrameStep::Frame; double rate makes FirstField and then
    // SecondField from the same input, so 100 frames in give 200 out.
    for (int i = 0; i < (rate == "single" ? 1 : 2); ++i) {
      FrameJob job{layout, settings, steps[i], true, current, output};
      job.Threads = 1;
      job.Method = method == "adaptive" ? DeinterlaceMethod::Adaptive : DeinterlaceMethod::Interpolate;
      if (havePrevious) job.Previous = previous;
      if (haveNext) job.Next = next;
      int32_t length = 0;
      if (FAILED(deinterlacer.Produce(job, detector, &length)) || std::fwrite(output.data(), 1, size, out) != size) {
        std::fprintf(stderr, "quality_frames: frame failed\n");
        return 1;
      }
    }
    // The two swaps rotate the buffers without copying pixels: A, B, C as previous, current, next
    // become B, C, A. The oldest frame is then the one the next read overwrites.
    previous.swap(current);
    current.swap(next);
    havePrevious = true;
    haveCurrent = haveNext;
  }
  std::fclose(in);
  // Buffered output may reach the disk only at this close, so its result decides the exit code.
  return std::fclose(out) == 0 ? 0 : 1;
}
