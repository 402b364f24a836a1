#pragma once
// The element's properties made from the settings table: one property per setting a user
// sets, named as GStreamer names properties ("MergeFields" becomes "merge-fields"), with
// the table's level-1 default, its kind (boolean, integer, double) and its range.
#include <glib-object.h>

#include <span>
#include <string>
#include <string_view>

#include "engine/FrameLayout.h"
#include "engine/SettingsTable.h"

// "ROILeft" -> "roi-left", "AutoDeinterlaceSensitivity" -> "auto-deinterlace-sensitivity".
std::string PropertyNameOf(std::string_view settingName);

struct ElementSettingProperty {
  const SettingRow* row;
  std::string name;
  const char* blurb;
  bool writable;  // FrameRate comes from the caps
};

// The table's settings the element offers, in table order.
std::span<const ElementSettingProperty> ElementSettingProperties();

GParamSpec* MakeSettingParamSpec(const ElementSettingProperty& property);

// Stores a value the property's param spec accepted, as the table's put rule stores it.
// Edges of the region of interest and the protected area are clamped into the frame size
// `limit` (the negotiated size, 1600 x 1600 before).
void StoreSetting(const ElementSettingProperty& property, const GValue* value, const FrameLayout& limit,
                  DeinterlaceSettings& settings);
void ReadSetting(const ElementSettingProperty& property, const DeinterlaceSettings& settings, GValue* value);
