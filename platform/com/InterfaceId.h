#pragma once
// Compile-time mapping from an interface struct to its identifier, so typed
// helpers (ComPtr::As, QueryInterfaceT) need no IID argument.
#include "platform/com/Unknown.h"

// Specialised once per interface with DEINT_DECLARE_IID; an interface without a
// specialisation fails to compile where its IID is needed.
template <class T>
struct InterfaceId;

// Use at global scope, after the interface and its IID constant are declared.
#define DEINT_DECLARE_IID(Interface, iidConstant) \
  template <> \
  struct InterfaceId<Interface> { \
    static constexpr const IID& value = iidConstant; \
  }

template <class T>
inline constexpr const IID& IID_of = InterfaceId<T>::value;

DEINT_DECLARE_IID(IUnknown, IID_IUnknown);
