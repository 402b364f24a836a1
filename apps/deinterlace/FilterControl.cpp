/*
 * Turns command-line text into late-bound calls on a filter and turns the answers back into text.
 * The constructor obtains the dispatchers and fills m_members from their type information; that
 * list serves the listings and tells Call which arguments are outs, while IdOf asks the
 * dispatchers themselves for a name's DISPID. Set, Call and Get resolve the name first, build
 * VARIANTs from text, and meet in the private Invoke, which leaves the filter's own words about a
 * failure in m_strLastFailure for FailureText. VARIANTs belong to the function that made them and
 * are cleared before an error is raised, because UsageError and ProcessingError do not return.
 */
#include "FilterControl.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "HostError.h"
#include "control/ITMMCommon.h"
#include "diagnostics/ResultCodeNames.h"
#include "platform/com/TextConversion.h"
#include "platform/com/TypeLib.h"

namespace {

// The casts to unsigned char matter: isspace is undefined for a negative char, which bytes of
// UTF-8 text can be. For text that is all spaces, a reaches the end, the second loop stops at once
// and the result is empty.
std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The arguments of Name(...): split at commas outside double quotes. A quoted argument is a
// string with \" and \\ escapes; the others are read by VariantFromText.
std::vector<VARIANT> ParseArguments(const std::string& inside, const std::string& what) {
  // For example, 1, "a,b" gives two arguments: the integer 1 and the string a,b, whose comma is
  // passed over by the quoted branch. Empty input gives no arguments. The caller must clear the
  // returned VARIANTs.
  std::vector<VARIANT> args;
  size_t i = 0;
  auto fail = [&](const std::string& why) {
    // Strings already parsed are released here, since UsageError leaves the function by an
    // exception and nothing else would free them.
    for (VARIANT& v : args) VariantClear(&v);
    UsageError(what, why);
  };
  while (i < inside.size()) {
    while (i < inside.size() && std::isspace(static_cast<unsigned char>(inside[i]))) ++i;
    std::optional<std::string> quoted;
    size_t start = i;
    if (i < inside.size() && inside[i] == '"') {
      std::string text;
      ++i;
      bool closed = false;
      while (i < inside.size()) {
        const char c = inside[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\') {
          // A backslash at the very end of the text fails here too, so inside[i++] below stays
          // within the string.
          if (i >= inside.size() || (inside[i] != '"' && inside[i] != '\\')) fail("a string has an unknown escape");
          text.push_back(inside[i++]);
          continue;
        }
        text.push_back(c);
      }
      if (!closed) fail("a string is not closed");
      quoted = std::move(text);
      while (i < inside.size() && std::isspace(static_cast<unsigned char>(inside[i]))) ++i;
      if (i < inside.size() && inside[i] != ',') fail("text after a string");
    } else {
      while (i < inside.size() && inside[i] != ',') ++i;
    }
    VARIANT v;
    VariantInit(&v);
    // A quoted argument skips VariantFromText, so "true" or "12" in quotes reaches the filter as a
    // string and not as a boolean or a number.
    if (quoted) {
      v.vt = VT_BSTR;
      v.bstrVal = BstrFromUtf8(*quoted);
    } else {
      const std::string arg = Trim(inside.substr(start, i - start));
      if (arg.empty()) fail("an argument is empty");
      v = VariantFromText(arg);
    }
    args.push_back(v);
    if (i < inside.size()) {
      ++i;  // the comma
      // A trailing comma has to be caught here: after "1," the index is at the end, so the loop
      // would stop and accept one argument. An empty argument in the middle, as in "1,,2", is
      // caught above on the next pass.
      if (Trim(inside.substr(i)).empty()) fail("an argument is empty");
    }
  }
  return args;
}

// to_chars gives the shortest text that reads back as the same double, with '.' under every
// locale: 0.1 becomes "0.1", where to_string would give six decimals.
std::string DoubleText(double d) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
  return ec == std::errc() ? std::string(buffer, end) : std::to_string(d);
}

}  // namespace

