#pragma once
// Owning smart pointer for interface references: every reference held in new
// code lives in one of these so that it is released exactly once.
#include <cstddef>
#include <type_traits>
#include <utility>

#include "platform/com/InterfaceId.h"

template <class T>
class ComPtr {
 public:
  using InterfaceType = T;

  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  // Adds a reference; the caller keeps its own.
  ComPtr(T* p) noexcept : m_p(p) { InternalAddRef(); }
  ComPtr(const ComPtr& other) noexcept : m_p(other.m_p) { InternalAddRef(); }
  ComPtr(ComPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
  // Implicit upcast from a pointer to a derived interface.
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*> && !std::is_same_v<U, T>>>
  ComPtr(const ComPtr<U>& other) noexcept : m_p(other.Get()) {
    InternalAddRef();
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*> && !std::is_same_v<U, T>>>
  ComPtr(ComPtr<U>&& other) noexcept : m_p(other.Detach()) {}

  ~ComPtr() { InternalRelease(); }

  ComPtr& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }
  ComPtr& operator=(T* p) noexcept {
    if (m_p != p) {
      ComPtr(p).Swap(*this);
    }
    return *this;
  }
  ComPtr& operator=(const ComPtr& other) noexcept {
    if (m_p != other.m_p) {
      ComPtr(other).Swap(*this);
    }
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      ComPtr(std::move(other)).Swap(*this);
    }
    return *this;
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*> && !std::is_same_v<U, T>>>
  ComPtr& operator=(const ComPtr<U>& other) noexcept {
    ComPtr(other).Swap(*this);
    return *this;
  }

  T* Get() const noexcept { return m_p; }
  T* operator->() const noexcept { return m_p; }
  T& operator*() const noexcept { return *m_p; }
  explicit operator bool() const noexcept { return m_p != nullptr; }

  // For out parameters of an empty pointer: any held reference is NOT released.
  T** GetAddressOf() noexcept { return &m_p; }
  T* const* GetAddressOf() const noexcept { return &m_p; }
  // For out parameters: releases the held reference first.
  T** ReleaseAndGetAddressOf() noexcept {
    InternalRelease();
    return &m_p;
  }

  void Reset() noexcept { InternalRelease(); }
  // Takes ownership of a reference the caller already holds (no AddRef).
  // Attaching the pointer already held hands over a second reference, so the
  // old one is released in every case.
  void Attach(T* p) noexcept {
    InternalRelease();
    m_p = p;
  }
  // Gives the held reference to the caller, who must release it.
  T* Detach() noexcept {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }
  void Swap(ComPtr& other) noexcept { std::swap(m_p, other.m_p); }

  // QueryInterface for U's identifier; *out is replaced (null on failure).
  // out may be this pointer itself.
  template <class U>
  HRESULT As(ComPtr<U>* out) const noexcept {
    if (out == nullptr) {
      return E_POINTER;
    }
    ComPtr<U> result;
    HRESULT hr = E_POINTER;
    if (m_p != nullptr) {
      hr = m_p->QueryInterface(IID_of<U>, reinterpret_cast<void**>(result.GetAddressOf()));
      if (FAILED(hr) && result) {
        result.Detach();  // a failing QueryInterface owns no reference
      }
    }
    *out = std::move(result);
    return hr;
  }
  // QueryInterface for an identifier known only at run time.
  HRESULT AsIID(REFIID riid, void** ppv) const noexcept {
    if (ppv == nullptr) {
      return E_POINTER;
    }
    *ppv = nullptr;
    if (m_p == nullptr) {
      return E_POINTER;
    }
    return m_p->QueryInterface(riid, ppv);
  }
  // Hands out a new reference (AddRef + store); null out gives E_POINTER.
  HRESULT CopyTo(T** out) const noexcept {
    if (out == nullptr) {
      return E_POINTER;
    }
    *out = m_p;
    InternalAddRef();
    return S_OK;
  }

 private:
  void InternalAddRef() const noexcept {
    if (m_p != nullptr) {
      m_p->AddRef();
    }
  }
  void InternalRelease() noexcept {
    T* p = m_p;
    if (p != nullptr) {
      // Null first: the release may re-enter code that looks at this pointer.
      m_p = nullptr;
      p->Release();
    }
  }

  T* m_p = nullptr;
};

template <class T, class U>
bool operator==(const ComPtr<T>& a, const ComPtr<U>& b) noexcept {
  return a.Get() == b.Get();
}
template <class T>
bool operator==(const ComPtr<T>& a, std::nullptr_t) noexcept {
  return a.Get() == nullptr;
}

// QueryInterface through an IUnknown for U's identifier; *out is released first.
template <class U>
HRESULT QueryInterfaceT(IUnknown* unknown, ComPtr<U>* out) noexcept {
  if (out == nullptr) {
    return E_POINTER;
  }
  ComPtr<U> result;
  HRESULT hr = E_POINTER;
  if (unknown != nullptr) {
    hr = unknown->QueryInterface(IID_of<U>, reinterpret_cast<void**>(result.GetAddressOf()));
    if (FAILED(hr) && result) {
      result.Detach();  // a failing QueryInterface owns no reference
    }
  }
  *out = std::move(result);
  return hr;
}
