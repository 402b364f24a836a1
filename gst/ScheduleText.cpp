/*
 * Translates deinterlacing schedules and frame patterns between text and their structures, in both
 * directions. ParseSegments cuts the text at semicolons and each part at blanks, then reads a
 * start followed by a mode; the first mistake ends the parse, and its message carries the index of
 * the segment. The text writers produce the same grammar that the parsers read. Parsing works on
 * views into the caller's text, so nothing is copied until an entry or a message is built.
 */
#include "ScheduleText.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Splits at blanks; no empty words.
std::vector<std::string_view> Words(std::string_view text) {
  // The words point into text, so they may be used only as long as its characters live.
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A decimal integer in the whole of s, optionally signed when `signedAllowed`.
template <class T>
bool ParseInteger(std::string_view s, bool signedAllowed, T* value) {
  std::string_view digits = s;
  // The sign is removed only for the digit test; from_chars below reads s with it. A lone "-"
  // leaves no digits and fails, and so does "+5".
  if (signedAllowed && !digits.empty() && digits[0] == '-') digits.remove_prefix(1);
  if (!AllDigits(digits)) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *value);
  // from_chars reports overflow through ec: 2147483648 is all digits but fails for a 32-bit T.
  return ec == std::errc() && end == s.data() + s.size();
}

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

bool Fail(ScheduleTextError* error, std::string reason) {
  // error may be null when the caller wants no message. The constant false result lets callers
  // return this call directly.
  if (error) error->reason = std::move(reason);
  return false;
}

// P/I/D with an optional preamble word after it (words[at], words[at + 1]).
bool ParsePattern(const std::vector<std::string_view>& words, size_t at, FramePattern* pattern,
                  ScheduleTextError* error) {
  if (at >= words.size()) return Fail(error, "a pattern P/I/D is missing");
  const std::string_view counts = words[at];
  const size_t a = counts.find('/');
  // When the first slash is missing, b becomes npos too, so one test catches both "5" and "1/2";
  // the second half of the test refuses "1/2/3/4".
  const size_t b = a == std::string_view::npos ? a : counts.find('/', a + 1);
  if (b == std::string_view::npos || counts.find('/', b + 1) != std::string_view::npos)
    return Fail(error, Quoted(counts) + " is not a pattern P/I/D (preamble/ignored/deinterlaced frames)");
  int32_t p = 0, i = 0, d = 0;
  // For "2/3/10" a is 1 and b is 3, which gives "2", "3" and "10". Negative counts are accepted,
  // and an empty one, as in "2//10", fails.
  if (!ParseInteger(counts.substr(0, a), true, &p) || !ParseInteger(counts.substr(a + 1, b - a - 1), true, &i) ||
      !ParseInteger(counts.substr(b + 1), true, &d))
    return Fail(error, Quoted(counts) + ": the three counts of P/I/D are 32-bit integers");
  pattern->PreambleFrames = p;
  pattern->NoDeinterlaceFrames = i;
  pattern->DeinterlaceFrames = d;
  // Holds when the preamble word is left out.
  pattern->DeintPreamble = VARIANT_TRUE;
  if (at + 1 < words.size()) {
    const std::string_view word = words[at + 1];
    if (word == "preamble=on") {
      pattern->DeintPreamble = VARIANT_TRUE;
    } else if (word == "preamble=off") {
      pattern->DeintPreamble = VARIANT_FALSE;
    } else {
      return Fail(error, Quoted(word) + " after the pattern: expected preamble=on or preamble=off");
    }
    if (at + 2 < words.size()) return Fail(error, Quoted(words[at + 2]) + ": nothing follows the preamble word");
  }
  return true;
}