// Tries boolean, integer, real and then string, and the order decides the type: "1" is an integer,
// not a boolean. A string result holds a BSTR, so the caller must VariantClear the value.
VARIANT VariantFromText(const std::string& raw) {
  const std::string text = Trim(raw);
  const std::string low = Lower(text);
  VARIANT v;
  VariantInit(&v);
  if (low == "true" || low == "on" || low == "yes") {
    v.vt = VT_BOOL;
    v.boolVal = VARIANT_TRUE;
    return v;
  }
  if (low == "false" || low == "off" || low == "no") {
    v.vt = VT_BOOL;
    v.boolVal = VARIANT_FALSE;
    return v;
  }
  int64_t i = 0;
  auto [iend, iec] = std::from_chars(text.data(), text.data() + text.size(), i);
  // The number must use up the whole text. For "1.5" the integer parse stops at the '.', so the
  // text falls through to the real parse; "12abc" fails both and stays a string.
  if (!text.empty() && iec == std::errc() && iend == text.data() + text.size()) {
    // The smallest fitting type is chosen: 2147483647 is sent as VT_I4, 2147483648 as VT_I8. An
    // integer beyond 64 bits fails the parse above and is read as a real.
    if (i >= INT32_MIN && i <= INT32_MAX) {
      v.vt = VT_I4;
      v.lVal = static_cast<LONG>(i);
    } else {
      v.vt = VT_I8;
      v.llVal = i;
    }
    return v;
  }
  double d = 0;
  auto [dend, dec] = std::from_chars(text.data(), text.data() + text.size(), d);
  // from_chars also accepts "inf" and "nan"; the isfinite test keeps those words as strings.
  if (!text.empty() && dec == std::errc() && dend == text.data() + text.size() && std::isfinite(d)) {
    v.vt = VT_R8;
    v.dblVal = d;
    return v;
  }
  v.vt = VT_BSTR;
  v.bstrVal = BstrFromUtf8(text);
  return v;
}

std::string VariantText(const VARIANT& v) {
  switch (v.vt) {
    case VT_BOOL: return v.boolVal ? "true" : "false";
    case VT_I2: return std::to_string(v.iVal);
    case VT_I4: return std::to_string(v.lVal);
    case VT_UI4: return std::to_string(v.ulVal);
    case VT_I8: return std::to_string(v.llVal);
    case VT_R4: return DoubleText(v.fltVal);
    case VT_R8: return DoubleText(v.dblVal);
    case VT_BSTR: return Utf8FromBstr(v.bstrVal);
    case VT_EMPTY: return "(not available)";
    default: return "(type " + std::to_string(v.vt) + ")";
  }
}

// The control interface is required, the common one optional: m_common stays null without it, and
// IdOf then skips it. Reading the control interface first gives m_members the order that
// FindMember relies on.
FilterControl::FilterControl(IUnknown* filter) : m_filter(filter) {
  if (FAILED(QueryInterfaceT(filter, &m_dispatch)) || !m_dispatch)
    ProcessingError("filter", "its control interface answers no IDispatch");
  ReadMembers(m_dispatch.Get(), false);
  ComPtr<ITMMCommon> common;
  if (SUCCEEDED(QueryInterfaceT(filter, &common)) && common) {
    m_common = common;
    ReadMembers(m_common.Get(), true);
  }
}

