/*
 * Exercises Win32-style file calls on a POSIX file system, checking the returned values, the
 * thread's last error and what is left on disk. Tests that need files build them with plain POSIX
 * calls in a CTempFolder of their own, so names can repeat from test to test. The steps of an
 * atomic write (resolving the target, creating a temporary beside it, committing it) are also
 * called directly, to reach cases such as a file that appears halfway. Two pieces of state outlive
 * a single call: the last error and the write fault chosen for testing.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "platform/win32/FileApi.h"

namespace {

// Passing null makes realpath allocate the result, hence the free, which accepts null as well. A
// path that cannot be resolved gives an empty string. Expected values go through here because a
// temporary folder's own path may contain links.
std::string RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  std::string result = real != nullptr ? real : "";
  std::free(real);
  return result;
}

TEST(FileApi, AttributesOfFilesFoldersAndMissingPaths) {
  CTempFolder folder;
  WriteBytes(folder / "file", "x");
  WriteBytes(folder / "readonly", "x");
  // The content goes in before the write bits come off, since an ordinary user could not open the
  // file for writing afterwards.
  ASSERT_EQ(::chmod((folder / "readonly").c_str(), 0444), 0);
  ASSERT_EQ(::mkdir((folder / "dir").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((folder / "dir").c_str(), (folder / "link").c_str()), 0);

  // The last rows separate a missing name from a missing way to it: "missing" lacks just its last
  // part, while "missing/deeper" and "file/below" fail on an earlier one. POSIX reports ENOENT for
  // both "missing" and "missing/deeper", so errno alone cannot tell them apart. The link row
  // expects the attributes of the folder it points to.
  struct Case {
    std::string path;
    DWORD attributes;
    DWORD error;
  } cases[] = {
      {folder / "file", FILE_ATTRIBUTE_NORMAL, ERROR_SUCCESS},
      {folder / "readonly", FILE_ATTRIBUTE_READONLY, ERROR_SUCCESS},
      {folder / "dir", FILE_ATTRIBUTE_DIRECTORY, ERROR_SUCCESS},
      {folder / "link", FILE_ATTRIBUTE_DIRECTORY, ERROR_SUCCESS},
      {folder / "fifo", FILE_ATTRIBUTE_DEVICE, ERROR_SUCCESS},
      {folder / "missing", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
      {folder / "missing/deeper", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
      {folder / "file/below", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // A value no row expects. Success rows want ERROR_SUCCESS, so the call has to write the last
    // error even when it succeeds; a leftover 0 would otherwise pass.
    SetLastError(12345);
    EXPECT_EQ(GetFileAttributesA(c.path.c_str()), c.attributes) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
}

TEST(FileApi, CreateDirectoryResults) {
  CTempFolder folder;
  WriteBytes(folder / "file", "x");
  // The rows share one folder and run in order: the second fails because the first has created
  // "new".
  struct Case {
    std::string path;
    BOOL result;
    DWORD error;
  } cases[] = {
      {folder / "new", TRUE, ERROR_SUCCESS},
      {folder / "new", FALSE, ERROR_ALREADY_EXISTS},
      {folder / "file", FALSE, ERROR_ALREADY_EXISTS},
      {folder / "missing/new", FALSE, ERROR_PATH_NOT_FOUND},
      {folder / "file/new", FALSE, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(12345);
    EXPECT_EQ(CreateDirectoryA(c.path.c_str(), nullptr), c.result) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
  EXPECT_EQ(GetFileAttributesA((folder / "new").c_str()), FILE_ATTRIBUTE_DIRECTORY);
}

TEST(FileApi, ErrnoValuesMapToThreadErrorsAndTheirHResults) {
  // ENOENT maps to the missing-file code here, so a caller that wants ERROR_PATH_NOT_FOUND for a
  // missing folder must find that out by other means than errno. EHOSTDOWN lands on the general
  // failure code.
  struct Case {
    int error;
    DWORD code;
  } cases[] = {
      {ENOENT, ERROR_FILE_NOT_FOUND}, {ENOTDIR, ERROR_PATH_NOT_FOUND},   {EACCES, ERROR_ACCESS_DENIED},
      {EROFS, ERROR_ACCESS_DENIED},   {ENOSPC, ERROR_DISK_FULL},         {EEXIST, ERROR_ALREADY_EXISTS},
      {EFBIG, ERROR_FILE_TOO_LARGE},  {EINVAL, ERROR_INVALID_PARAMETER}, {EHOSTDOWN, ERROR_GEN_FAILURE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Win32ErrorFromErrno(c.error), c.code) << c.error;
    EXPECT_EQ(HResultFromErrno(c.error), HRESULT_FROM_WIN32(static_cast<long>(c.code))) << c.error;
  }
  // Worked value: EACCES becomes ERROR_ACCESS_DENIED, which is 5; the failure bit and the Win32
  // facility 7 put 0x8007 in front of it.
  EXPECT_EQ(static_cast<uint32_t>(HResultFromErrno(EACCES)), 0x80070005u);
}

// Each of these would block a reader that opened it plainly, or is not a file at all.
TEST(FileApi, ReadRegularFileRefusesWhatIsNotARegularFile) {
  CTempFolder folder;
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  // A FIFO without a writer would block a plain open, and /dev/zero never reaches an end.
  for (const std::string& path : {folder / "fifo", std::string("/dev/zero"), folder.Path()}) {
    // Filled beforehand so that the check below proves a refusal empties the caller's buffer.
    std::string bytes = "stale";
    EXPECT_EQ(ReadRegularFile(path.c_str(), 1024, bytes), ERROR_ACCESS_DENIED) << path;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << path;
    EXPECT_TRUE(bytes.empty()) << path;
  }
  std::string bytes;
  EXPECT_EQ(ReadRegularFile((folder / "missing").c_str(), 1024, bytes), ERROR_FILE_NOT_FOUND);
}

TEST(FileApi, ReadRegularFileHoldsToItsCap) {
  CTempFolder folder;
  // The cap is inclusive: 1000 bytes pass a cap of 1000, and the 1001 bytes of "over" do not.
  const std::string exact(1000, 'a');
  WriteBytes(folder / "exact", exact);
  WriteBytes(folder / "over", exact + "b");
  std::string bytes;
  ASSERT_EQ(ReadRegularFile((folder / "exact").c_str(), 1000, bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, exact);
  // The buffer still holds the 1000 bytes of the read before, so finding it empty shows the
  // refusal cleared it.
  EXPECT_EQ(ReadRegularFile((folder / "over").c_str(), 1000, bytes), ERROR_FILE_TOO_LARGE);
  EXPECT_TRUE(bytes.empty());
  // A file whose size says 0 but that holds more: the cap still holds while reading.
  EXPECT_EQ(ReadRegularFile("/proc/self/maps", 16, bytes), ERROR_FILE_TOO_LARGE);
  // With a cap of 16 MiB the same file reads well, and its size above 16 confirms that the cap
  // caused the refusal before.
  ASSERT_EQ(ReadRegularFile("/proc/self/maps", 1 << 24, bytes), ERROR_SUCCESS);
  EXPECT_GT(bytes.size(), 16u);
}

TEST(FileApi, WriteFileAtomicReplacesKeepingTheModeAndWritesThroughLinks) {
  CTempFolder folder;
  const std::string file = folder / "settings.ini";
  WriteBytes(file, "old");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_EQ(WriteFileAtomic(file.c_str(), "new contents"), ERROR_SUCCESS);
  EXPECT_EQ(ReadBytes(file), "new contents");
  EXPECT_EQ(ModeOf(file), 0640u);

  // The chain is link2.ini to link.ini to real/target.ini. The link texts are relative, so they
  // count from the folder holding the link, and the target does not exist before the first write.
  ASSERT_EQ(::mkdir((folder / "real").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("real/target.ini", (folder / "link.ini").c_str()), 0);
  ASSERT_EQ(::symlink("link.ini", (folder / "link2.ini").c_str()), 0);
  ASSERT_EQ(WriteFileAtomic((folder / "link2.ini").c_str(), "through"), ERROR_SUCCESS);  // dangling: creates the target
  EXPECT_EQ(ReadBytes(folder / "real/target.ini"), "through");
  ASSERT_EQ(WriteFileAtomic((folder / "link.ini").c_str(), "again"), ERROR_SUCCESS);
  EXPECT_EQ(ReadBytes(folder / "real/target.ini"), "again");
  // lstat looks at the link itself. A rename onto the name the caller gave would have put a
  // regular file in the link's place.
  struct stat st {};
  ASSERT_EQ(::lstat((folder / "link.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"link.ini", "link2.ini", "real", "settings.ini"}));
}

TEST(FileApi, WriteFileAtomicNoReplaceCreatesOnlyANewFile) {
  // Both ways: the no-replace rename, and the hard link where the file system lacks it.
  for (AtomicWriteFault way : {AtomicWriteFault::None, AtomicWriteFault::NoReplaceRenameUnsupported}) {
    SCOPED_TRACE(static_cast<int>(way));
    CTempFolder folder;
    const std::string file = folder / "out.bin";
    AtomicWriteOptions options;
    options.noReplace = true;
    // Set again before the second write, so that both go the chosen way whatever the first one
    // left of the setting.
    SetAtomicWriteFaultForTesting(way);
    // The explicit length keeps the zero byte; taken as a C string the data would end after "a".
    ASSERT_EQ(WriteFileAtomic(file.c_str(), std::string_view("a\0b", 3), options), ERROR_SUCCESS);
    EXPECT_EQ(ReadBytes(file), std::string("a\0b", 3));
    SetAtomicWriteFaultForTesting(way);
    EXPECT_EQ(WriteFileAtomic(file.c_str(), "other", options), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(ReadBytes(file), std::string("a\0b", 3));
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"out.bin"});
    SetAtomicWriteFaultForTesting(AtomicWriteFault::None);
  }
}

TEST(FileApi, WriteFileAtomicRefusesFoldersAndMissingFolders) {
  CTempFolder folder;
  EXPECT_EQ(WriteFileAtomic(folder.Path().c_str(), "x"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(WriteFileAtomic((folder / "missing/file").c_str(), "x"), ERROR_PATH_NOT_FOUND);
  // Neither refusal may leave a temporary behind or create the missing folder.
  EXPECT_TRUE(folder.Names().empty());
}

TEST(FileApi, FailedWriteLeavesTheOldFileAndNoTemporary) {
  // Whichever stage fails, the old content must survive and the temporary must go. The exact error
  // code is left open.
  for (AtomicWriteFault fault : {AtomicWriteFault::Write, AtomicWriteFault::Sync, AtomicWriteFault::Rename}) {
    CTempFolder folder;
    const std::string file = folder / "keep.ini";
    WriteBytes(file, "[S]\r\nA=1\r\n");
    SetAtomicWriteFaultForTesting(fault);
    EXPECT_NE(WriteFileAtomic(file.c_str(), "replacement"), ERROR_SUCCESS) << static_cast<int>(fault);
    EXPECT_EQ(ReadBytes(file), "[S]\r\nA=1\r\n") << static_cast<int>(fault);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"keep.ini"}) << static_cast<int>(fault);
  }
}

TEST(FileApi, ResolveWriteTargetNamesTheStepThatFailed) {
  CTempFolder folder;
  const std::string real = RealPath(folder.Path());
  WriteBytes(folder / "file", "x");
  // A link may name what does not exist yet: "sub" is created three lines further down, before
  // anything resolves the link.
  ASSERT_EQ(::symlink("sub/../file", (folder / "rel").c_str()), 0);
  ASSERT_EQ(::symlink((folder / "gone").c_str(), (folder / "dangling").c_str()), 0);
  ASSERT_EQ(::symlink("loop", (folder / "loop").c_str()), 0);
  ASSERT_EQ(::mkdir((folder / "sub").c_str(), 0700), 0);

  struct Case {
    std::string path;
    DWORD code;
    WriteTargetStep step;
    int error;
    std::string result;  // the target, or the folder that failed
  };
  // Success rows expect a fully resolved path, even where the target is missing, as for
  // "dangling". /dev/stdout stops at the descriptor's entry under /proc instead of going on to
  // what it has open. An empty path and one ending in ".." fail alike, as neither ends in a name
  // that could be written. The result column is compared for success and Folder rows.
  const Case cases[] = {
      {folder / "rel", ERROR_SUCCESS, WriteTargetStep::None, 0, real + "/file"},
      {folder / "dangling", ERROR_SUCCESS, WriteTargetStep::None, 0, real + "/gone"},
      {"/dev/stdout", ERROR_SUCCESS, WriteTargetStep::None, 0, "/proc/" + std::to_string(::getpid()) + "/fd/1"},
      {folder / "missing/new", ERROR_PATH_NOT_FOUND, WriteTargetStep::Folder, ENOENT, folder / "missing"},
      {folder / "file/new", ERROR_PATH_NOT_FOUND, WriteTargetStep::Entry, ENOTDIR, ""},
      {folder / "sub/..", ERROR_ACCESS_DENIED, WriteTargetStep::Name, EISDIR, ""},
      {"", ERROR_ACCESS_DENIED, WriteTargetStep::Name, EISDIR, ""},
      {folder / "loop", ERROR_CANT_RESOLVE_FILENAME, WriteTargetStep::Loop, ELOOP, ""},
  };
  for (const Case& c : cases) {
    // New for each row, so that no row passes on values left by the one before.
    std::string target;
    WriteTargetFailure failure;
    EXPECT_EQ(ResolveWriteTarget(c.path.c_str(), target, &failure), c.code) << c.path;
    EXPECT_EQ(GetLastError(), c.code) << c.path;
    EXPECT_EQ(failure.step, c.step) << c.path;
    EXPECT_EQ(failure.error, c.error) << c.path;
    if (c.code == ERROR_SUCCESS) {
      EXPECT_EQ(target, c.result) << c.path;
    } else if (c.step == WriteTargetStep::Folder) {
      EXPECT_EQ(failure.folder, c.result) << c.path;
    }
  }
}

TEST(FileApi, CommitTemporaryWithoutReplaceLeavesAFileThatAppeared) {
  CTempFolder folder;
  const std::string target = RealPath(folder.Path()) + "/out";
  std::string temp;
  const int fd = CreateTemporaryBeside(target, 0666, temp);
  ASSERT_GE(fd, 0);
  // Searching backwards from position 0 can match only there, so this tests for a prefix. The
  // temporary must lie in the target's own folder, because a rename cannot cross file systems.
  EXPECT_EQ(temp.rfind(RealPath(folder.Path()) + "/.out.", 0), 0u) << temp;
  ASSERT_EQ(::write(fd, "NEW", 3), 3);
  ASSERT_EQ(::close(fd), 0);
  // Plays another program that creates the target after the temporary was made.
  WriteBytes(target, "OLD");

  // The last argument forbids replacing. A refusal leaves errno for the caller and keeps the
  // temporary, which is why the same one can be committed again below.
  EXPECT_EQ(CommitTemporary(temp, target, true), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadBytes(target), "OLD");
  EXPECT_EQ(ReadBytes(temp), "NEW");
  EXPECT_EQ(CommitTemporary(temp, target, false), ERROR_SUCCESS);
  EXPECT_EQ(ReadBytes(target), "NEW");
  EXPECT_NE(::access(temp.c_str(), F_OK), 0);
}

// What a killed write left beside a target goes with the next write to that name; a
// temporary that a live writer holds, a name of another form or of another file, a link and a
// FIFO stay.
TEST(FileApi, AWriteRemovesTheTemporariesKilledWritesLeft) {
  CTempFolder folder;
  const std::string target = folder / "settings.xml";
  // A leftover is named after its target: a dot, the target's name, twelve lowercase hex digits
  // and ".tmp". The names in the kept list each break one part of that form.
  const std::string stale = folder / ".settings.xml.0123456789ab.tmp", held = folder / ".settings.xml.fedcba987654.tmp";
  const std::vector<std::string> kept = {".settings.xml.tmp", ".settings.xml.0123456789AB.tmp",
                                         ".other.xml.0123456789ab.tmp", ".settings.xml.0123456789ab.tmp.1"};
  WriteBytes(stale, "left by a killed write");
  WriteBytes(held, "being written");
  for (const std::string& name : kept) WriteBytes(folder / name, "not a leftover of this name");
  // This link and the FIFO have names of the right form, so it is their file type that must spare
  // them.
  ASSERT_EQ(::symlink("settings.xml", (folder / ".settings.xml.aaaaaaaaaaaa.tmp").c_str()), 0);
  ASSERT_EQ(::mkfifo((folder / ".settings.xml.bbbbbbbbbbbb.tmp").c_str(), 0600), 0);
  // flock belongs to the open file description, so a lock taken here also shuts out a second open
  // within this same process. That lets the test play the live writer.
  const int writer = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);

  ASSERT_EQ(WriteFileAtomic(target.c_str(), "new"), ERROR_SUCCESS);
  EXPECT_EQ(ReadBytes(target), "new");
  EXPECT_FALSE(ReadBytes(stale).has_value()) << "the leftover is gone";
  EXPECT_EQ(ReadBytes(held), "being written");
  for (const std::string& name : kept) EXPECT_TRUE(ReadBytes(folder / name).has_value()) << name;
  std::vector<std::string> expected = kept;
  for (const char* name : {"settings.xml", ".settings.xml.fedcba987654.tmp", ".settings.xml.aaaaaaaaaaaa.tmp",
                           ".settings.xml.bbbbbbbbbbbb.tmp"})
    expected.push_back(name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder.Names(), expected);
  ::close(writer);

  // Once its writer is gone, the held one is a leftover too.
  ASSERT_EQ(WriteFileAtomic(target.c_str(), "newer"), ERROR_SUCCESS);
  EXPECT_FALSE(ReadBytes(held).has_value());
}

TEST(FileApi, ModuleFileNameOfTheExecutable) {
  char buffer[PATH_MAX];
  const std::string exe = RealPath("/proc/self/exe");
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, sizeof buffer), exe.size());
  EXPECT_EQ(std::string(buffer), exe);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

  // The executable's own instance, as its code would record it, names the same file.
  HMODULE self = RecordModuleInstance(reinterpret_cast<const void*>(&RealPath));
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(GetModuleFileNameA(self, buffer, sizeof buffer), exe.size());
  EXPECT_EQ(std::string(buffer), exe);

  // Six bytes hold five characters and the terminator. A cut name returns the buffer's size, where
  // a complete one returns its length without the terminator.
  char shortBuffer[6];
  EXPECT_EQ(GetModuleFileNameA(nullptr, shortBuffer, sizeof shortBuffer), sizeof shortBuffer);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(shortBuffer), exe.substr(0, sizeof shortBuffer - 1));
}

TEST(FileApi, ModuleFileNameOfALoadedModuleIsItsRealPath) {
  CTempFolder folder;
  // Loaded through a link: the answer is still the module's real file.
  const std::string link = folder / "probe-link.so";
  ASSERT_EQ(::symlink(MODULE_PATH_PROBE, link.c_str()), 0);
  void* library = ::dlopen(link.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  auto instanceOf = reinterpret_cast<HMODULE (*)()>(::dlsym(library, "ModulePathProbeInstance"));
  ASSERT_NE(instanceOf, nullptr);
  HMODULE instance = instanceOf();
  ASSERT_NE(instance, nullptr);

  char buffer[PATH_MAX];
  const std::string expected = RealPath(MODULE_PATH_PROBE);
  EXPECT_EQ(GetModuleFileNameA(instance, buffer, sizeof buffer), expected.size());
  EXPECT_EQ(std::string(buffer), expected);
  EXPECT_NE(std::string(buffer), RealPath("/proc/self/exe"));

  // An address inside the module that is not its instance is no module.
  SetLastError(0);
  // Sixteen bytes past the instance still lies near the module's start, yet the lookup must match
  // the recorded instance exactly.
  EXPECT_EQ(GetModuleFileNameA(static_cast<char*>(instance) + 16, buffer, sizeof buffer), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  ::dlclose(library);
}

}  // namespace