// H:MM:SS[.mmm] (a fraction of one to three digits) or a frame number.
bool ParseStart(std::string_view word, double frameRate, SegmentEntry* e, ScheduleTextError* error) {
  // A colon anywhere makes the word a time; without one it must be a frame number. Only the frame
  // form needs frameRate.
  if (word.find(':') == std::string_view::npos) {
    int64_t frame = 0;
    if (!ParseInteger(word, false, &frame) || !SegmentEntry::IsValidStartFrame(frame))
      return Fail(error, Quoted(word) + " is not a start: a time H:MM:SS[.mmm] or a frame from 0 to " +
                             std::to_string(SegmentEntry::kMaxStartFrame));
    e->SetStartFrame(frame, frameRate);
    return true;
  }
  const std::string bad = Quoted(word) + " is not a start time H:MM:SS[.mmm] (hours up to 999)";
  const size_t c1 = word.find(':');
  const size_t c2 = word.find(':', c1 + 1);
  if (c2 == std::string_view::npos) return Fail(error, bad);
  const size_t dot = word.find('.', c2 + 1);
  const std::string_view hours = word.substr(0, c1);
  const std::string_view minutes = word.substr(c1 + 1, c2 - c1 - 1);
  // For "1:02:03.5" c1 is 1, c2 is 4 and dot is 7, so the pieces are "1", "02", "03" and "5". A
  // third colon stays inside seconds and fails the length test below.
  const std::string_view seconds = word.substr(c2 + 1, dot == std::string_view::npos ? word.npos : dot - c2 - 1);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : word.substr(dot + 1);
  // The fraction is judged by whether a dot was found, so "1:02:03." is refused while "1:02:03"
  // passes.
  if (hours.empty() || hours.size() > 3 || !AllDigits(hours) || minutes.size() != 2 || !AllDigits(minutes) ||
      seconds.size() != 2 || !AllDigits(seconds) ||
      (dot != std::string_view::npos && (fraction.empty() || fraction.size() > 3 || !AllDigits(fraction))))
    return Fail(error, bad);
  int32_t h = 0, m = 0, s = 0, ms = 0;
  // The results need no check: each piece is known to be one to three digits, which fits.
  ParseInteger(hours, false, &h);
  ParseInteger(minutes, false, &m);
  ParseInteger(seconds, false, &s);
  if (!fraction.empty()) {
    ParseInteger(fraction, false, &ms);
    // Scales the fraction to milliseconds by its length: "5" becomes 500, "05" becomes 50 and
    // "050" stays 50.
    for (size_t n = fraction.size(); n < 3; ++n) ms *= 10;
  }
  if (!SegmentEntry::IsValidStartTime(h, m, s, ms)) return Fail(error, bad + ": minutes and seconds run to 59");
  e->SetStartTime(h, m, s, ms);
  return true;
}

}  // namespace

std::optional<std::vector<SegmentEntry>> ParseSegments(std::string_view text, const FramePattern& global,
                                                       double frameRate, ScheduleTextError* error) {
  std::vector<SegmentEntry> list;
  // Blank text is a valid schedule with no segments, so the result is an empty list and not
  // nullopt.
  if (Words(text).empty()) return list;
  size_t from = 0;
  while (true) {
    const size_t end = text.find(';', from);
    const std::string_view part = text.substr(from, end == std::string_view::npos ? text.npos : end - from);
    const std::string where = "segment " + std::to_string(list.size()) + ": ";
    const std::vector<std::string_view> words = Words(part);
    // Once the text holds anything, every part must have words. In "0 on;" the last semicolon
    // opens an empty part, reported as segment 1.
    if (words.empty()) {
      Fail(error, where + "empty (entries are separated by one ';')");
      return std::nullopt;
    }
    // Built from the global pattern and the entry's index. For off and on the pattern fields stay
    // as Create left them; the pattern mode overwrites them below.
    SegmentEntry e = SegmentEntry::Create(global, static_cast<int32_t>(list.size()));
    // Collects the helper's reason separately, so that the segment's index can be put in front of
    // it.
    ScheduleTextError inner;
    if (!ParseStart(words[0], frameRate, &e, &inner)) {
      Fail(error, where + inner.reason);
      return std::nullopt;
    }
    if (words.size() < 2) {
      Fail(error, where + "the mode is missing: off, on or pattern P/I/D");
      return std::nullopt;
    }
    const std::string_view mode = words[1];
    if (mode == "off" || mode == "on") {
      e.OperationMode = mode == "on" ? MODE_DEINTERLACE_ALL : MODE_NO_DEINTERLACE;
      if (words.size() > 2) {
        Fail(error, where + Quoted(words[2]) + ": nothing follows " + std::string(mode));
        return std::nullopt;
      }
    } else if (mode == "pattern") {
      FramePattern p;
      // The counts start at the third word, after the start and the mode.
      if (!ParsePattern(words, 2, &p, &inner)) {
        Fail(error, where + inner.reason);
        return std::nullopt;
      }
      e.OperationMode = MODE_DEINTERLACE_PATTERN;
      e.DeintPreamble = p.DeintPreamble;
      e.PreambleFrames = p.PreambleFrames;
      e.IgnoreFrames = p.NoDeinterlaceFrames;
      e.DeinterlaceFrames = p.DeinterlaceFrames;
    } else {
      Fail(error, where + Quoted(mode) + " is not a mode: off, on or pattern P/I/D");
      return std::nullopt;
    }
    list.push_back(e);
    if (end == std::string_view::npos) break;
    // After a final semicolon from equals text.size(), which substr accepts and answers with an
    // empty view.
    from = end + 1;
  }
  return list;
}