void FilterControl::ReadMembers(IDispatch* dispatch, bool common) {
  const char* which = common ? "its common interface" : "its control interface";
  ComPtr<ITypeInfo> info;
  HRESULT hr = dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.GetAddressOf());
  TYPEATTR* attr = nullptr;
  if (SUCCEEDED(hr)) hr = info->GetTypeAttr(&attr);
  if (FAILED(hr)) ProcessingError("filter", std::string(which) + " has no type information: " + ResultText(hr));
  // The count is copied because attr must not be used after ReleaseTypeAttr.
  const UINT count = attr->cFuncs;
  info->ReleaseTypeAttr(attr);
  for (UINT i = 0; i < count; ++i) {
    FUNCDESC* f = nullptr;
    hr = info->GetFuncDesc(i, &f);
    if (FAILED(hr)) ProcessingError("filter", std::string(which) + ": type information unreadable: " + ResultText(hr));
    BSTR names[kMaxDispParams + 1] = {};
    UINT named = 0;
    // A failure here is reported only after the names and the FUNCDESC have been released below,
    // so that the exception does not leak them.
    hr = info->GetNames(f->memid, names, kMaxDispParams + 1, &named);
    Member m{named ? Utf8FromBstr(names[0]) : std::string(),
             f->invkind == INVOKE_PROPERTYGET   ? DispKind::PropertyGet
             : f->invkind == INVOKE_PROPERTYPUT ? DispKind::PropertyPut
                                                : DispKind::Method,
             {},
             common,
             VT_EMPTY};
    for (SHORT p = 0; p < f->cParams; ++p) {
      const bool out = (f->lprgelemdescParam[p].paramdesc.wParamFlags & PARAMFLAG_FOUT) != 0;
      // The value a get returns, through the pointer the interface gives it as.
      const TYPEDESC& type = f->lprgelemdescParam[p].tdesc;
      // The type recorded is the one behind the pointer: a return value declared as a pointer to
      // VT_I4 is kept as VT_I4.
      if (f->lprgelemdescParam[p].paramdesc.wParamFlags & PARAMFLAG_FRETVAL)
        m.value = type.vt == VT_PTR && type.lptdesc ? type.lptdesc->vt : type.vt;
      // names[0] is the member's own name, so parameter p is at names[p + 1]. GetNames may return
      // fewer names than there are parameters; the rest get an empty name.
      m.params.emplace_back(static_cast<UINT>(p) + 1 < named ? Utf8FromBstr(names[p + 1]) : std::string(), out);
    }
    for (UINT n = 0; n < named; ++n) SysFreeString(names[n]);
    info->ReleaseFuncDesc(f);
    if (FAILED(hr)) ProcessingError("filter", std::string(which) + ": type information unreadable: " + ResultText(hr));
    m_members.push_back(std::move(m));
  }
}

// The control interface's members come first, as names are resolved.
const FilterControl::Member* FilterControl::FindMember(const std::string& name, DispKind kind) const {
  // Names compare without regard to case. The returned pointer points into m_members, which stays
  // unchanged once the constructor is done.
  for (const Member& m : m_members)
    if (m.kind == kind && Lower(m.name) == Lower(name)) return &m;
  return nullptr;
}

std::pair<IDispatch*, DISPID> FilterControl::IdOf(const std::string& name, const std::string& what) {
  std::u16string wide = Utf8ToUtf16(name);
  LPOLESTR names[1] = {wide.data()};
  HRESULT hr = E_FAIL;
  // A DISPID has meaning only for the dispatcher that gave it, so both are returned together. The
  // dispatcher pointer is borrowed from the member that holds it. When no interface knows the
  // name, hr is the answer of the last one asked.
  for (IDispatch* dispatch : {m_dispatch.Get(), m_common.Get()}) {
    if (!dispatch) continue;
    DISPID id = DISPID_UNKNOWN;
    hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (SUCCEEDED(hr)) return {dispatch, id};
  }
  UsageError(what, "the filter has no property or method of that name: " + ResultText(hr));
}

// No argument is marked as a property's new value here; Set does that through the private
// overload. The caller still owns args and result and must clear them.
HRESULT FilterControl::Invoke(const std::string& name, WORD flags, std::vector<VARIANT>& args, VARIANT* result) {
  const auto [dispatch, id] = IdOf(name, name);
  return Invoke(dispatch, id, flags, args, false, result);
}

