#pragma once
// What the storage tests share: a fresh folder for files, a locale for one test, and one
// value at a time through a storage.
#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "persistence/Persistence.h"

class CStorageTempFolder {
 public:
  CStorageTempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tmvstore.XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) m_sPath = pattern;
  }
  ~CStorageTempFolder() {
    std::error_code ignored;
    if (!m_sPath.empty()) std::filesystem::remove_all(m_sPath, ignored);
  }
  CStorageTempFolder(const CStorageTempFolder&) = delete;
  CStorageTempFolder& operator=(const CStorageTempFolder&) = delete;

  std::string operator/(const std::string& name) const { return m_sPath + "/" + name; }
  const std::string& Path() const { return m_sPath; }

 private:
  std::string m_sPath;
};

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline std::optional<std::string> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets LC_ALL for one scope (conversions read it at each call) and puts the old value back.
class CScopedLocale {
 public:
  explicit CScopedLocale(const char* name) {
    if (const char* old = std::getenv("LC_ALL")) m_oOld = old;
    setenv("LC_ALL", name, 1);
  }
  ~CScopedLocale() {
    if (m_oOld) {
      setenv("LC_ALL", m_oOld->c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
  }
  CScopedLocale(const CScopedLocale&) = delete;
  CScopedLocale& operator=(const CScopedLocale&) = delete;

  // Whether the C library has data for the locale (scripts/install-deps generates the ones
  // the tests use).
  static bool Installed(const char* name) {
    locale_t loc = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr)) return false;
    freelocale(loc);
    return true;
  }

 private:
  std::optional<std::string> m_oOld;
};

#define SKIP_UNLESS_LOCALE(name) \
  if (!CScopedLocale::Installed(name)) { \
    GTEST_SKIP() << "locale " << (name) << " is not installed here (scripts/install-deps makes it)"; \
  }

// Typed values through a storage.
template <class T>
HRESULT WriteTyped(IVXPersistence& storage, const char* name, T value, VARTYPE vt) {
  return storage.WriteValue(&value, sizeof value, name, Typed, vt);
}
template <class T>
HRESULT ReadTyped(IVXPersistence& storage, const char* name, T& value, VARTYPE vt) {
  return storage.ReadValue(&value, sizeof value, name, Typed, vt);
}

// A storage held as the archive holds it: one reference, released at the end of the scope.
template <class S>
class CHeldStorage {
 public:
  template <class... A>
  explicit CHeldStorage(A&&... args) : m_pStorage(new S(std::forward<A>(args)...)) {
    m_pStorage->AddRef();
  }
  ~CHeldStorage() { m_pStorage->Release(); }
  CHeldStorage(const CHeldStorage&) = delete;
  CHeldStorage& operator=(const CHeldStorage&) = delete;
  S& operator*() { return *m_pStorage; }
  S* operator->() { return m_pStorage; }

 private:
  S* m_pStorage;
};
