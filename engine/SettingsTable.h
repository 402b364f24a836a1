#pragma once
// One description of every setting, in the manner of an option table: the automation
// property (name, DISPID, type), the record field, the defaults of both API levels, the
// rule a put applies and the persisted value (name, place in the persisted order, type).
// The resets, the dispatch rows, the simple puts of the control interface and the walk
// of the serializer are made from these rows, so a setting is described here once.
//
// The persisted rows come first, in the persisted order; the rows after them are the
// automation properties that are not persisted.
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/DeinterlaceSettings.h"

// Value types, numerically the automation type codes, so rows feed the dispatch rows and
// the storages without the engine knowing the automation headers.
enum class SettingType : uint16_t {
  Empty = 0,       // no value on this side
  I2 = 2,          // 16-bit signed
  I4 = 3,          // 32-bit signed
  R8 = 5,          // 64-bit double
  Bool = 11,       // the 16-bit automation boolean, -1 true
  Bytes = 0x2011,  // a block of bytes (an array of unsigned bytes)
};

constexpr uint32_t SettingTypeSize(SettingType type) {
  switch (type) {
    case SettingType::I2:
    case SettingType::Bool: return 2;
    case SettingType::I4: return 4;
    case SettingType::R8: return 8;
    default: return 0;
  }
}

// What a value is, and so how a put stores it and a get reports it.
enum class SettingKind : uint8_t {
  Flag32,          // 32-bit 0 or 1: a put stores 1 for any nonzero value; a get reports -1 or 0
  Bool16,          // 16-bit -1 or 0: a put stores -1 for any nonzero value
  RawBool16,       // 16-bit boolean stored as given; any nonzero value counts as true
  Int32,           // 32-bit signed (also the 32-bit enumerations)
  Double,          // 64-bit double
  SegmentCount,    // the number of entries in Segments
  SegmentRecords,  // one 64-byte record per entry of Segments
  Connection,      // read from a pin connection, not from the record
};

// What a put does with a value.
enum class SettingRule : uint8_t {
  Any,             // stores every value
  RefuseOutside,   // minimum <= value <= maximum, else E_INVALIDARG; NaN is refused
  RefuseNotAbove,  // value > minimum, else E_INVALIDARG; NaN is refused
  Clamp,           // its setter clamps against other fields and the frame size
};

enum class SettingAccess : uint8_t { None, ReadOnly, ReadWrite };

// A value converted into a field's type: NaN becomes 0 and integers saturate at their
// type's range, so no value from outside reaches an undefined conversion.
template <class T>
constexpr T SettingValueAs(double value) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(value);
  } else {
    using U = typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>::type;
    constexpr U kMin = std::numeric_limits<U>::min();
    constexpr U kMax = std::numeric_limits<U>::max();
    if (value != value) return static_cast<T>(U{0});
    if (value <= static_cast<double>(kMin)) return static_cast<T>(kMin);
    if (value >= static_cast<double>(kMax)) return static_cast<T>(kMax);
    return static_cast<T>(static_cast<U>(value));
  }
}

// Typed access to one field of the record, made by FieldOf from a path of member
// pointers, so a row reaches exactly the field it names with that field's type. Values
// travel as doubles, which hold every 16- and 32-bit integer exactly.
// The most entries Segments holds. AddSegment stops there, and a stored "SegCount" beyond it
// is damaged data, so everything the filter can hold it can also save and load back.
inline constexpr int32_t kMaxSegments = 10000;

struct SettingField {
  SettingType storage = SettingType::Empty;  // I2, I4 or R8 by the field's width; Empty: no field
  double (*get)(const DeinterlaceSettings&) = nullptr;
  void (*set)(DeinterlaceSettings&, double) = nullptr;
};

