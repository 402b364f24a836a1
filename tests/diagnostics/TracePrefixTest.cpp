// The line prefix: line breaks carried to the front, time of day from the log's clock,
// handle count and thread id, and the cut of the 50-byte prefix area.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "TraceTestSupport.h"
#include "platform/win32/SystemServices.h"

namespace {

using tracetest::FakeClock;

// One traced text within a case. The steps of a case share one log, so an expected line can depend
// on the time of the line before it.
struct Step {
  int64_t advanceMs;  // the clock moves this much before the text is traced
  std::string text;
  std::string expected;  // "{handles}" and "{thread}" stand for the fields' live values
};

struct PrefixCase {
  const char* name;
  uint32_t options;
  SYSTEMTIME start;
  std::vector<Step> steps;
};

// The fields are year, month, day of week, day, hour, minute, second and millisecond, so this is
// 10 March at 10:00.
constexpr SYSTEMTIME kTen{2026, 3, 2, 10, 10, 0, 0, 0};
constexpr SYSTEMTIME kBeforeMidnight{2026, 3, 2, 10, 23, 59, 59, 990};
const std::string kCrLf24 = [] {
  std::string s;
  for (int i = 0; i < 24; ++i) s += "\r\n";
  return s;
}();

// Must run on the thread that formatted the line, and with the same handles open, since both
// values are read anew here.
std::string Expand(std::string text) {
  char handles[16];
  DWORD count = 0;
  std::snprintf(handles, sizeof handles, "%4d ",
                GetProcessHandleCount(GetCurrentProcess(), &count) ? static_cast<int>(count) : -1);
  char thread[16];
  std::snprintf(thread, sizeof thread, "%08x: ", static_cast<unsigned>(GetCurrentThreadId()));
  for (auto [token, value] : {std::pair<std::string, std::string>{"{handles}", handles}, {"{thread}", thread}}) {
    // Replaces until the token is gone; this ends because no value contains a token.
    for (size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, token.size(), value);
  }
  return text;
}

// The cut cases leave 49 characters before the "x", which with a terminator fill the 50 bytes: 24
// line breaks take 48, so one character of the time remains. The gap cases show that more than 100
// ms since the last stamp adds a bare line feed before the time. A text without a leading line
// feed gets no prefix, whatever the options.
const PrefixCase kCases[] = {
    {"continuation", 0x2F, kTen, {{0, "more of the line", "more of the line"}}},
    {"two line feeds", 0x0A, kTen, {{0, "\n\nx", "\r\n\r\n10:00:00.000: x"}}},
    {"twenty-five line feeds", 0x08, kTen, {{0, std::string(25, '\n') + "x", kCrLf24 + "\nx"}}},
    {"every prefix bit with 24 line feeds",
     0x2E,
     kTen,
     {{0, std::string(24, '\n') + "x", (kCrLf24 + "10:00:00.000: {handles}{thread}").substr(0, 49) + "x"}}},
    {"first stamp, 150 ms gap, 50 ms gap",
     0x0A,
     kTen,
     {{0, "\na", "\r\n10:00:00.000: a"}, {150, "\nb", "\r\n\n10:00:00.150: b"}, {50, "\nc", "\r\n10:00:00.200: c"}}},
    {"exactly 100 ms is no gap", 0x0A, kTen, {{0, "\na", "\r\n10:00:00.000: a"}, {100, "\nb", "\r\n10:00:00.100: b"}}},
    {"hours carried past 23",
     0x0A,
     kBeforeMidnight,
     {{0, "\na", "\r\n23:59:59.990: a"}, {20, "\nb", "\r\n00:00:00.010: b"}}},
    {"more than a day",
     0x0A,
     kTen,
     {{0, "\na", "\r\n10:00:00.000: a"}, {51 * 3600000LL + 7, "\nb", "\r\n\n+1d 13:00:00.007: b"}}},
    {"handle count", 0x28, kTen, {{0, "\nx", "\r\n{handles}x"}}},
    {"thread id", 0x0C, kTen, {{0, "\nx", "\r\n{thread}x"}}},
    {"no prefix bits", 0x08, kTen, {{0, "\nx", "\r\nx"}}},
};

// GoogleTest finds this by overload and prints the case's name in place of its raw bytes.
void PrintTo(const PrefixCase& c, std::ostream* os) { *os << c.name; }

class Prefix : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(Prefix, GivesTheLine) {
  const PrefixCase& c = GetParam();
  // The clock is shared static state, so each case sets its own start before making the log.
  FakeClock::Reset(c.start);
  CTraceLog log(c.options, nullptr, FakeClock::Clock());
  for (const Step& step : c.steps) {
    FakeClock::Advance(step.advanceMs);
    char line[kTraceTextLimit + 1];
    const size_t length = log.FormatTracePrefix(step.text.c_str(), line, sizeof line);
    EXPECT_EQ(std::string(line, length), Expand(step.expected)) << "after " << step.advanceMs << " ms";
  }
}

// Test names may hold only letters, digits and underscores, so other characters become
// underscores. Two case names that differ only in such characters would collide. The cast is
// needed because isalnum is undefined for negative values.
INSTANTIATE_TEST_SUITE_P(Cases, Prefix, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

// The base time is read at the first stamped line, not when the log is made.
TEST(PrefixClock, TheBaseTimeIsTakenAtTheFirstStampedLine) {
  FakeClock::Reset(kTen);
  CTraceLog log(0x0A, nullptr, FakeClock::Clock());
  FakeClock::Advance(5000);
  char line[kTraceTextLimit + 1];
  log.FormatTracePrefix("\na", line, sizeof line);
  EXPECT_STREQ(line, "\r\n10:00:00.000: a");
  FakeClock::Advance(30);
  log.FormatTracePrefix("\nb", line, sizeof line);
  EXPECT_STREQ(line, "\r\n10:00:00.030: b");
}

}  // namespace