HRESULT FilterControl::Invoke(IDispatch* dispatch, DISPID id, WORD flags, std::vector<VARIANT>& args, bool propertyPut,
                              VARIANT* result) {
  // Arguments go last to first.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  // IDispatch expects the new value of a property put as a named argument with this DISPID; other
  // calls pass no named arguments. The reversed vector is a shallow copy, so only the caller's
  // args may be cleared.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), propertyPut ? &named : nullptr,
                    static_cast<UINT>(reversed.size()), propertyPut ? 1u : 0u};
  EXCEPINFO exception{};
  UINT argError = 0;
  // The invariant locale: a value from the command line reads the same under every
  // locale ('.' as the decimal separator), whatever LC_ALL, LC_NUMERIC or LANG say.
  HRESULT hr = dispatch->Invoke(id, IID_NULL, LOCALE_INVARIANT, flags, &params, result, &exception, &argError);
  // Cleared on each call, so a success also wipes the text of an earlier failure.
  m_strLastFailure.clear();
  if (hr == DISP_E_EXCEPTION) {
    // The filter's own code replaces the generic DISP_E_EXCEPTION; without one, E_FAIL keeps the
    // call a failure.
    hr = exception.scode != 0 ? exception.scode : E_FAIL;
    if (exception.bstrDescription != nullptr) m_strLastFailure = Utf8FromBstr(exception.bstrDescription);
  }
  // The caller of Invoke owns the strings in EXCEPINFO. SysFreeString accepts null, so fields the
  // filter left unset need no test.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  return hr;
}

void FilterControl::Set(const std::string& assignment) {
  // The first '=' splits the text, so the value may contain more of them: Name=a=b sets Name to
  // "a=b". Quotes have no special meaning here and stay part of the value.
  const size_t eq = assignment.find('=');
  const std::string what = "--set " + assignment;
  if (eq == std::string::npos || eq == 0) UsageError(what, "expected NAME=VALUE");
  const std::string name = Trim(assignment.substr(0, eq));
  const auto [dispatch, id] = IdOf(name, what);
  std::vector<VARIANT> args{VariantFromText(assignment.substr(eq + 1))};
  const HRESULT hr = Invoke(dispatch, id, DISPATCH_PROPERTYPUT, args, true, nullptr);
  for (VARIANT& v : args) VariantClear(&v);
  if (FAILED(hr)) {
    if (hr == DISP_E_MEMBERNOTFOUND) UsageError(what, "the property cannot be set: " + ResultText(hr));
    UsageError(what, "the filter refused the value: " + ResultText(hr));
  }
}

