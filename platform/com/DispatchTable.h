#pragma once
// IDispatch driven by one table of an interface's members. Each row names a member,
// gives its DISPID, its kind (method, property get, property put) and its argument
// types, and carries a thunk that calls the early-bound operation. The rows are built
// at compile time from the member function pointers, and a row whose argument list
// does not match the function's signature does not compile:
//
//   using Rows = DispRows<IFoo>;
//   constexpr DispMember kFooMembers[] = {
//       Rows::Get<&IFoo::get_Size>("Size", 1, VT_I4),
//       Rows::Put<&IFoo::put_Size>("Size", 1, VT_I4),
//       Rows::Method<&IFoo::Move>("Move", 2, {{"X", VT_I4}, {"Y", VT_I4}}),
//   };
//   constexpr CDispatchTable kFooTable{kFooMembers};
//
// An out argument is a pointer parameter. In a late-bound call it is passed by
// reference (VT_BYREF with the argument's type, or VT_BYREF | VT_VARIANT); a property
// get's out argument is the call's result. Outs are written back only when the
// operation returns S_OK, so a call that fails or answers S_FALSE leaves them as the
// caller had them, as the early-bound call does.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include "platform/com/RuntimeApi.h"

#include "platform/com/Dispatch.h"

enum class DispKind : uint8_t { Method, PropertyGet, PropertyPut };

struct DispParam {
  const char* name;  // for named arguments; null for a property's value
  VARTYPE vt;        // the argument's type: VT_I2, VT_I4, VT_UI4, VT_I8, VT_R4, VT_R8, VT_BOOL or VT_BSTR
  bool out = false;  // taken from the operation's signature
};

constexpr size_t kMaxDispParams = 8;

class DispCallFrame;
using DispThunk = HRESULT (*)(void* object, DispCallFrame& frame);

struct DispMember {
  const char* name;
  DISPID dispid;
  DispKind kind;
  uint8_t paramCount;
  DispParam params[kMaxDispParams];
  DispThunk thunk;
};

// The arguments of one late-bound call, by position (0 = first), already coerced to
// their parameter types.
class TMV_RUNTIME_API DispCallFrame {
 public:
  explicit DispCallFrame(const DispMember& member);
  ~DispCallFrame();
  DispCallFrame(const DispCallFrame&) = delete;
  DispCallFrame& operator=(const DispCallFrame&) = delete;

  template <class T>
  T In(size_t i) const {
    const VARIANT& v = m_vSlots[i].value;
    if constexpr (std::is_enum_v<T>) {
      return static_cast<T>(v.lVal);
    } else if constexpr (std::is_same_v<T, int16_t>) {
      return v.iVal;
    } else if constexpr (std::is_same_v<T, int32_t>) {
      return v.lVal;
    } else if constexpr (std::is_same_v<T, uint32_t>) {
      return v.ulVal;
    } else if constexpr (std::is_same_v<T, int64_t>) {
      return v.llVal;
    } else if constexpr (std::is_same_v<T, float>) {
      return v.fltVal;
    } else if constexpr (std::is_same_v<T, double>) {
      return v.dblVal;
    } else {
      static_assert(std::is_same_v<T, BSTR>, "unsupported argument type");
      return v.bstrVal;  // owned by the frame for the duration of the call
    }
  }

  // False when the caller passed a null reference for this out argument.
  bool HasOut(size_t i) const { return m_vSlots[i].present; }

  template <class T>
  void StoreOut(size_t i, T value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = m_rMember.params[i].vt;
    if constexpr (std::is_enum_v<T>) {
      v.lVal = static_cast<LONG>(value);
    } else if constexpr (std::is_same_v<T, int16_t>) {
      v.iVal = value;
    } else if constexpr (std::is_same_v<T, int32_t>) {
      v.lVal = value;
    } else if constexpr (std::is_same_v<T, uint32_t>) {
      v.ulVal = value;
    } else if constexpr (std::is_same_v<T, int64_t>) {
      v.llVal = value;
    } else if constexpr (std::is_same_v<T, float>) {
      v.fltVal = value;
    } else if constexpr (std::is_same_v<T, double>) {
      v.dblVal = value;
    } else {
      static_assert(std::is_same_v<T, BSTR>, "unsupported argument type");
      v.bstrVal = value;  // ownership passes to the caller's variable
    }
    Deliver(i, v);
  }

