// An import while another thread replaces the file again and again (a rename over it, as
// `mv` does) loads one whole version of the file, never values of both: the INI section is
// parsed from the bytes the import read to see what the file is, and the XML document is
// read once by its parser. The files are padded so that each read takes a while.
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "SpinUntil.h"
#include "control/ITMMCommon.h"
#include "filter/DeinterlaceFilter.h"
#include "platform/com/TextConversion.h"
#include "platform/win32/FileApi.h"

namespace {

constexpr int kImports = 200;
const char kSection[] = "TEVO Video Deinterlace Filter (2.0)";

// Two versions of the filter's section that differ in every value.
struct IniValue {
  const char* key;
  const char* first;
  const char* second;
};
const IniValue kValues[] = {
    {"Enable", "1", "0"},
    {"Even", "0", "1"},
    {"Resize", "0", "1"},
    {"MergeFields", "0", "1"},
    {"Double", "0", "1"},
    {"StartWithEvenFrames", "0", "1"},
    {"Crop", "0", "-1"},
    {"Left", "0", "10"},
    {"Right", "1", "20"},
    {"Top", "0", "5"},
    {"Bottom", "1", "30"},
    {"DeinterlacePreabmle", "-1", "0"},
    {"PatternPreamble", "1", "2"},
    {"PatternIgnore", "1", "3"},
    {"PatternDeinterlace", "1", "4"},
    {"EnabledPattern", "0", "1"},
    {"TimeFormat", "1", "0"},
    {"EnableProtectedArea", "0", "1"},
    {"ProtectedAreaLeft", "0", "2"},
    {"ProtectedAreaRight", "1", "40"},
    {"ProtectedAreaTop", "0", "3"},
    {"ProtectedAreaBottom", "1", "50"},
    {"Auto", "0", "-1"},
    {"AutoDeinterlaceSensitivity", "1", "2.5"},
    {"SegCount", "0", "3"},
};

std::string Padding() {
  std::string pad;
  for (int i = 0; pad.size() < (256u << 10); ++i) pad += "; padding line " + std::to_string(i) + "\n";
  return pad;
}

std::string IniVersion(int version) {
  std::string text = Padding() + "[" + kSection + "]\n";
  for (const IniValue& v : kValues) text += std::string(v.key) + "=" + (version == 0 ? v.first : v.second) + "\n";
  return text;
}

class CImportTarget {
 public:
  CImportTarget() {
    HRESULT hr = S_OK;
    m_pFilter = new CDeinterlaceFilter(nullptr, &hr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(m_pFilter.Get()), &m_pCommon), S_OK);
  }
  HRESULT Import(const std::string& path) {
    BSTR b = BstrFromUtf8(path);
    const HRESULT hr = m_pCommon->ImportSettings(b);
    SysFreeString(b);
    return hr;
  }
  HRESULT Export(const std::string& path) {
    BSTR b = BstrFromUtf8(path);
    const HRESULT hr = m_pCommon->ExportSettings(b);
    SysFreeString(b);
    return hr;
  }
  // The settings image: every persisted value, so two imports agree only when they loaded
  // the same values.
  std::vector<BYTE> Image() {
    LONG size = 0;
    EXPECT_EQ(m_pCommon->WriteToMemory(nullptr, &size), S_OK);
    std::vector<BYTE> image(static_cast<size_t>(size));
    EXPECT_EQ(m_pCommon->WriteToMemory(image.data(), &size), S_OK);
    return image;
  }

 private:
  ComPtr<CDeinterlaceFilter> m_pFilter;
  ComPtr<ITMMCommon> m_pCommon;
};

class CFolder {
 public:
  CFolder() {
    char pattern[] = "/tmp/tmv-import-swap-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) m_sPath = pattern;
  }
  ~CFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_sPath, ignored);
  }
  std::string operator/(const std::string& name) const { return m_sPath + "/" + name; }

 private:
  std::string m_sPath;
};

struct SwapCase {
  const char* form;
  const char* name;  // of the file imported
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.form; }

class ImportSwap : public ::testing::TestWithParam<SwapCase> {};

TEST_P(ImportSwap, EveryImportLoadsOneWholeVersion) {
  const SwapCase& c = GetParam();
  CFolder folder;
  // Both versions as files of the case's form, and the image each one loads.
  std::string versions[2];
  std::vector<BYTE> images[2];
  for (int v = 0; v < 2; ++v) {
    const std::string ini = folder / ("version" + std::to_string(v) + ".ini");
    ASSERT_EQ(WriteFileAtomic(ini.c_str(), IniVersion(v)), ERROR_SUCCESS);
    CImportTarget target;
    ASSERT_EQ(target.Import(ini), S_OK) << "version " << v;
    images[v] = target.Image();
    std::string file = ini;
    if (std::string(c.form) == "xml") {
      file = folder / ("version" + std::to_string(v) + ".xml");
      ASSERT_EQ(target.Export(file), S_OK);
      ASSERT_EQ(target.Import(file), S_OK);
      ASSERT_EQ(target.Image(), images[v]) << "the XML form holds the same values";
    }
    std::ifstream in(file, std::ios::binary);
    versions[v].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (std::string(c.form) == "xml") versions[v] += "<!--\n" + Padding() + "-->\n";
  }
  ASSERT_NE(images[0], images[1]);

  // A second thread puts the versions in place by turns, each by a rename over the file.
  const std::string path = folder / c.name;
  ASSERT_EQ(WriteFileAtomic(path.c_str(), versions[0]), ERROR_SUCCESS);
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::atomic<bool> failed{false};
  std::thread swapper([&] {
    for (int i = 1; !stop.load(); ++i) {
      const std::string next = folder / ("next." + std::to_string(i % 2));
      std::ofstream out(next, std::ios::binary | std::ios::trunc);
      out.write(versions[i % 2].data(), static_cast<std::streamsize>(versions[i % 2].size()));
      out.close();
      if (!out || ::rename(next.c_str(), path.c_str()) != 0) {
        failed = true;
        return;
      }
      ++swaps;
    }
  });

  CImportTarget target;
  int seen[2] = {0, 0};
  for (int i = 0; i < kImports; ++i) {
    // Each import starts after another swap, so the imports spread over the swapper's turns.
    const int before = swaps.load();
    ASSERT_TRUE(SpinUntil([&] { return swaps.load() > before || failed.load(); })) << "the swapper made no progress";
    ASSERT_FALSE(failed.load()) << "the swapper could not replace the file";
    ASSERT_EQ(target.Import(path), S_OK) << "import " << i;
    const std::vector<BYTE> image = target.Image();
    const bool first = image == images[0], second = image == images[1];
    ASSERT_TRUE(first || second) << "import " << i << " loaded values of both versions";
    ++seen[second ? 1 : 0];
  }
  stop = true;
  swapper.join();
  RecordProperty("first", seen[0]);
  RecordProperty("second", seen[1]);
}

INSTANTIATE_TEST_SUITE_P(Forms, ImportSwap,
                         ::testing::Values(SwapCase{"ini", "settings.ini"}, SwapCase{"xml", "settings.xml"}),
                         [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.form); });

}  // namespace
