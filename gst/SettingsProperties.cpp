/*
 * Turns rows of the settings table into GObject properties and moves values between GValues and
 * the settings record. The property list is built once by filtering the table, and its order
 * matters because the element derives property ids from list positions. Each entry then yields a
 * param spec, whose type and range GObject enforces before a value reaches the store function.
 * Storing and reading both pass through a double, whatever the setting's kind. The caller supplies
 * the record, so any locking is the caller's concern.
 */
#include "SettingsProperties.h"

#include <gst/gst.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

namespace {

struct Blurb {
  const char* setting;
  const char* text;
};

// What gst-inspect shows for each property; everything else comes from the table.
constexpr Blurb kBlurbs[] = {
    {"Enabled", "Process frames at all (off: every frame passes unchanged)"},
    {"Even",
     "Single rate: keep the even rows (0, 2, ...) and rebuild the odd ones; off: the reverse. "
     "Set from the caps' field order unless given"},
    {"Resize", "Stored only; changes neither the processing nor the caps"},
    {"MergeFields", "Blend every inner row with its neighbours (1-2-1) instead of rebuilding one field"},
    {"DoubleFrameRate", "Two output frames per input frame, one per field, at twice the frame rate"},
    {"StartWithEvenFrame",
     "Double rate: the first output keeps the even rows. Set from the caps' field order "
     "unless given"},
    {"EnableROI", "Process only the region of interest; the rest passes through"},
    {"ROILeft", "Left edge of the region of interest (pixels, inclusive)"},
    {"ROIRight", "Right edge of the region of interest (pixels, exclusive)"},
    {"ROITop", "Top edge of the region of interest (rows, inclusive)"},
    {"ROIBottom", "Bottom edge of the region of interest (rows, exclusive)"},
    {"EnableGlobalPattern", "Frames outside every segment follow global-pattern; off: they are deinterlaced"},
    {"SegmentsTimeFormat", "Which start of a segment counts: 0 its frame, 1 its time"},
    {"EnableProtectedArea", "Restore the protected rectangle from the input after processing"},
    {"ProtectedAreaLeft", "Left edge of the protected area (pixels, inclusive)"},
    {"ProtectedAreaRight", "Right edge of the protected area (pixels, exclusive)"},
    {"ProtectedAreaTop", "Top edge of the protected area (rows, inclusive)"},
    {"ProtectedAreaBottom", "Bottom edge of the protected area (rows, exclusive)"},
    {"AutoDeinterlace", "Deinterlace a scheduled frame only while the combing detector holds (about 5 s)"},
    {"AutoDeinterlaceSensitivity", "Combing detector threshold factor (larger: less sensitive)"},
    {"FrameRate", "Input frames per second, from the caps (turns segment times into frames)"},
};

// The table's rows that are element properties: every field of the record a user sets.
// The global pattern has its own text property, and the import-state flags belong to the
// property pages.
constexpr bool IsElementProperty(const SettingRow& row) {
  // Selection is by name, so a new setting with this prefix or suffix gets no property and needs
  // no blurb.
  const std::string_view name = row.name;
  return row.HasField() && !name.starts_with("GlobalPattern.") && !name.ends_with("ImportState");
}

// Usable both in the compile-time check and when the list is built. Null means that kBlurbs has no
// line for the setting.
constexpr const char* BlurbOf(std::string_view setting) {
  for (const Blurb& b : kBlurbs)
    if (setting == b.setting) return b.text;
  return nullptr;
}

// Walks the table rather than kBlurbs, so a setting without a blurb stops the build instead of
// handing a null text to a param spec.
consteval bool EveryPropertyHasABlurb() {
  for (const SettingRow& row : SettingsTable())
    if (IsElementProperty(row) && BlurbOf(row.name) == nullptr) return false;
  return true;
}
static_assert(EveryPropertyHasABlurb(), "a new setting needs its line in kBlurbs");

// Three storage kinds share one GObject type. Of the remaining kinds, Double becomes a double
// property and the others become integers.
bool IsBoolean(const SettingRow& row) {
  return row.kind == SettingKind::Flag32 || row.kind == SettingKind::Bool16 || row.kind == SettingKind::RawBool16;
}

// Level 1, or the record's own initial value for a setting the resets keep.
double DefaultOf(const SettingRow& row) {
  if (row.defaults.present) return row.defaults.level[TMVDeinterlace_APILEVEL_1];
  return row.field.get(DeinterlaceSettings{});
}

bool IsHorizontalEdge(std::string_view name) { return name.ends_with("Left") || name.ends_with("Right"); }

}  // namespace

