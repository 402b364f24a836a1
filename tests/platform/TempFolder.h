/*
 * Gives tests a scratch folder of their own and helpers that write and read whole files as raw
 * bytes. The folder lives exactly as long as its object, so files made under it must be closed
 * before the object goes out of scope if nothing is to be used after removal.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

class CTempFolder {
 public:
  // mkdtemp replaces the six X characters in place, hence the mutable string. On failure m_sPath
  // stays empty, which is how the destructor knows there is nothing to remove.
  CTempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tmvfile.XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) m_sPath = pattern;
  }
  ~CTempFolder() {
    // The overload with an error code reports file system errors without throwing out of the
    // destructor.
    std::error_code ignored;
    if (!m_sPath.empty()) std::filesystem::remove_all(m_sPath, ignored);
  }
  // A copy would remove the same folder a second time.
  CTempFolder(const CTempFolder&) = delete;
  CTempFolder& operator=(const CTempFolder&) = delete;

  const std::string& Path() const { return m_sPath; }
  std::string operator/(const std::string& name) const { return m_sPath + "/" + name; }

  // The names in the folder, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_sPath)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string m_sPath;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// The file's bytes; nothing when it does not exist.
inline std::optional<std::string> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns the permission bits with set-user-id, set-group-id and sticky, for instance 0644. A
// failed stat gives 0, the same as a file with no permissions.
inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