std::optional<FramePattern> ParseGlobalPattern(std::string_view text, ScheduleTextError* error) {
  FramePattern p;
  // Unlike ParseSegments, blank text is an error here, because ParsePattern finds no word to read.
  if (!ParsePattern(Words(text), 0, &p, error)) return std::nullopt;
  return p;
}

namespace {

std::string PatternText(int32_t preamble, int32_t ignore, int32_t deinterlace, VARIANT_BOOL deintPreamble) {
  // Tests against zero because VARIANT_TRUE is -1, not 1. The preamble word is written in both
  // cases, so the text does not lean on the parser's default.
  return std::to_string(preamble) + "/" + std::to_string(ignore) + "/" + std::to_string(deinterlace) +
         (deintPreamble != 0 ? " preamble=on" : " preamble=off");
}

}  // namespace

std::string SegmentsText(const std::vector<SegmentEntry>& segments, sSEGMENT_TIME_FORMAT format) {
  std::string text;
  for (const SegmentEntry& e : segments) {
    // text is empty only before the first entry, since each entry writes at least its start; so
    // the separator falls between entries and never at the end, where the parser would refuse it.
    if (!text.empty()) text += "; ";
    // A start frame far into a slow stream turns into more hours than a start time may
    // give; such an entry keeps the frame it came from.
    if (format == SEGMENT_TIME_FORMAT_FRAME ||
        !SegmentEntry::IsValidStartTime(e.Hours, e.Minutes, e.Seconds, e.MilliSeconds)) {
      text += std::to_string(e.StartFrame);
    } else {
      char start[48];
      // Minutes and seconds are padded because ParseStart demands two digits, and milliseconds to
      // three so that their scale is kept: 1 h, 2 min, 3 s and 50 ms give "1:02:03.050".
      std::snprintf(start, sizeof start, "%d:%02d:%02d.%03d", e.Hours, e.Minutes, e.Seconds, e.MilliSeconds);
      text += start;
    }
    switch (e.OperationMode) {
      case MODE_NO_DEINTERLACE: text += " off"; break;
      case MODE_DEINTERLACE_ALL: text += " on"; break;
      // A mode value other than the two above is written as a pattern.
      default:
        text += " pattern " + PatternText(e.PreambleFrames, e.IgnoreFrames, e.DeinterlaceFrames, e.DeintPreamble);
        break;
    }
  }
  return text;
}

std::string GlobalPatternText(const FramePattern& p) {
  // The order must match ParsePattern, which reads the middle count into NoDeinterlaceFrames.
  return PatternText(p.PreambleFrames, p.NoDeinterlaceFrames, p.DeinterlaceFrames, p.DeintPreamble);
}