std::string PropertyNameOf(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool upper = std::isupper(static_cast<unsigned char>(c)) != 0;
    if (upper && i > 0) {
      const bool afterLower = std::islower(static_cast<unsigned char>(s[i - 1])) != 0;
      const bool endsAcronym = std::isupper(static_cast<unsigned char>(s[i - 1])) != 0 && i + 1 < s.size() &&
                               std::islower(static_cast<unsigned char>(s[i + 1])) != 0;
      if (afterLower || endsAcronym) out += '-';
    }
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

std::span<const ElementSettingProperty> ElementSettingProperties() {
  // Built on the first call and not changed afterwards. The returned span and the name pointers
  // held by the param specs depend on these strings staying where they are.
  static const std::vector<ElementSettingProperty> properties = [] {
    std::vector<ElementSettingProperty> list;
    for (const SettingRow& row : SettingsTable()) {
      if (!IsElementProperty(row)) continue;
      // Without the writable flag GObject itself rejects a set, so StoreSetting is not reached for
      // this row.
      const bool writable = std::string_view(row.name) != "FrameRate";
      list.push_back({&row, PropertyNameOf(row.name), BlurbOf(row.name), writable});
    }
    return list;
  }();
  return properties;
}

GParamSpec* MakeSettingParamSpec(const ElementSettingProperty& p) {
  const SettingRow& row = *p.row;
  const GParamFlags flags =
      static_cast<GParamFlags>((p.writable ? G_PARAM_READWRITE | GST_PARAM_MUTABLE_PLAYING : G_PARAM_READABLE) |
                               G_PARAM_STATIC_STRINGS);
  // G_PARAM_STATIC_STRINGS makes GObject keep the pointers instead of copying, so p must be an
  // entry of the static list, not a temporary copy.
  const char* name = p.name.c_str();  // lives as long as the process
  const double def = DefaultOf(row);
  // The comparison reduces a stored -1 (VARIANT_TRUE) to TRUE, since GObject accepts only TRUE or
  // FALSE as a default.
  if (IsBoolean(row)) return g_param_spec_boolean(name, row.name, p.blurb, def != 0, flags);
  if (row.kind == SettingKind::Double) {
    double minimum = -G_MAXDOUBLE, maximum = G_MAXDOUBLE;
    if (row.limits.rule == SettingRule::RefuseOutside) {
      minimum = row.limits.minimum;
      maximum = row.limits.maximum;
    } else if (row.limits.rule == SettingRule::RefuseNotAbove) {
      // Param spec bounds are inclusive, but this rule excludes the limit itself, so the range
      // starts at the next double above it.
      minimum = std::nextafter(row.limits.minimum, G_MAXDOUBLE);
    }
    return g_param_spec_double(name, row.name, p.blurb, minimum, maximum, def, flags);
  }
  int minimum = G_MININT, maximum = G_MAXINT;
  if (row.limits.rule == SettingRule::RefuseOutside) {
    minimum = static_cast<int>(row.limits.minimum);
    maximum = static_cast<int>(row.limits.maximum);
  } else if (row.limits.rule == SettingRule::Clamp) {
    // The upper bound stays open because the frame size is unknown when the class is set up;
    // StoreSetting applies it.
    minimum = 0;  // edges below the frame are clamped to 0 by the filter's puts too
  }
  // GObject refuses a spec whose default lies outside its range, so the table's defaults and
  // limits must agree.
  return g_param_spec_int(name, row.name, p.blurb, minimum, maximum, static_cast<int>(def), flags);
}

void StoreSetting(const ElementSettingProperty& p, const GValue* value, const FrameLayout& limit,
                  DeinterlaceSettings& settings) {
  const SettingRow& row = *p.row;
  double v = 0;
  if (G_VALUE_HOLDS_BOOLEAN(value)) {
    // True travels as VARIANT_TRUE, which is -1, not as GObject's 1.
    v = g_value_get_boolean(value) ? VARIANT_TRUE : VARIANT_FALSE;
  } else if (G_VALUE_HOLDS_DOUBLE(value)) {
    v = g_value_get_double(value);
  } else if (G_VALUE_HOLDS_INT(value)) {
    v = g_value_get_int(value);
  } else {
    // A value of another type leaves the settings untouched.
    return;
  }
  if (row.limits.rule == SettingRule::Clamp) {
    // The edges take any value inside the frame; the rectangle they make is used as the
    // engine clips it, so the order in which a pipeline sets them does not matter.
    const int32_t size = IsHorizontalEdge(row.name) ? limit.Width : limit.Height;
    // The size itself is allowed because right and bottom edges are exclusive: in a frame 720
    // wide, 5000 is stored as 720, not 719. This path writes the field directly instead of using
    // the row's Put.
    row.field.set(settings, std::clamp<double>(v, 0, size));
    return;
  }
  row.Put(settings, v);  // the param spec already holds the value inside the row's range
}

// The type the GValue was initialised with picks the conversion, so it must match the property's
// param spec; another type is left as it came.
void ReadSetting(const ElementSettingProperty& p, const DeinterlaceSettings& settings, GValue* value) {
  const SettingRow& row = *p.row;
  const double v = row.field.get(settings);
  if (G_VALUE_HOLDS_BOOLEAN(value)) {
    g_value_set_boolean(value, v != 0);
  } else if (G_VALUE_HOLDS_DOUBLE(value)) {
    g_value_set_double(value, v);
  } else if (G_VALUE_HOLDS_INT(value)) {
    g_value_set_int(value, SettingValueAs<int32_t>(v));
  }
}
