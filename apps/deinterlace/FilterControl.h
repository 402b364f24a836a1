#pragma once
// The filter's settings by name, through the IDispatch of its control interface and then of
// its common interface: properties set and read, methods called with arguments written as
// text (strings in double quotes with \" and \\ escapes). What the members are and which
// arguments are outs comes from the interfaces' type information.
#include <string>
#include <utility>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/com/Dispatch.h"
#include "platform/com/DispatchTable.h"

class FilterControl {
 public:
  // Throws HostError when the filter has no control interface.
  explicit FilterControl(IUnknown* filter);

  // --set NAME=VALUE. A usage error names the property and the filter's answer.
  void Set(const std::string& assignment);
  // --call 'Name(arg, ...)'. Out arguments the call leaves off are returned, as
  // "Name(...) = a, b", or an empty text when there are none.
  std::string Call(const std::string& expression);
  // Every readable property with its current value, in the interface's order.
  std::vector<std::pair<std::string, std::string>> Properties();
  // The methods, as "Name(Arg, ...)" with out arguments marked.
  std::vector<std::string> Methods() const;
  // The control interface's readable properties with their value types, in its order.
  std::vector<std::pair<std::string, VARTYPE>> ReadableProperties() const;
  // One property's value as text.
  std::string Get(const std::string& name);
  // A member of either interface called late-bound with args (first to last); its result.
  HRESULT Invoke(const std::string& name, WORD flags, std::vector<VARIANT>& args, VARIANT* result);
  // What the filter said of the last call that failed, beyond its code (a settings load
  // names the value that failed it); empty when it said nothing.
  const std::string& LastFailureText() const { return m_strLastFailure; }
  // "Name failed: <what the filter said>; CODE (0x...)", or without the middle when it said nothing.
  std::string FailureText(const std::string& name, HRESULT hr) const;

  IUnknown* Filter() const { return m_filter.Get(); }

  // The filter's method (ITMVDeinterlaceMethod): 0 interpolate, 1 adaptive. Not a setting: no
  // settings word keeps it. Throws HostError when the filter has no such interface or
  // refuses the value.
  int32_t Method();
  void SetMethod(int32_t method);

 private:
  // The interface that knows the name (the control interface first) and the name's DISPID.
  std::pair<IDispatch*, DISPID> IdOf(const std::string& name, const std::string& what);
  HRESULT Invoke(IDispatch* dispatch, DISPID id, WORD flags, std::vector<VARIANT>& args, bool propertyPut,
                 VARIANT* result);

  struct Member {
    std::string name;
    DispKind kind;
    std::vector<std::pair<std::string, bool>> params;  // name, out
    bool common;                                       // a member of the common interface
    VARTYPE value;                                     // a property get's value type
  };
  const Member* FindMember(const std::string& name, DispKind kind) const;
  // The members of one interface, from its type information, appended to m_members.
  void ReadMembers(IDispatch* dispatch, bool common);

  ComPtr<IUnknown> m_filter;
  ComPtr<IDispatch> m_dispatch;
  ComPtr<IDispatch> m_common;     // the common interface's dispatcher, when the filter has one
  std::vector<Member> m_members;  // the control interface's, then the common interface's, each in its order
  std::string m_strLastFailure;
};

// The --method names: "interpolate" (0) and "adaptive" (1).
const char* MethodName(int32_t method);

// A value from text: true/false/on/off/yes/no as booleans, integers, reals, else text.
VARIANT VariantFromText(const std::string& text);
std::string VariantText(const VARIANT& v);
