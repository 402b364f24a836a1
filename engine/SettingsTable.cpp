/*
 * Checks the settings table at compile time and converts single values between a record's fields
 * and the doubles that callers pass. The checks tie each row's kind to its field width, property
 * type, defaults and persisted form, so Get and Put can work from the kind alone without checking
 * the row again. Put applies the row's rule before it touches the record.
 */
#include "engine/SettingsTable.h"

namespace {

// Compares the characters, not the pointers, and works in constant evaluation.
constexpr bool Same(const char* a, const char* b) { return std::string_view(a) == std::string_view(b); }

// The table's rows agree with themselves and with the record; a row that does not fails
// to compile with the reason.
consteval bool CheckTable() {
  // A throw reached during constant evaluation makes the call non-constant, so the static_assert
  // below stops the build at that line.
  const std::span<const SettingRow> rows = SettingsTable();
  int32_t nextOrder = 1;
  bool persistedPart = true;
  for (size_t i = 0; i < rows.size(); ++i) {
    const SettingRow& r = rows[i];
    // Each row is compared only with the earlier ones, which covers every pair once.
    for (size_t j = 0; j < i; ++j) {
      if (Same(rows[j].name, r.name)) throw "two rows have the same name";
      if (r.HasProperty() && rows[j].property.dispid == r.property.dispid) throw "two rows have the same DISPID";
      if (r.IsPersisted() && rows[j].IsPersisted() && Same(rows[j].persisted.name, r.persisted.name)) {
        throw "two rows have the same persisted name";
      }
    }

    // Empty stays in place for kinds without a field or a property, so the comparisons below also
    // reject a row that declares one it should not have.
    SettingType storage = SettingType::Empty;  // the field's width the kind needs
    SettingType automation = SettingType::Empty;
    switch (r.kind) {
      case SettingKind::Flag32:
        storage = SettingType::I4;
        automation = SettingType::Bool;
        break;
      case SettingKind::Bool16:
      case SettingKind::RawBool16:
        storage = SettingType::I2;
        automation = SettingType::Bool;
        break;
      case SettingKind::Int32:
        storage = SettingType::I4;
        automation = SettingType::I4;
        break;
      case SettingKind::Double:
        storage = SettingType::R8;
        automation = SettingType::R8;
        break;
      case SettingKind::SegmentCount: automation = SettingType::I4; break;
      case SettingKind::SegmentRecords: break;
      case SettingKind::Connection:
        // A connection value may be Bool or I4. Any other declared type is measured against I4 and
        // fails the property type check below.
        automation = r.property.type == SettingType::Bool ? SettingType::Bool : SettingType::I4;
        if (r.property.access != SettingAccess::ReadOnly) throw "a connection value is read-only";
        break;
    }
    if (r.field.storage != storage) throw "the field's width differs from the row's kind";
    if (r.HasProperty() != (r.property.dispid > 0)) throw "a property has a DISPID, and only a property";
    if (r.HasProperty() && r.property.type != automation) throw "the property's type differs from the row's kind";

    if (r.defaults.present) {
      if (!r.HasField()) throw "only a field of the record has a default";
      for (double d : r.defaults.level) {
        // Defaults must be in the form Put stores: 1 for a set flag, -1 for a set 16-bit boolean.
        if (r.kind == SettingKind::Flag32 && d != 0 && d != 1) throw "a flag's default is 0 or 1";
        if (r.kind == SettingKind::Bool16 && d != 0 && d != -1) throw "a boolean's default is 0 or -1";
        if (!r.Accepts(d)) throw "a default the row's rule refuses";
      }
    }
    if (r.limits.rule == SettingRule::Clamp && r.kind != SettingKind::Int32) throw "only edges are clamped";
    if (r.limits.rule == SettingRule::RefuseOutside && !(r.limits.minimum <= r.limits.maximum)) {
      throw "an empty range";
    }

    if (!r.IsPersisted()) {
      // Once a row is not persisted, a later persisted row is an error.
      persistedPart = false;
      continue;
    }
    if (!persistedPart) throw "the persisted rows come first";
    // The counter advances only on persisted rows, so their orders must run 1, 2, 3 with no gap.
    if (r.persisted.order != nextOrder++) throw "the persisted rows are in the persisted order";
    if (r.persisted.name == nullptr) throw "a persisted value has a name";
    if (r.HasField()) {
      if (r.persisted.type != r.field.storage) throw "a field is persisted with its own width";
      if (!r.defaults.present) throw "a load first restores every persisted field to its level-1 value";
    } else if (r.kind == SettingKind::SegmentCount) {
      if (r.persisted.type != SettingType::I4) throw "the segment count is persisted as a 32-bit integer";
    } else if (r.kind != SettingKind::SegmentRecords || r.persisted.type != SettingType::Bytes ||
               r.persisted.size != SegmentEntry::kRecordBytes) {
      // Reached by any persisted row without a field that is not the segment count, so a persisted
      // connection value fails here too.
      throw "only the segment records are persisted as bytes";
    }
    // Bytes has no size of its own; the record size was checked above.
    if (r.persisted.type != SettingType::Bytes && r.persisted.size != SettingTypeSize(r.persisted.type)) {
      throw "a typed value's size is its type's";
    }
  }
  return true;
}

static_assert(CheckTable());

}  // namespace

double SettingRow::Get(const DeinterlaceSettings& s) const {
  if (!HasField()) return 0;
  const double value = field.get(s);
  // A flag is stored as 0 or 1 but reported as an automation boolean, so a stored 1 reads as -1.
  return kind == SettingKind::Flag32 ? (value != 0 ? VARIANT_TRUE : VARIANT_FALSE) : value;
}

HRESULT SettingRow::Put(DeinterlaceSettings& s, double value) const {
  // Clamped rows cannot be set one at a time through here; they are refused before the value is
  // looked at.
  if (!HasField() || limits.rule == SettingRule::Clamp) return E_NOTIMPL;
  if (!Accepts(value)) return E_INVALIDARG;
  // Normalises after the check: -1 put to a Flag32 is stored as 1, and 1 put to a Bool16 as -1.
  // RawBool16 takes the default branch and keeps the number it was given.
  switch (kind) {
    case SettingKind::Flag32: value = value != 0 ? 1 : 0; break;
    case SettingKind::Bool16: value = value != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    default: break;
  }
  field.set(s, value);
  return S_OK;
}
