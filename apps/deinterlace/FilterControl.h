#pragma once
// The filter's settings by name, through its control interface's IDispatch: properties
// set and read, methods called with arguments written as text. What the members are and
// which arguments are outs comes from the interface's type information.
#include <string>
#include <utility>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/com/Dispatch.h"
#include "platform/com/DispatchTable.h"

class FilterControl {
 public:
  // Throws HostError when the filter has no control interface or no type information for it.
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
  // One property's value as text.
  std::string Get(const std::string& name);

 private:
  DISPID IdOf(const std::string& name, const std::string& what);
  HRESULT Invoke(DISPID id, WORD flags, std::vector<VARIANT>& args, bool propertyPut, VARIANT* result);

  struct Member {
    std::string name;
    DispKind kind;
    std::vector<std::pair<std::string, bool>> params;  // name, out
  };
  const Member* FindMember(const std::string& name, DispKind kind) const;

  ComPtr<IDispatch> m_dispatch;
  std::vector<Member> m_members;  // in the interface's order
};

// A value from text: true/false/on/off/yes/no as booleans, integers, reals, else text.
VARIANT VariantFromText(const std::string& text);
std::string VariantText(const VARIANT& v);
