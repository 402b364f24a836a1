// The late-bound description of ITMVDeinterlace: every operation with its name, DISPID,
// kind and argument types. Invoke and GetIDsOfNames of the filter run from this table
// alone. The properties take their name, DISPID and type from the settings table.
#include <string_view>

#include "control/ITMVDeinterlace.h"
#include "engine/SettingsTable.h"
#include "platform/com/DispatchTable.h"

namespace {

using Rows = DispRows<ITMVDeinterlace>;
using I1 = ITMVDeinterlace1;
using I2 = ITMVDeinterlace2;
using I3 = ITMVDeinterlace;

// The settings table's type codes are the automation's.
static_assert(static_cast<VARTYPE>(SettingType::I2) == VT_I2 && static_cast<VARTYPE>(SettingType::I4) == VT_I4 &&
              static_cast<VARTYPE>(SettingType::R8) == VT_R8 && static_cast<VARTYPE>(SettingType::Bool) == VT_BOOL);

// Builds the get row of one property at compile time. Only the member function comes from the
// caller; the DISPID and the value type are read from the settings row. In a consteval function a
// throw that is reached stops compilation, so a mistake here cannot become a run-time error.
template <auto Fn>
consteval DispMember SettingGet(std::string_view name) {
  const SettingRow& row = Setting(name);
  if (!row.HasProperty()) throw "the setting has no property";
  return Rows::Get<Fn>(row.name, row.property.dispid, static_cast<VARTYPE>(row.property.type));
}

// The put counterpart of SettingGet. It takes the same DISPID and type from the settings row, so
// the two rows of a property differ in their kind and in the function they call.
template <auto Fn>
consteval DispMember SettingPut(std::string_view name) {
  const SettingRow& row = Setting(name);
  // A put row is refused unless the settings table grants write access, so a property becomes
  // writable by changing the table first and the macro used here second.
  if (row.property.access != SettingAccess::ReadWrite) throw "the setting's property is read-only";
  return Rows::Put<Fn>(row.name, row.property.dispid, static_cast<VARTYPE>(row.property.type));
}

#define DEINT_READ_ONLY(I, Name) SettingGet<&I::get_##Name>(#Name)
// Expands to two array elements with a comma between them, the get row first. It therefore fits
// only inside an initializer list such as kMembers.
#define DEINT_PROPERTY(I, Name) SettingGet<&I::get_##Name>(#Name), SettingPut<&I::put_##Name>(#Name)

// Method rows carry their DISPIDs and arguments by hand, while the property rows draw theirs from
// the settings table. The get and the put of a property share one DISPID, so a DISPID alone does
// not identify a row; the kind is needed too. Output arguments are listed with the type of the
// value they deliver: pStartFrame, for example, is VT_I8.
constexpr DispMember kMembers[] = {
    DEINT_PROPERTY(I1, Enabled),
    DEINT_PROPERTY(I1, Even),
    DEINT_PROPERTY(I1, Resize),
    DEINT_READ_ONLY(I1, IsTEVOInputPinConnected),
    DEINT_READ_ONLY(I1, IsTEVOOutputPinConnected),
    DEINT_READ_ONLY(I1, InWidth),
    DEINT_READ_ONLY(I1, InHeight),
    DEINT_READ_ONLY(I1, OutWidth),
    DEINT_READ_ONLY(I1, OutHeight),
    DEINT_READ_ONLY(I1, InBits),
    DEINT_READ_ONLY(I1, OutBits),
    DEINT_PROPERTY(I1, DoubleFrameRate),
    DEINT_PROPERTY(I1, StartWithEvenFrame),
    DEINT_PROPERTY(I1, EnableROI),
    DEINT_PROPERTY(I1, ROILeft),
    DEINT_PROPERTY(I1, ROITop),
    DEINT_PROPERTY(I1, ROIRight),
    DEINT_PROPERTY(I1, ROIBottom),
    DEINT_PROPERTY(I1, EnableGlobalPattern),
    Rows::Method<&I1::SetGlobalPattern>("SetGlobalPattern", 20,
                                        {{"PreambleFrames", VT_I4},
                                         {"NoDeinterlaceFrames", VT_I4},
                                         {"DeinterlaceFrames", VT_I4},
                                         {"DeintPreamble", VT_BOOL}}),
    Rows::Method<&I1::GetGlobalPattern>("GetGlobalPattern", 21,
                                        {{"pPreambleFrames", VT_I4},
                                         {"pNoDeinterlaceFrames", VT_I4},
                                         {"pDeinterlaceFrames", VT_I4},
                                         {"pDeintPreamble", VT_BOOL}}),
    Rows::Method<&I1::AddSegment>("AddSegment", 22, {{"Index", VT_I4}}),
    Rows::Method<&I1::RemoveSegment>("RemoveSegment", 23, {{"Index", VT_I4}}),
    Rows::Method<&I1::SetSegmentData>("SetSegmentData", 24, {{"Index", VT_I4}, {"SegmentData", VT_I4}}),
    Rows::Method<&I1::GetSegmentData>("GetSegmentData", 25, {{"Index", VT_I4}, {"pSegmentData", VT_I4}}),
    DEINT_READ_ONLY(I1, SegmentsCount),
    DEINT_PROPERTY(I1, SegmentsTimeFormat),
    Rows::Method<&I1::GetSegmentStartTime>(
        "GetSegmentStartTime", 28,
        {{"Index", VT_I4}, {"pHours", VT_I4}, {"pMinutes", VT_I4}, {"pSeconds", VT_I4}, {"pMilliSeconds", VT_I4}}),
    Rows::Method<&I1::SetSegmentStartTime>(
        "SetSegmentStartTime", 29,
        {{"Index", VT_I4}, {"Hours", VT_I4}, {"Minutes", VT_I4}, {"Seconds", VT_I4}, {"MilliSeconds", VT_I4}}),
    Rows::Method<&I1::GetSegmentStartFrame>("GetSegmentStartFrame", 30, {{"Index", VT_I4}, {"pStartFrame", VT_I8}}),
    Rows::Method<&I1::SetSegmentStartFrame>("SetSegmentStartFrame", 31, {{"Index", VT_I4}, {"StartFrame", VT_I8}}),
    Rows::Method<&I1::GetSegmentOperationMode>("GetSegmentOperationMode", 32,
                                               {{"Index", VT_I4}, {"pOperationMode", VT_I4}}),
    Rows::Method<&I1::SetSegmentOperationMode>("SetSegmentOperationMode", 33,
                                               {{"Index", VT_I4}, {"OperationMode", VT_I4}}),
    Rows::Method<&I1::GetSegmentPattern>("GetSegmentPattern", 34,
                                         {{"Index", VT_I4},
                                          {"pPreambleFrames", VT_I4},
                                          {"pIgnoreFrames", VT_I4},
                                          {"pDeinterlaceFrames", VT_I4},
                                          {"pDeintPreamble", VT_BOOL}}),
    Rows::Method<&I1::SetSegmentPattern>("SetSegmentPattern", 35,
                                         {{"Index", VT_I4},
                                          {"PreambleFrames", VT_I4},
                                          {"IgnoreFrames", VT_I4},
                                          {"DeinterlaceFrames", VT_I4},
                                          {"DeintPreamble", VT_BOOL}}),
    DEINT_PROPERTY(I1, FrameRate),
    DEINT_PROPERTY(I1, EnableProtectedArea),
    Rows::Method<&I1::SetProtectedAreaParams>("SetProtectedAreaParams", 38,
                                              {{"Left", VT_I4}, {"Right", VT_I4}, {"Top", VT_I4}, {"Bottom", VT_I4}}),
    Rows::Method<&I1::GetProtectedAreaParams>("GetProtectedAreaParams", 39,
                                              {{"Left", VT_I4}, {"Right", VT_I4}, {"Top", VT_I4}, {"Bottom", VT_I4}}),
    DEINT_PROPERTY(I1, DeinterlaceSettingsImportState),
    DEINT_PROPERTY(I1, ROISettingsImportState),
    DEINT_PROPERTY(I1, AutoDeinterlace),
    Rows::Method<&I1::ResetToDefaults>("ResetToDefaults", 43),
    DEINT_PROPERTY(I2, MergeFields),
    Rows::Method<&I2::ResetToDefaultsEx>("ResetToDefaultsEx", 45, {{"ApiLevel", VT_I4}}),
    DEINT_PROPERTY(I3, AutoDeinterlaceSensitivity),
};

#undef DEINT_READ_ONLY
#undef DEINT_PROPERTY

// Every property of the settings table has its rows here, and no property row is made
// without the table, so the two cannot drift apart.
consteval bool PropertiesFollowTheSettings() {
  // The first pass goes from the settings to the rows and finds missing, doubled or differing
  // ones. Settings without a property are passed over, since they need no row.
  for (const SettingRow& row : SettingsTable()) {
    if (!row.HasProperty()) continue;
    int gets = 0, puts = 0;
    for (const DispMember& m : kMembers) {
      if (m.dispid != row.property.dispid) continue;
      // Methods are numbered by hand, so a new one could land on a property's DISPID; this stops
      // the build when it does.
      if (m.kind == DispKind::Method) throw "a method has a setting's DISPID";
      // The first parameter of a property row is its value, so its type is the one to compare with
      // the setting's.
      if (std::string_view(m.name) != row.name || m.params[0].vt != static_cast<VARTYPE>(row.property.type)) {
        throw "a property row differs from its setting";
      }
      (m.kind == DispKind::PropertyGet ? gets : puts)++;
    }
    if (gets != 1) throw "a setting's property has no get row";
    // A writable setting such as Enabled needs one get and one put. SegmentsCount has only a get
    // row here, so the build fails if its setting is made ReadWrite without a put being added.
    if (puts != (row.property.access == SettingAccess::ReadWrite ? 1 : 0)) throw "a setting's put row is missing";
  }
  // The second pass goes the other way, from the rows to the settings. It catches a property row
  // written directly with Rows::Get or Rows::Put under a DISPID that the settings do not know,
  // which the first pass would never visit.
  for (const DispMember& m : kMembers) {
    if (m.kind == DispKind::Method) continue;
    bool found = false;
    for (const SettingRow& row : SettingsTable()) {
      found = found || (row.HasProperty() && row.property.dispid == m.dispid);
    }
    if (!found) throw "a property that is not in the settings table";
  }
  return true;
}
// The check runs only because this assertion calls it; without the call a mismatch would compile.
static_assert(PropertiesFollowTheSettings());

// Being constexpr, the table needs no start-up code and is ready before any dynamic initializer
// runs.
constexpr CDispatchTable kTable{kMembers};

}  // namespace

// Name lookup and Invoke must use this same table, because a DISPID found by one is passed to the
// other. The reference stays valid for the life of the program.
const CDispatchTable& DeinterlaceDispatchTable() { return kTable; }
