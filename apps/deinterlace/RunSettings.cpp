#include "RunSettings.h"

#include <algorithm>
#include <cctype>

#include "HostError.h"
#include "control/ITMVDeinterlace.h"
#include "diagnostics/ResultCodeNames.h"
#include "engine/FrameSchedule.h"
#include "filter/DeinterlaceIds.h"
#include "platform/win32/Registry.h"

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// The property or method a --set or --call names.
std::string NameOf(const Setting& s) {
  if (!s.word.empty()) return {};
  return Lower(Trimmed(s.text.substr(0, s.text.find(s.isCall ? '(' : '='))));
}

// Whether the user's key holds any value: a commit writes them all, so none means none was made.
bool HaveCommittedSettings() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kDeinterlaceSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  char name[256];
  DWORD size = sizeof name, type = 0;
  const LONG rc = RegEnumValueA(key, 0, name, &size, nullptr, &type, nullptr, nullptr);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

ComPtr<ITMVDeinterlace> ControlInterface(FilterControl& control) {
  ComPtr<ITMVDeinterlace> c;
  if (FAILED(QueryInterfaceT(control.Filter(), &c)) || !c) ProcessingError("filter", "has no ITMVDeinterlace");
  return c;
}

void Check(HRESULT hr, const char* operation) {
  if (FAILED(hr)) ProcessingError("segment times", std::string(operation) + " failed: " + ResultText(hr));
}

}  // namespace

std::string StartingSettings(FilterControl& control) {
  if (!HaveCommittedSettings()) return "level-1 defaults";
  // The filter loaded them when it was made; loading again tells whether that worked, and
  // changes nothing when it did.
  std::vector<VARIANT> none;
  VARIANT result;
  VariantInit(&result);
  const HRESULT hr = control.Invoke("LoadSettings", DISPATCH_METHOD, none, &result);
  VariantClear(&result);
  if (SUCCEEDED(hr)) return "the user's committed settings";
  const std::string why = control.FailureText("LoadSettings", hr);
  VariantInit(&result);
  const HRESULT reset = control.Invoke("ResetToDefaults", DISPATCH_METHOD, none, &result);
  VariantClear(&result);
  if (FAILED(reset)) ProcessingError("filter", "cannot return to the defaults: " + ResultText(reset));
  Warn("the user's committed settings",
       "do not load (" + why + "); the run starts from the level-1 defaults (--commit replaces them)");
  return "level-1 defaults";
}

bool SetsFrameRate(const std::vector<Setting>& settings) {
  return std::any_of(settings.begin(), settings.end(), [](const Setting& s) { return NameOf(s) == "framerate"; });
}

int64_t FilterStartFrameOfTime(int64_t time, Rational rate) {
  if (time <= 0) return 0;
  const int64_t first = FrameAtTime(time - 1, rate) + 1;  // the first frame at or after time
  const int64_t hi = FrameStartTime(first, rate), lo = FrameStartTime(first - 1, rate);
  // Frame number n covers [(n - 1) D, n D): a start of j + 1 takes the frames from j D on.
  const int64_t d = NominalFrameDuration;
  const int64_t lowest = lo / d + 1, highest = hi / d;  // the boundaries j D in (lo, hi]
  if (lowest > highest) return highest + 1;
  const int64_t middle = lo + (hi - lo) / 2;
  const int64_t nearest = std::clamp<int64_t>((middle + d / 2) / d, lowest, highest);
  return nearest + 1;
}

std::string TimeSegments(FilterControl& control, const std::vector<Setting>& settings, Rational inputRate) {
  if (SetsFrameRate(settings)) {
    // The last one given is the one the user meant.
    for (auto it = settings.rbegin(); it != settings.rend(); ++it) {
      if (NameOf(*it) == "framerate" && !it->isCall) {
        control.Set(it->text);
        break;
      }
    }
    return "segment times at FrameRate " + control.Get("FrameRate") + ", as set";
  }
  const std::string words = "segment times at the input's " + RationalText(inputRate) + " frames/s";
  ComPtr<ITMVDeinterlace> c = ControlInterface(control);
  sSEGMENT_TIME_FORMAT format = SEGMENT_TIME_FORMAT_FRAME;
  LONG count = 0;
  Check(c->get_SegmentsTimeFormat(&format), "SegmentsTimeFormat");
  Check(c->get_SegmentsCount(&count), "SegmentsCount");
  if (format != SEGMENT_TIME_FORMAT_TIME || count == 0 || !inputRate.Valid()) return words;
  for (LONG i = 0; i < count; ++i) {
    LONG hours = 0, minutes = 0, seconds = 0, ms = 0;
    Check(c->GetSegmentStartTime(i, &hours, &minutes, &seconds, &ms), "GetSegmentStartTime");
    const int64_t time = (((int64_t{hours} * 60 + minutes) * 60 + seconds) * 1000 + ms) * 10000;
    Check(c->SetSegmentStartFrame(i, FilterStartFrameOfTime(time, inputRate)), "SetSegmentStartFrame");
  }
  Check(c->put_SegmentsTimeFormat(SEGMENT_TIME_FORMAT_FRAME), "SegmentsTimeFormat");
  return words;
}
