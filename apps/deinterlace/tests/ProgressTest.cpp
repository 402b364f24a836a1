// The progress line's count: a total taken from the input's duration is an estimate, and a
// file can hold a frame more than it told.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Progress.h"

namespace {

std::string Finished(int64_t done, int64_t total) {
  Progress progress(true);
  testing::internal::CaptureStderr();
  progress.Finish(done, total);
  return testing::internal::GetCapturedStderr();
}

TEST(Progress, TheLastLineNeverCountsMoreFramesThanItsTotal) {
  const struct {
    int64_t done, total;
    const char* shows;
  } cases[] = {{360, 359, "frames 360/360 "},
               {359, 359, "frames 359/359 "},
               {12, 360, "frames 12/360 "},
               {7, -1, "frames 7 "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shows);
    const std::string line = Finished(c.done, c.total);
    EXPECT_NE(line.find(c.shows), std::string::npos) << line;
    EXPECT_EQ(line.find("--:--"), std::string::npos) << line;
  }
}

}  // namespace