 private:
  friend class CDispatchTable;

  struct Slot {
    VARIANT value;                     // a coerced in argument
    VARIANT* byrefArg = nullptr;       // an out passed as VT_BYREF | the argument's type
    VARIANT* variantTarget = nullptr;  // an out passed as VT_BYREF | VT_VARIANT, or the call's result
    bool present = false;
  };

  void Deliver(size_t i, VARIANT& value);

  const DispMember& m_rMember;
  Slot m_vSlots[kMaxDispParams];
};

namespace dispatch_detail {

template <class F>
struct MemberTraits;
template <class C, class... A>
struct MemberTraits<HRESULT (C::*)(A...)> {
  using Class = C;
  using Args = std::tuple<A...>;
  static constexpr size_t kArity = sizeof...(A);
};

template <class T>
consteval bool Accepts(VARTYPE vt) {
  if constexpr (std::is_enum_v<T>) {
    return sizeof(T) == 4 && vt == VT_I4;
  } else if constexpr (std::is_same_v<T, int16_t>) {
    return vt == VT_I2 || vt == VT_BOOL;
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return vt == VT_I4;
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    return vt == VT_UI4;
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return vt == VT_I8;
  } else if constexpr (std::is_same_v<T, float>) {
    return vt == VT_R4;
  } else if constexpr (std::is_same_v<T, double>) {
    return vt == VT_R8;
  } else if constexpr (std::is_same_v<T, BSTR>) {
    return vt == VT_BSTR;
  } else {
    return false;
  }
}

template <class T>
struct ArgHolder {
  T value;
  ArgHolder(DispCallFrame& frame, size_t i) : value(frame.In<T>(i)) {}
  T Get() { return value; }
  void Finish(DispCallFrame&, size_t, bool) {}
};

// A BSTR is a pointer but an in argument.
template <>
struct ArgHolder<BSTR> {
  BSTR value;
  ArgHolder(DispCallFrame& frame, size_t i) : value(frame.In<BSTR>(i)) {}
  BSTR Get() { return value; }
  void Finish(DispCallFrame&, size_t, bool) {}
};

template <class T>
struct ArgHolder<T*> {
  T value{};
  bool present;
  ArgHolder(DispCallFrame& frame, size_t i) : present(frame.HasOut(i)) {}
  T* Get() { return present ? &value : nullptr; }
  void Finish(DispCallFrame& frame, size_t i, bool keep) {
    if (keep && present) {
      frame.StoreOut(i, value);
    } else if constexpr (std::is_same_v<T, BSTR>) {
      SysFreeString(value);
    }
  }
};

// Holds each argument for the call, then writes the outs back when the operation
// answered S_OK (the holders free what is not handed back).
template <class I, auto Fn, size_t... K>
HRESULT CallWith(void* object, DispCallFrame& frame, std::index_sequence<K...>) {
  using Args = typename MemberTraits<decltype(Fn)>::Args;
  std::tuple<ArgHolder<std::tuple_element_t<K, Args>>...> holders{
      ArgHolder<std::tuple_element_t<K, Args>>(frame, K)...};
  I* self = static_cast<I*>(object);
  const HRESULT hr = (self->*Fn)(std::get<K>(holders).Get()...);
  (std::get<K>(holders).Finish(frame, K, hr == S_OK), ...);
  return hr;
}

template <class I, auto Fn>
HRESULT Call(void* object, DispCallFrame& frame) {
  return CallWith<I, Fn>(object, frame, std::make_index_sequence<MemberTraits<decltype(Fn)>::kArity>{});
}

}  // namespace dispatch_detail

// Row builders for the members of interface I (the type the dispatcher's object
// pointer has). Each checks the row against the operation's signature.
template <class I>
struct DispRows {
  template <auto Fn>
  static consteval DispMember Method(const char* name, DISPID id, std::initializer_list<DispParam> params = {}) {
    return Make<Fn>(name, id, DispKind::Method, params);
  }
  template <auto Fn>
  static consteval DispMember Get(const char* name, DISPID id, VARTYPE vt) {
    return Make<Fn>(name, id, DispKind::PropertyGet, {{nullptr, vt}});
  }
  template <auto Fn>
  static consteval DispMember Put(const char* name, DISPID id, VARTYPE vt) {
    return Make<Fn>(name, id, DispKind::PropertyPut, {{nullptr, vt}});
  }

