// The late-bound properties are those the settings table describes: each row with a
// DISPID answers by its name with its type and its access, and its put applies the
// row's rule.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "FakeControlHost.h"
#include "engine/SettingsTable.h"
#include "platform/com/DispatchTable.h"

namespace {

// Walks the settings table and drives the control as a late-bound client would, turning each
// property name into a DISPID and then calling Invoke to read or write it. The fixture first
// connects the host with a 720 by 576 YUY2 type, and each row under test gets a fresh fixture, so
// a stored value cannot leak into the next row. Snapshots taken before and after a put show
// whether the settings moved, while Value and Number convert between plain doubles and the VARIANT
// a property carries.
struct PropertyFixture : ControlFixture {
  PropertyFixture() { host.ConnectBoth(Yuy2Type(720, 576)); }

  HRESULT IdOf(const char* name, DISPID* id) {
    std::u16string text(name, name + std::char_traits<char>::length(name));
    LPOLESTR names[] = {text.data()};
    return impl.GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
  }
  HRESULT Get(DISPID id, VARIANT* result) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return impl.Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, result, nullptr, nullptr);
  }
  // The operation's own code: a failure travels in the exception information.
  HRESULT Put(DISPID id, VARIANT value) {
    // IDispatch requires the new value of a property put to be a named argument with this DISPID.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS dp{&value, &named, 1, 1};
    EXCEPINFO excep{};
    const HRESULT hr =
        impl.Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &dp, nullptr, &excep, nullptr);
    // Other failures pass through as they are, which is how the DISP_E_MEMBERNOTFOUND of a
    // read-only property reaches the test.
    return hr == DISP_E_EXCEPTION ? excep.scode : hr;
  }
};

VARIANT Value(SettingType type, double v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = static_cast<VARTYPE>(type);
  if (type == SettingType::R8) {
    x.dblVal = v;
  } else {
    x.lVal = static_cast<LONG>(v);
  }
  return x;
}

// VARIANT_TRUE comes out as -1, not 1, so comparing a boolean with row.Get relies on the same form
// there.
double Number(const VARIANT& v) {
  switch (v.vt) {
    case VT_BOOL: return v.boolVal;
    case VT_I4: return v.lVal;
    case VT_R8: return v.dblVal;
    default: ADD_FAILURE() << "unexpected type " << v.vt; return 0;
  }
}

TEST(SettingsProperties, EveryPropertyRowAnswersByItsNameTypeAndAccess) {
  std::set<DISPID> fromTable;
  for (const SettingRow& row : SettingsTable()) {
    if (!row.HasProperty()) continue;
    SCOPED_TRACE(row.name);
    fromTable.insert(row.property.dispid);
    PropertyFixture f;
    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(f.IdOf(row.name, &id), S_OK);
    EXPECT_EQ(id, row.property.dispid);

    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(f.Get(id, &result), S_OK);
    EXPECT_EQ(result.vt, static_cast<VARTYPE>(row.property.type));
    const DeinterlaceSettings before = f.Snapshot();
    if (row.HasField()) {
      EXPECT_EQ(Number(result), row.Get(before));
    }

    // Writing back what was read changes nothing; a read-only property has no put.
    const HRESULT put = f.Put(id, result);
    if (row.property.access == SettingAccess::ReadWrite) {
      EXPECT_EQ(put, S_OK);
    } else {
      EXPECT_EQ(put, DISP_E_MEMBERNOTFOUND);
    }
    // Holds for an accepted put and a refused one alike; storing an equal value must not make the
    // host reconnect either.
    EXPECT_TRUE(SameSettings(f.Snapshot(), before));
    EXPECT_EQ(f.host.reconnectCalls, 0);
  }

  // And the dispatcher has no property that the table does not describe.
  std::set<DISPID> fromDispatch;
  for (const DispMember& m : DeinterlaceDispatchTable().Members()) {
    if (m.kind != DispKind::Method) fromDispatch.insert(m.dispid);
  }
  // Sets hold a DISPID once, so separate get and put members of one property still compare equal.
  EXPECT_EQ(fromDispatch, fromTable);
}

// A put just outside a row's range is refused and changes nothing; its bounds are stored.
TEST(SettingsProperties, PutsRefuseOutsideTheTablesRanges) {
  const double kInf = std::numeric_limits<double>::infinity();
  int checked = 0;
  for (const SettingRow& row : SettingsTable()) {
    const SettingLimits& l = row.limits;
    if (!row.HasProperty() || (l.rule != SettingRule::RefuseOutside && l.rule != SettingRule::RefuseNotAbove)) {
      continue;
    }
    SCOPED_TRACE(row.name);
    ++checked;
    const SettingType type = row.property.type;
    const bool integer = type != SettingType::R8;
    // The closest value beyond a bound: for an integer range of 1 to 16 these give 0 and 17, for
    // R8 the adjacent double.
    auto below = [&](double v) { return integer ? v - 1 : std::nextafter(v, -kInf); };
    auto above = [&](double v) { return integer ? v + 1 : std::nextafter(v, kInf); };
    const double inside[] = {l.rule == SettingRule::RefuseNotAbove ? above(l.minimum) : l.minimum,
                             l.rule == SettingRule::RefuseNotAbove ? 1e9 : l.maximum};
    std::vector<double> outside = {below(l.minimum)};
    // Under this rule the minimum itself is refused and there is no upper bound; 1e9 stands for a
    // large accepted value and still fits a 32-bit LONG.
    if (l.rule == SettingRule::RefuseNotAbove) outside.push_back(l.minimum);
    if (l.rule == SettingRule::RefuseOutside) outside.push_back(above(l.maximum));

    PropertyFixture f;
    for (double v : outside) {
      const DeinterlaceSettings before = f.Snapshot();
      EXPECT_EQ(f.Put(row.property.dispid, Value(type, v)), E_INVALIDARG) << v;
      EXPECT_TRUE(SameSettings(f.Snapshot(), before)) << v;
    }
    for (double v : inside) {
      EXPECT_EQ(f.Put(row.property.dispid, Value(type, v)), S_OK) << v;
      VARIANT result;
      VariantInit(&result);
      ASSERT_EQ(f.Get(row.property.dispid, &result), S_OK);
      EXPECT_EQ(Number(result), v);
    }
  }
  // Without this the test would pass if no row carried either rule.
  EXPECT_GT(checked, 0);
}

}  // namespace