std::string FilterControl::Call(const std::string& expression) {
  const std::string what = "--call " + expression;
  const std::string text = Trim(expression);
  std::string name = text;
  std::string inside;
  const size_t open = text.find('(');
  if (open != std::string::npos) {
    if (text.back() != ')') UsageError(what, "expected Name(arg, ...)");
    name = Trim(text.substr(0, open));
    // The last character is known to be ')', so the length cannot go below zero: for "Foo(1, 2)",
    // open is 3 and the size 9, which takes 4 characters, "1, 2". A name without parentheses is a
    // call without arguments.
    inside = Trim(text.substr(open + 1, text.size() - open - 2));
  }
  if (name.empty()) UsageError(what, "no method name");
  // Resolving the name before parsing means an unknown name is reported while there are no
  // argument VARIANTs to free.
  const auto [dispatch, id] = IdOf(name, what);
  std::vector<VARIANT> args = ParseArguments(inside, what);
  const size_t given = args.size();
  // Out arguments the caller left off are collected and shown.
  std::vector<VARIANT> outs;
  if (const Member* m = FindMember(name, DispKind::Method)) {
    for (size_t i = given; i < m->params.size(); ++i) {
      // Only an unbroken run of outs right after the given arguments is filled in. With parameters
      // (a, out b, out c) and one argument given, b and c are added; a missing input ends the run,
      // and the filter then judges the argument count.
      if (!m->params[i].second) break;
      VARIANT o;
      VariantInit(&o);
      outs.push_back(o);
    }
  }
  outs.reserve(outs.size());
  for (VARIANT& o : outs) {
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_VARIANT;
    // Points into outs, which must not grow or move until the call has returned and its values
    // have been shown.
    ref.pvarVal = &o;
    args.push_back(ref);
  }
  VARIANT result;
  VariantInit(&result);
  const HRESULT hr = Invoke(dispatch, id, DISPATCH_METHOD, args, false, &result);
  // Only the arguments parsed from the text own anything; those after them are references to outs,
  // which is cleared separately once its values are in the text.
  for (size_t i = 0; i < given; ++i) VariantClear(&args[i]);
  std::string shown;
  if (SUCCEEDED(hr) && !outs.empty()) {
    shown = name + "(" + inside + ") =";
    for (size_t i = 0; i < outs.size(); ++i) shown += (i ? ", " : " ") + VariantText(outs[i]);
  }
  for (VARIANT& o : outs) VariantClear(&o);
  VariantClear(&result);
  if (FAILED(hr)) {
    if (hr == DISP_E_MEMBERNOTFOUND) UsageError(what, "not a method: " + ResultText(hr));
    // A transfer that fails is the run's failure, not a malformed command line.
    if (dispatch == m_common.Get() && hr != DISP_E_BADPARAMCOUNT && hr != DISP_E_TYPEMISMATCH &&
        hr != DISP_E_PARAMNOTOPTIONAL) {
      ProcessingError(what, FailureText(name, hr));
    }
    UsageError(what, "the filter refused the call: " + ResultText(hr));
  }
  return shown;
}

// Describes the most recent Invoke, so call it before anything else is invoked on this object.
std::string FilterControl::FailureText(const std::string& name, HRESULT hr) const {
  if (m_strLastFailure.empty()) return name + " failed: " + ResultText(hr);
  return name + " failed: " + m_strLastFailure + "; " + ResultText(hr);
}

std::string FilterControl::Get(const std::string& name) {
  const auto [dispatch, id] = IdOf(name, name);
  std::vector<VARIANT> none;
  VARIANT result;
  VariantInit(&result);
  const HRESULT hr = Invoke(dispatch, id, DISPATCH_PROPERTYGET, none, false, &result);
  std::string text;
  if (FAILED(hr)) {
    // A refused read becomes text in parentheses instead of an error, which lets Properties go on
    // to the next property. An unknown name is still a usage error, from IdOf.
    text = ResultText(hr);
    text.insert(0, 1, '(');
    text.push_back(')');
  } else {
    text = VariantText(result);
  }
  VariantClear(&result);
  return text;
}

// Answers from the stored type information without calling the filter, whereas Properties invokes
// a get for each entry.
std::vector<std::pair<std::string, VARTYPE>> FilterControl::ReadableProperties() const {
  std::vector<std::pair<std::string, VARTYPE>> list;
  for (const Member& m : m_members)
    if (!m.common && m.kind == DispKind::PropertyGet) list.emplace_back(m.name, m.value);
  return list;
}

std::vector<std::pair<std::string, std::string>> FilterControl::Properties() {
  std::vector<std::pair<std::string, std::string>> list;
  for (const Member& m : m_members)
    if (!m.common && m.kind == DispKind::PropertyGet) list.emplace_back(m.name, Get(m.name));
  return list;
}

// Covers both interfaces, control methods first, unlike the property listings, which leave out the
// common one.
std::vector<std::string> FilterControl::Methods() const {
  std::vector<std::string> list;
  for (const Member& m : m_members) {
    if (m.kind != DispKind::Method) continue;
    std::string s = m.name + "(";
    for (size_t i = 0; i < m.params.size(); ++i) {
      if (i) s += ", ";
      s += m.params[i].second ? "out " + m.params[i].first : m.params[i].first;
    }
    list.push_back(s + ")");
  }
  return list;
}
