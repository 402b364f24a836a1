// FFmpeg's libraries come with the media library, which the executable loads only for the
// runs that need it: the loader's own log (LD_DEBUG=files) shows what a command loaded.
// Without the media library, only those runs fail, each with one line.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "CliSupport.h"

namespace {

namespace fs = std::filesystem;

class MediaLibraryCli : public CTempFolderTest {
 protected:
  MediaLibraryCli() : CTempFolderTest("media") {}
  void SetUp() override {
    CTempFolderTest::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directory(m_dir / "hives");
    const Outcome o = Run(DEINTERLACE_EXE, "run --quiet -y --set Enabled=0 'test:size=64x48,frames=3' in.yuv");
    ASSERT_EQ(o.status, 0) << o.err;
  }

  // The executable is a parameter so that a copy can be run as well. The environment text goes
  // into the shell line unquoted, so callers quote its values themselves.
  Outcome Run(const std::string& exe, const std::string& arguments, const std::string& environment = "") const {
    return ShellIn(m_dir, "TMV_REGISTRY_DIR=" + Quote((m_dir / "hives").string()) + " " + environment,
                   Quote(exe) + " " + arguments);
  }

  // The objects the loader reported loading for one command, as its log lines.
  std::string LoadedBy(const std::string& arguments, Outcome* outcome) const {
    // The loader adds the process id to the LD_DEBUG_OUTPUT name, so the shell, timeout and the
    // executable write separate files. They are joined in no fixed order, which is enough for
    // searching names.
    const fs::path log = m_dir / "ld";
    fs::remove_all(log);
    fs::create_directory(log);
    *outcome = Run(DEINTERLACE_EXE, arguments, "LD_DEBUG=files LD_DEBUG_OUTPUT=" + Quote((log / "files").string()));
    std::string all;
    for (const auto& entry : fs::directory_iterator(log)) all += ReadFile(entry.path());
    return all;
  }
};

struct LoadCase {
  const char* arguments;
  bool loadsMedia;
};

TEST_F(MediaLibraryCli, OnlyRunsThatNeedFFmpegLoadIt) {
  // The order matters: "info out.mkv" reads the file written by the case before it. In the last
  // case the same 18432 bytes are read as yuv420p, 4608 bytes per frame, which makes 4 whole
  // frames.
  const LoadCase cases[] = {
      {"--version", false},
      {"--help", false},
      {"settings --set Enabled=0", false},
      {"info --filters", false},
      {"registry dump", false},
      {"register", false},
      {"unregister", false},
      {"info --input-size 64x48 in.yuv", false},
      {"run --quiet 'test:size=64x48,frames=3' null", false},
      {"run --quiet --input-size 64x48 in.yuv null", false},
      {"run --quiet -y --input-size 64x48 in.yuv out.yuv", false},
      {"run --quiet -y --input-size 64x48 --input-pix-fmt uyvy --format uyvy --output-format rawvideo in.yuv -", false},
      // Y4M pictures are planar: they go through swscale.
      {"run --quiet -y --input-size 64x48 in.yuv out.y4m", true},
      {"run --quiet -y --input-size 64x48 in.yuv out.mkv", true},
      {"info out.mkv", true},
      {"run --quiet -y --input-size 64x48 --input-pix-fmt yuv420p in.yuv null", true},
  };
  for (const LoadCase& c : cases) {
    Outcome o;
    const std::string loaded = LoadedBy(c.arguments, &o);
    EXPECT_EQ(o.status, 0) << c.arguments << "\n" << o.err;
    EXPECT_EQ(o.err.find("file="), std::string::npos) << "the loader's log went to standard error";
    // Without this check an empty log would pass every case that expects a library to be absent.
    ASSERT_NE(loaded.find("file="), std::string::npos) << c.arguments << ": no loader log";
    EXPECT_EQ(loaded.find("libavcodec") != std::string::npos, c.loadsMedia) << c.arguments;
    // The other FFmpeg libraries are checked only for absence; where loading is expected,
    // libavcodec and the media library stand for the group.
    if (!c.loadsMedia) {
      for (const char* library : {"libavformat", "libavutil", "libswscale"})
        EXPECT_EQ(loaded.find(library), std::string::npos) << c.arguments << " loaded " << library;
    }
    EXPECT_EQ(loaded.find("libdeinterlace-media") != std::string::npos, c.loadsMedia) << c.arguments;
  }
}

TEST_F(MediaLibraryCli, WithoutTheMediaLibraryOnlyRunsThatNeedItFail) {
  // The executable alone in a bin/ whose lib/ holds everything but the media library.
  const fs::path exe(DEINTERLACE_EXE);
  const fs::path lib = exe.parent_path().parent_path() / "lib";
  ASSERT_TRUE(fs::exists(lib / "libdeinterlace-media.so"));
  fs::create_directories(m_dir / "copy" / "bin");
  fs::create_directories(m_dir / "copy" / "lib");
  fs::copy_file(exe, m_dir / "copy" / "bin" / "deinterlace");
  for (const auto& entry : fs::directory_iterator(lib))
    if (entry.is_regular_file() && entry.path().filename() != "libdeinterlace-media.so")
      fs::copy_file(entry.path(), m_dir / "copy" / "lib" / entry.path().filename());
  const std::string copy = (m_dir / "copy" / "bin" / "deinterlace").string();

  Outcome o = Run(copy, "run --quiet --field-order tff --input-size 64x48 in.yuv null");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  for (const char* arguments : {"run --quiet -y --input-size 64x48 in.yuv out.mkv", "info out.mkv"}) {
    o = Run(copy, arguments);
    EXPECT_EQ(o.status, 1) << arguments;
    const std::vector<std::string> lines = Lines(o.err);
    ASSERT_EQ(lines.size(), 1u) << arguments << "\n" << o.err;
    EXPECT_EQ(lines[0].rfind("deinterlace: media library: cannot be loaded", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find((m_dir / "copy" / "lib" / "libdeinterlace-media.so").string()), std::string::npos)
        << lines[0];
  }
  EXPECT_FALSE(fs::exists(m_dir / "out.mkv"));
}

// The library needs nothing of the executable's: it loads into any process, this test's
// too. Its entry function hands its table only to the host, whose table of services it
// checks: to any other caller it answers nothing.
TEST_F(MediaLibraryCli, EntryAnswersOnlyItsHost) {
  void* library = ::dlopen(DEINTERLACE_MEDIA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  using Entry = const void* (*)(const void* host, size_t hostSize);
  const auto entry = reinterpret_cast<Entry>(::dlsym(library, "DeinterlaceMediaFunctions"));
  ASSERT_NE(entry, nullptr);

  // Tables no host of this build passes: none, all zeros, all ones, each with the sizes a
  // caller might try.
  alignas(8) unsigned char zeros[256] = {};
  alignas(8) unsigned char ones[256];
  std::memset(ones, 0xFF, sizeof ones);
  for (const void* host :
       {static_cast<const void*>(nullptr), static_cast<const void*>(zeros), static_cast<const void*>(ones)}) {
    for (size_t size : {size_t{0}, size_t{8}, size_t{128}, size_t{256}})
      EXPECT_EQ(entry(host, size), nullptr) << "host table " << host << ", size " << size;
  }
  ::dlclose(library);

  // The host's own table opens it.
  const Outcome o = Run(DEINTERLACE_EXE, "run --quiet -y --input-size 64x48 in.yuv out.y4m");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(fs::exists(m_dir / "out.y4m"));
}

}  // namespace