// FieldOf<&DeinterlaceSettings::Enabled>(), or for a field of a field
// FieldOf<&DeinterlaceSettings::GlobalPattern, &FramePattern::DeintPreamble>().
// (Kept out of the formatter, which mangles the member-pointer fold ".* ... .*".)
// clang-format off
template <auto... Path>
constexpr SettingField FieldOf() {
  using T = std::remove_cvref_t<decltype((std::declval<DeinterlaceSettings&>() .* ... .* Path))>;
  static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>, "a setting is a scalar field");
  constexpr SettingType storage = std::is_same_v<T, double> ? SettingType::R8
                                  : std::is_floating_point_v<T> ? SettingType::Empty
                                  : sizeof(T) == 2              ? SettingType::I2
                                  : sizeof(T) == 4              ? SettingType::I4
                                                                : SettingType::Empty;
  static_assert(storage != SettingType::Empty, "a setting field is 16 or 32 bits wide or a double");
  return {storage, [](const DeinterlaceSettings& s) { return static_cast<double>((s .* ... .* Path)); },
          [](DeinterlaceSettings& s, double v) { (s .* ... .* Path) = SettingValueAs<T>(v); }};
}
// clang-format on

struct SettingProperty {
  int32_t dispid = 0;  // 0: the value has no property of its own
  SettingAccess access = SettingAccess::None;
  SettingType type = SettingType::Empty;
};

struct SettingDefaults {
  bool present = false;  // false: the resets leave the value alone
  double level[2] = {};  // by API level: [0] level 1, [1] level 2
};

struct SettingLimits {
  SettingRule rule = SettingRule::Any;
  double minimum = 0;
  double maximum = 0;
};

struct SettingPersisted {
  int32_t order = 0;           // 1-based place in the persisted order; 0: not persisted
  const char* name = nullptr;  // the persisted value's name ("Seg_%d": one per segment by Index)
  SettingType type = SettingType::Empty;
  uint32_t size = 0;  // bytes
};

struct SettingRow {
  const char* name;  // the automation property's name; the record field's name where there is none
  SettingKind kind;
  SettingField field;
  SettingProperty property;
  SettingDefaults defaults;
  SettingLimits limits;
  SettingPersisted persisted;

  constexpr bool HasProperty() const { return property.access != SettingAccess::None; }
  constexpr bool IsPersisted() const { return persisted.order != 0; }
  constexpr bool HasField() const { return field.storage != SettingType::Empty; }

  // Whether the rule lets a put store value.
  constexpr bool Accepts(double value) const {
    switch (limits.rule) {
      case SettingRule::RefuseOutside: return value >= limits.minimum && value <= limits.maximum;
      case SettingRule::RefuseNotAbove: return value > limits.minimum;
      default: return true;
    }
  }
  // The value as a get reports it: a 32-bit flag as -1 or 0, any other field as stored.
  double Get(const DeinterlaceSettings& s) const;
  // A put of value as the automation passes it: E_INVALIDARG with nothing changed when
  // the rule refuses it, else the value stored as the kind says (a flag 1 or 0, a
  // boolean -1 or 0, anything else as given) and S_OK. E_NOTIMPL for a row without a
  // field or with a clamping rule, whose setters need more than the value.
  HRESULT Put(DeinterlaceSettings& s, double value) const;
};