 private:
  template <auto Fn>
  static consteval DispMember Make(const char* name, DISPID id, DispKind kind,
                                   std::initializer_list<DispParam> params) {
    using Traits = dispatch_detail::MemberTraits<decltype(Fn)>;
    static_assert(std::is_base_of_v<typename Traits::Class, I>, "the operation is not a member of the interface");
    static_assert(Traits::kArity <= kMaxDispParams, "too many arguments");
    if (params.size() != Traits::kArity) {
      throw "the row's argument count differs from the operation's signature";
    }
    DispMember member{name, id, kind, static_cast<uint8_t>(Traits::kArity), {}, &dispatch_detail::Call<I, Fn>};
    DescribeAll<typename Traits::Args>(params.begin(), member.params, std::make_index_sequence<Traits::kArity>{});
    if (kind == DispKind::PropertyGet && (member.paramCount != 1 || !member.params[0].out)) {
      throw "a property get takes exactly one out argument";
    }
    if (kind == DispKind::PropertyPut && (member.paramCount != 1 || member.params[0].out)) {
      throw "a property put takes exactly one in argument";
    }
    return member;
  }

  template <class Args, size_t... K>
  static consteval void DescribeAll(const DispParam* given, DispParam* params, std::index_sequence<K...>) {
    (Describe<std::tuple_element_t<K, Args>>(given[K], &params[K]), ...);
  }

  template <class A>
  static consteval void Describe(const DispParam& given, DispParam* param) {
    constexpr bool out = std::is_pointer_v<A> && !std::is_same_v<A, BSTR>;
    using Base = std::conditional_t<out, std::remove_pointer_t<A>, A>;
    if (!dispatch_detail::Accepts<Base>(given.vt)) {
      throw "the row's argument type differs from the operation's signature";
    }
    *param = DispParam{given.name, given.vt, out};
  }
};

// The dispatcher over one table of rows.
class TMV_RUNTIME_API CDispatchTable {
 public:
  constexpr explicit CDispatchTable(std::span<const DispMember> members) : m_vMembers(members) {}

  std::span<const DispMember> Members() const { return m_vMembers; }

  // names[0] is a member, names[1..] its argument names; letters match without regard
  // to case. Unknown names get DISPID_UNKNOWN and the result DISP_E_UNKNOWNNAME.
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) const;

  // Calls the member on object, which must point at the interface the rows were built
  // for. A failure code of the operation is returned as DISP_E_EXCEPTION with the code
  // in pExcepInfo->scode when pExcepInfo is given, else as it is.
  HRESULT Invoke(void* object, DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                 VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) const;

  // The row Invoke would run for these flags, or null.
  const DispMember* Find(DISPID id, WORD wFlags) const;

  // The first inconsistency of the table (a DISPID with two names, a kind given twice,
  // a get and a put of different types), or an empty text.
  std::string Validate() const;

 private:
  // Steps of Invoke. Each failure is Invoke's result; puArgErr then names the argument.
  // source[p] is the entry of rgvarg that carries argument position p.
  static HRESULT MapArguments(const DispMember& member, const DISPPARAMS& dp, UINT* puArgErr,
                              UINT (&source)[kMaxDispParams]);
  // The in arguments coerced to their parameter types, the outs bound to the caller's
  // references (a get's to pVarResult).
  static HRESULT CoerceArguments(const DispMember& member, const DISPPARAMS& dp, const UINT (&source)[kMaxDispParams],
                                 LCID lcid, VARIANT* pVarResult, UINT* puArgErr, DispCallFrame& frame);
  // Runs the operation; a failure becomes DISP_E_EXCEPTION when pExcepInfo is given.
  static HRESULT Call(void* object, const DispMember& member, DispCallFrame& frame, EXCEPINFO* pExcepInfo);

  std::span<const DispMember> m_vMembers;
};