namespace settings_rows {

using S = DeinterlaceSettings;
using P = FramePattern;
using enum SettingKind;

constexpr SettingProperty Property(int32_t dispid, SettingType type) {
  return {dispid, SettingAccess::ReadWrite, type};
}
constexpr SettingProperty ReadOnly(int32_t dispid, SettingType type) { return {dispid, SettingAccess::ReadOnly, type}; }
constexpr SettingProperty kNoProperty{};

constexpr SettingDefaults Defaults(double level1, double level2) { return {true, {level1, level2}}; }
constexpr SettingDefaults kKept{};  // left alone by the resets

constexpr SettingLimits kAny{};
constexpr SettingLimits kClamped{SettingRule::Clamp};
constexpr SettingLimits Within(double minimum, double maximum) {
  return {SettingRule::RefuseOutside, minimum, maximum};
}
constexpr SettingLimits Above(double minimum) {
  return {SettingRule::RefuseNotAbove, minimum, std::numeric_limits<double>::infinity()};
}

constexpr SettingPersisted Persisted(int32_t order, const char* name, SettingType type) {
  return {order, name, type, SettingTypeSize(type)};
}
constexpr SettingPersisted kNotPersisted{};

constexpr SettingType kBool = SettingType::Bool;
constexpr SettingType kI2 = SettingType::I2;
constexpr SettingType kI4 = SettingType::I4;
constexpr SettingType kR8 = SettingType::R8;

// Each row: name, kind, field, property; then the defaults of levels 1 and 2, the put's
// rule and the persisted value. Laid out by hand, a row to a setting.
// clang-format off
inline constexpr SettingRow kSettingsTable[] = {
    {"Enabled", Flag32, FieldOf<&S::Enabled>(), Property(1, kBool),
     Defaults(1, 1), kAny, Persisted(1, "Enable", kI4)},
    {"Even", Flag32, FieldOf<&S::Even>(), Property(2, kBool),
     Defaults(0, 0), kAny, Persisted(2, "Even", kI4)},
    {"Resize", Flag32, FieldOf<&S::Resize>(), Property(3, kBool),
     Defaults(0, 0), kAny, Persisted(3, "Resize", kI4)},
    {"MergeFields", Flag32, FieldOf<&S::MergeFields>(), Property(44, kBool),
     Defaults(0, 1), kAny, Persisted(4, "MergeFields", kI4)},
    // Its put also reconnects the output.
    {"DoubleFrameRate", Flag32, FieldOf<&S::DoubleFrameRate>(), Property(12, kBool),
     Defaults(0, 0), kAny, Persisted(5, "Double", kI4)},
    {"StartWithEvenFrame", Flag32, FieldOf<&S::StartWithEvenFrame>(), Property(13, kBool),
     Defaults(0, 0), kAny, Persisted(6, "StartWithEvenFrames", kI4)},
    {"EnableROI", RawBool16, FieldOf<&S::EnableROI>(), Property(14, kBool),
     Defaults(0, 0), kAny, Persisted(7, "Crop", kI2)},
    {"ROILeft", Int32, FieldOf<&S::ROILeft>(), Property(15, kI4),
     Defaults(0, 0), kClamped, Persisted(8, "Left", kI4)},
    {"ROIRight", Int32, FieldOf<&S::ROIRight>(), Property(17, kI4),
     Defaults(1, 1), kClamped, Persisted(9, "Right", kI4)},
    {"ROITop", Int32, FieldOf<&S::ROITop>(), Property(16, kI4),
     Defaults(0, 0), kClamped, Persisted(10, "Top", kI4)},
    {"ROIBottom", Int32, FieldOf<&S::ROIBottom>(), Property(18, kI4),
     Defaults(1, 1), kClamped, Persisted(11, "Bottom", kI4)},
    // The global pattern is set and read as a whole by SetGlobalPattern and GetGlobalPattern.
    {"GlobalPattern.DeintPreamble", Bool16, FieldOf<&S::GlobalPattern, &P::DeintPreamble>(), kNoProperty,
     Defaults(-1, -1), kAny, Persisted(12, "DeinterlacePreabmle", kI2)},
    {"GlobalPattern.PreambleFrames", Int32, FieldOf<&S::GlobalPattern, &P::PreambleFrames>(), kNoProperty,
     Defaults(1, 1), kAny, Persisted(13, "PatternPreamble", kI4)},
    {"GlobalPattern.NoDeinterlaceFrames", Int32, FieldOf<&S::GlobalPattern, &P::NoDeinterlaceFrames>(), kNoProperty,
     Defaults(1, 1), kAny, Persisted(14, "PatternIgnore", kI4)},
    {"GlobalPattern.DeinterlaceFrames", Int32, FieldOf<&S::GlobalPattern, &P::DeinterlaceFrames>(), kNoProperty,
     Defaults(1, 1), kAny, Persisted(15, "PatternDeinterlace", kI4)},
    {"EnableGlobalPattern", Bool16, FieldOf<&S::EnableGlobalPattern>(), Property(19, kBool),
     Defaults(0, 0), kAny, Persisted(16, "EnabledPattern", kI2)},
    {"SegmentsTimeFormat", Int32, FieldOf<&S::SegmentsTimeFormat>(), Property(27, kI4),
     Defaults(SEGMENT_TIME_FORMAT_TIME, SEGMENT_TIME_FORMAT_TIME), Within(0, 1), Persisted(17, "TimeFormat", kI4)},
    {"EnableProtectedArea", Bool16, FieldOf<&S::EnableProtectedArea>(), Property(37, kBool),
     Defaults(0, 0), kAny, Persisted(18, "EnableProtectedArea", kI2)},
    // The protected area is set and read as a whole by SetProtectedAreaParams and GetProtectedAreaParams.
    {"ProtectedAreaLeft", Int32, FieldOf<&S::ProtectedAreaLeft>(), kNoProperty,
     Defaults(0, 0), kClamped, Persisted(19, "ProtectedAreaLeft", kI4)},
    {"ProtectedAreaRight", Int32, FieldOf<&S::ProtectedAreaRight>(), kNoProperty,
     Defaults(1, 1), kClamped, Persisted(20, "ProtectedAreaRight", kI4)},
    {"ProtectedAreaTop", Int32, FieldOf<&S::ProtectedAreaTop>(), kNoProperty,
     Defaults(0, 0), kClamped, Persisted(21, "ProtectedAreaTop", kI4)},
    {"ProtectedAreaBottom", Int32, FieldOf<&S::ProtectedAreaBottom>(), kNoProperty,
     Defaults(1, 1), kClamped, Persisted(22, "ProtectedAreaBottom", kI4)},
    {"AutoDeinterlace", Bool16, FieldOf<&S::AutoDeinterlace>(), Property(42, kBool),
     Defaults(0, -1), kAny, Persisted(23, "Auto", kI2)},
    {"AutoDeinterlaceSensitivity", Double, FieldOf<&S::AutoDeinterlaceSensitivity>(), Property(46, kR8),
     Defaults(1.0, 1.0), Within(0.001, 8.0), Persisted(24, "AutoDeinterlaceSensitivity", kR8)},
    {"SegmentsCount", SegmentCount, {}, ReadOnly(26, kI4),
     kKept, kAny, Persisted(25, "SegCount", kI4)},
    {"Segments", SegmentRecords, {}, kNoProperty,
     kKept, kAny, {26, "Seg_%d", SettingType::Bytes, SegmentEntry::kRecordBytes}},
    // Not persisted.
    {"FrameRate", Double, FieldOf<&S::FrameRate>(), Property(36, kR8),
     kKept, Above(0.0), kNotPersisted},
    {"DeinterlaceSettingsImportState", Bool16, FieldOf<&S::DeinterlaceSettingsImportState>(), Property(40, kBool),
     kKept, kAny, kNotPersisted},
    {"ROISettingsImportState", Bool16, FieldOf<&S::ROISettingsImportState>(), Property(41, kBool),
     kKept, kAny, kNotPersisted},
    {"IsTEVOInputPinConnected", Connection, {}, ReadOnly(4, kBool), kKept, kAny, kNotPersisted},
    {"IsTEVOOutputPinConnected", Connection, {}, ReadOnly(5, kBool), kKept, kAny, kNotPersisted},
    {"InWidth", Connection, {}, ReadOnly(6, kI4), kKept, kAny, kNotPersisted},
    {"InHeight", Connection, {}, ReadOnly(7, kI4), kKept, kAny, kNotPersisted},
    {"OutWidth", Connection, {}, ReadOnly(8, kI4), kKept, kAny, kNotPersisted},
    {"OutHeight", Connection, {}, ReadOnly(9, kI4), kKept, kAny, kNotPersisted},
    {"InBits", Connection, {}, ReadOnly(10, kI4), kKept, kAny, kNotPersisted},
    {"OutBits", Connection, {}, ReadOnly(11, kI4), kKept, kAny, kNotPersisted},
};
// clang-format on

}  // namespace settings_rows

constexpr std::span<const SettingRow> SettingsTable() { return settings_rows::kSettingsTable; }

// The persisted rows in the persisted order.
constexpr std::span<const SettingRow> PersistedSettings() {
  size_t n = 0;
  while (n < SettingsTable().size() && SettingsTable()[n].IsPersisted()) ++n;
  return SettingsTable().first(n);
}

// The row of that name. Evaluated at compile time (as every use in the module is: through
// consteval helpers or constexpr variables), a name that is not in the table does not compile.
constexpr const SettingRow& Setting(std::string_view name) {
  for (const SettingRow& row : settings_rows::kSettingsTable) {
    if (std::string_view(row.name) == name) return row;
  }
  throw "no setting of that name";
}
