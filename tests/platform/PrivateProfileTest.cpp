/*
 * Runs the profile-string functions on real files in temporary folders and compares returned text,
 * error codes and the exact bytes left on disk. A table lists file contents before and after a
 * sequence of calls, and each read that finds a file is repeated on a CPrivateProfile parsed from
 * the same bytes, which must agree. The separate tests cover large inputs, special paths, the size
 * cap, permissions, links, failing writes, and concurrent threads and processes. Many of them also
 * list the folder, because a write goes through a temporary file that must not be left behind.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "platform/win32/FileApi.h"
#include "platform/win32/PrivateProfile.h"

namespace {

// One call on the fixture file. A write expects its BOOL; a read expects its text and count.
struct Call {
  enum Kind { Write, Read } kind;
  const char* section;
  const char* key;
  const char* text;  // the text written, or the default of a read
  // The result and error fields are compared for writes; reads are judged by text, count and
  // agreement with the parsed copy.
  BOOL result = TRUE;
  DWORD error = ERROR_SUCCESS;
  std::string expected = {};  // what a read copies
  // Room for 259 characters and the terminator; the cases about cutting pass smaller sizes.
  DWORD size = 260;
};

// A null text deletes the key, and a null key deletes the whole section. Text with blanks or
// quotes at its ends is stored inside an extra pair of quotes, so that the stripping done by a
// read gives back what was written.
Call W(const char* section, const char* key, const char* text) { return {Call::Write, section, key, text}; }
// A write that must fail with ERROR_INVALID_PARAMETER; the case's final bytes show that it changed
// nothing.
Call Refused(const char* section, const char* key, const char* text) {
  return {Call::Write, section, key, text, FALSE, ERROR_INVALID_PARAMETER};
}
// A read drops outer blanks and one pair of quotes, so four double quotes read as two. A missing
// key, or one with a blank value, gives the fallback, and a null fallback counts as empty text.
Call R(const char* section, const char* key, std::string expected, const char* fallback = nullptr) {
  return {Call::Read, section, key, fallback, TRUE, ERROR_SUCCESS, std::move(expected)};
}

struct ProfileCase {
  const char* name;
  std::optional<std::string> before;  // no file when empty
  std::vector<Call> calls;
  // No value means that the file must not exist after the calls.
  std::optional<std::string> after;
};

// Must stay above kCases, whose initialiser reads it: globals in one source file are initialised
// in order of definition.
const std::string kLong300(300, 'v');

// Expected lists are built with an explicit length because they contain NULs. A value is cut to
// size - 1 characters, so size 4 gives "vvv". A list is cut to size - 2: "One", NUL, "Two", NUL is
// 8 characters, so size 8 keeps 6 and ends in "Tw", while size 9 keeps 7 and the whole of "Two".
// Replacing a key also takes over the spelling of the call, as when ENABLE=0 becomes enable=1.
const ProfileCase kCases[] = {
    {"first write creates the file and the section", std::nullopt, {W("S", "Enable", "1")}, "[S]\nEnable=1\n"},
    {"names are matched without regard to case",
     "; top\r\n[Other]\r\nEnable=5\r\n\r\n[tevo]\r\nENABLE=0\r\nEven=1\r\n",
     {R("TEVO", "enable", "0"), W("Tevo", "enable", "1"), R("other", "EnAbLe", "5")},
     "; top\r\n[Other]\r\nEnable=5\r\n\r\n[tevo]\r\nenable=1\r\nEven=1\r\n"},
    {"a new key goes after the section's last key, before its blank line and the next section",
     "[S]\nA=1\n; about T\n\n[T]\nB=2\n",
     {W("S", "C", "3")},
     "[S]\nA=1\nC=3\n; about T\n\n[T]\nB=2\n"},
    {"a new section takes the file's CR LF, after a last line without ending",
     "[T]\r\nB=2",
     {W("S", "A", "1")},
     "[T]\r\nB=2\r\n\r\n[S]\r\nA=1\r\n"},
    {"deleting a section removes every section of that name and nothing else",
     "; keep\n[S]\nA=1\n[T]\nB=2\n\n[s]\nC=3\n",
     {W("S", nullptr, nullptr), R("S", "C", "")},
     "; keep\n[T]\nB=2\n\n"},
    {"a save clears its section, then writes its values in order",
     "[Other]\nX=1\n[S]\nOld=9\nEnable=0\n[Tail]\nY=2\n",
     {W("S", nullptr, nullptr), W("S", "Enable", "1"), W("S", "Even", "0")},
     "[Other]\nX=1\n[Tail]\nY=2\n\n[S]\nEnable=1\nEven=0\n"},
    {"deleting a key leaves the rest", "[S]\nA=1\nB=2\n", {W("S", "a", nullptr), R("S", "A", "")}, "[S]\nB=2\n"},
    {"deleting from a missing file creates nothing",
     std::nullopt,
     {W("S", nullptr, nullptr), W("S", "A", nullptr)},
     std::nullopt},
    {"a byte-order mark is skipped on read and kept on write",
     "\xEF\xBB\xBF[S]\nA=1\n",
     {R("S", "A", "1"), W("S", "A", "2")},
     "\xEF\xBB\xBF[S]\nA=2\n"},
    {"duplicates: the first section and key are read and written",
     "[S]\nA=1\nA=2\n[S]\nA=3\n",
     {R("S", "A", "1"), W("S", "A", "9")},
     "[S]\nA=9\nA=2\n[S]\nA=3\n"},
    {"blanks and one pair of quotes are removed on read",
     "[S]\nA =  \" x \"  \nB='q'\nC=\"\"\"\"\nD=   \n\tE\t=\tplain text\t\n",
     {R("S", "A", " x "), R("S", "B", "q"), R("S", "C", "\"\""), R("S", "D", "def", "def"), R("S", "E", "plain text"),
      R("S", "missing", "dflt", "dflt"), R("missing", "A", "")},
     "[S]\nA =  \" x \"  \nB='q'\nC=\"\"\"\"\nD=   \n\tE\t=\tplain text\t\n"},
    {"texts with blanks or quotes at their ends read back as written",
     std::nullopt,
     {W("S", "A", " padded "), W("S", "B", "\"q\""), W("S", "C", "a=b;c[d]"), R("S", "A", " padded "),
      R("S", "B", "\"q\""), R("S", "C", "a=b;c[d]")},
     "[S]\nA=\" padded \"\nB=\"\"q\"\"\nC=a=b;c[d]\n"},
    {"a null key lists the section's keys, a null section the file's sections, each once",
     "\xEF\xBB\xBF[One]\nA=1\n;B=2\nc = 3\na=4\n[Two]\n[one]\nD=5\n",
     {R("one", nullptr, std::string("A\0c\0", 4)), R(nullptr, nullptr, std::string("One\0Two\0", 8)),
      R("missing", nullptr, ""), Call{Call::Read, nullptr, nullptr, nullptr, TRUE, 0, std::string("One\0Tw", 6), 8}},
     "\xEF\xBB\xBF[One]\nA=1\n;B=2\nc = 3\na=4\n[Two]\n[one]\nD=5\n"},
    {"a list cut right after a whole name keeps that name",
     "[One]\n[Two]\n[X]\n",
     {Call{Call::Read, nullptr, nullptr, nullptr, TRUE, 0, std::string("One\0Two", 7), 9}},
     "[One]\n[Two]\n[X]\n"},
    {"a comment is not a key", "[S]\n;A=1\n", {R("S", "A", "")}, "[S]\n;A=1\n"},
    {"a long value reads cut to 259 characters",
     "[S]\nLong=" + kLong300 + "\n",
     {R("S", "Long", kLong300.substr(0, 259)), Call{Call::Read, "S", "Long", nullptr, TRUE, 0, "vvv", 4}},
     "[S]\nLong=" + kLong300 + "\n"},
    {"line breaks, '=' in a key and ']' in a section are refused",
     "[S]\r\nA=1\r\n",
     {Refused("S", "A", "x\ny"), Refused("S", "A", "x\r"), Refused("S", "A=B", "1"), Refused("S", "A\n", "1"),
      Refused("S]", "A", "1"), Refused("S\nT", "A", "1"), Refused("S\r", nullptr, nullptr), Refused("S", "[X]", "1"),
      Refused("S", ";c", "1"), Refused("S", "", "1"), R("S", "A", "1")},
     "[S]\r\nA=1\r\n"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ProfileCase. Failures then show the case's sentence instead of raw bytes.
void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

class PrivateProfileTable : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(PrivateProfileTable, FileAfterTheCalls) {
  const ProfileCase& c = GetParam();
  CTempFolder folder;
  const std::string file = folder / "profile.ini";
  // Without starting content the file is not created, which leaves that to the first write.
  if (c.before) WriteBytes(file, *c.before);
  for (size_t i = 0; i < c.calls.size(); ++i) {
    const Call& call = c.calls[i];
    // A leftover error is planted so that a write expecting ERROR_SUCCESS passes only if the call
    // itself resets the code.
    SetLastError(12345);
    if (call.kind == Call::Write) {
      EXPECT_EQ(WritePrivateProfileStringA(call.section, call.key, call.text, file.c_str()), call.result)
          << "call " << i;
      EXPECT_EQ(GetLastError(), call.error) << "call " << i;
    } else {
      // Eight marker bytes follow the part the callee is told about; the first of them is checked
      // for an overrun.
      std::vector<char> buffer(call.size + 8, '#');
      const DWORD copied =
          GetPrivateProfileStringA(call.section, call.key, call.text, buffer.data(), call.size, file.c_str());
      const DWORD error = GetLastError();
      // The count leaves out the final terminator, so it stays below size. This is an ASSERT
      // because copied is used as a length and an index below.
      ASSERT_LT(copied, call.size) << "call " << i;
      EXPECT_EQ(std::string(buffer.data(), copied), call.expected) << "call " << i;
      EXPECT_EQ(buffer[copied], '\0') << "call " << i;
      EXPECT_EQ(buffer[call.size], '#') << "call " << i << " wrote past its buffer";
      // The parsed text that a reader holding the bytes asks gives the same answer.
      if (const std::optional<std::string> bytes = ReadBytes(file)) {
        std::vector<char> again(call.size + 8, '#');
        SetLastError(12345);
        const CPrivateProfile profile(*bytes);
        EXPECT_EQ(profile.GetString(call.section, call.key, call.text, again.data(), call.size), copied)
            << "call " << i;
        EXPECT_EQ(GetLastError(), error) << "call " << i;
        // Compares the whole buffers, so the two ways of reading must also agree on the bytes they
        // leave untouched.
        EXPECT_EQ(again, buffer) << "call " << i;
      }
    }
  }
  // Both sides are optional, so this also covers a file that should not exist.
  EXPECT_EQ(ReadBytes(file), c.after);
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(folder.Names(), c.after ? std::vector<std::string>{"profile.ini"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PrivateProfileTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ProfileCase>& info) {
                           // Test names may hold only letters, digits and underscores, which rules
                           // out the sentences in name.
                           return "Case" + std::to_string(info.index);
                         });

// Many keys and sections, each twice in another case: listed once each, in the spelling and
// order of their first lines, and every key found in the first section of its name.
TEST(PrivateProfile, ManyNamesListEachOnce) {
  std::string text, sections;
  for (int i = 0; i < 1000; ++i) {
    const std::string n = std::to_string(i);
    // For 7 this gives [Sec7] with Key7=7 and key7=other, then [SEC7] with Key7=later. A lookup of
    // Key7 must give 7; the other two values would reveal a wrong choice of key or section.
    text += "[Sec" + n + "]\nKey" + n + "=" + n + "\nkey" + n + "=other\n[SEC" + n + "]\nKey" + n + "=later\n";
    sections += "Sec" + n + '\0';
  }
  text += "[All]\n";
  for (int i = 0; i < 1000; ++i) text += "K" + std::to_string(i) + "=1\nk" + std::to_string(i) + "=2\n";
  const CPrivateProfile profile(text);
  // Ample room: the longer list, that of the sections, takes 6,894 characters, so neither list is
  // cut.
  std::vector<char> buffer(1 << 16);
  const DWORD listed = profile.GetString(nullptr, nullptr, nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  EXPECT_EQ(std::string(buffer.data(), listed), sections + "All" + '\0');
  std::string all;
  for (int i = 0; i < 1000; ++i) all += "K" + std::to_string(i) + '\0';
  const DWORD allKeys = profile.GetString("all", nullptr, nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  EXPECT_EQ(std::string(buffer.data(), allKeys), all);
  for (int i = 0; i < 1000; i += 97) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(profile.Find("sec" + n, "KEY" + n), std::optional<std::string_view>(n));
    EXPECT_EQ(profile.Find("All", "k" + n), std::optional<std::string_view>("1"));
    // The next number's key exists, but in another section, so finding it here would mean that
    // sections are mixed up.
    EXPECT_FALSE(profile.Find("Sec" + n, "Key" + std::to_string(i + 1)).has_value());
  }
}

TEST(PrivateProfile, FifoAndFolderAnswerAtOnce) {
  CTempFolder folder;
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  // Opening a FIFO to read normally blocks until a writer comes, and /dev/zero has no end, so a
  // plain open and read would hang here. Reads must give the default and writes must be refused.
  for (const std::string& path : {folder / "fifo", folder.Path(), std::string("/dev/zero")}) {
    char buffer[32];
    EXPECT_EQ(GetPrivateProfileStringA("S", "A", "dflt", buffer, sizeof buffer, path.c_str()), 4u) << path;
    EXPECT_STREQ(buffer, "dflt");
    EXPECT_FALSE(WritePrivateProfileStringA("S", "A", "1", path.c_str())) << path;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << path;
  }
  struct stat st {};
  // The refused write must not have put a regular file in place of the FIFO.
  ASSERT_EQ(::lstat((folder / "fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"fifo"});
}

TEST(PrivateProfile, FilesAboveTheCapAreNeitherReadNorRewritten) {
  CTempFolder folder;
  const std::string file = folder / "big.ini";
  std::string bytes = "[S]\nA=1\n;";
  // The semicolon turns all the filling into one comment line, so the file is exactly at the cap
  // and still holds just A=1.
  bytes.resize(kPrivateProfileMaxBytes, 'x');
  WriteBytes(file, bytes);
  char buffer[8];
  EXPECT_EQ(GetPrivateProfileStringA("S", "A", "", buffer, sizeof buffer, file.c_str()), 1u);  // at the cap: read
  // A write that would take it over the cap is refused.
  EXPECT_FALSE(WritePrivateProfileStringA("S", "B", "2", file.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_TOO_LARGE);
  EXPECT_EQ(ReadBytes(file), bytes);
  // One byte over the cap: reads now fall back to the default, here empty.
  bytes.push_back('x');
  WriteBytes(file, bytes);
  EXPECT_EQ(GetPrivateProfileStringA("S", "A", "", buffer, sizeof buffer, file.c_str()), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_TOO_LARGE);
  // Changing 1 to 2 would not make the file longer; it is refused because the existing content is
  // already over the cap.
  EXPECT_FALSE(WritePrivateProfileStringA("S", "A", "2", file.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_TOO_LARGE);
  EXPECT_EQ(ReadBytes(file), bytes);
}

// Root passes every permission check, so the refusal must not rest on the kernel's.
TEST(PrivateProfile, AReadOnlyFileIsReadButNotRewritten) {
  CTempFolder folder;
  const std::string file = folder / "readonly.ini";
  WriteBytes(file, "[S]\nA=1\n");
  // Replacing a file by rename takes write permission on the folder, not on the file, so these
  // mode bits have to be checked by the writer itself.
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  char buffer[8];
  EXPECT_EQ(GetPrivateProfileStringA("S", "A", "", buffer, sizeof buffer, file.c_str()), 1u);
  EXPECT_FALSE(WritePrivateProfileStringA("S", "A", "2", file.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadBytes(file), "[S]\nA=1\n");
  EXPECT_EQ(ModeOf(file), 0444u);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"readonly.ini"});
}

TEST(PrivateProfile, ASymlinkedFileIsWrittenThrough) {
  CTempFolder folder;
  WriteBytes(folder / "real.ini", "[S]\nA=1\n");
  ASSERT_EQ(::chmod((folder / "real.ini").c_str(), 0600), 0);
  // The target is relative, so it is resolved from the link's folder, not from the working
  // directory.
  ASSERT_EQ(::symlink("real.ini", (folder / "link.ini").c_str()), 0);
  ASSERT_TRUE(WritePrivateProfileStringA("S", "A", "2", (folder / "link.ini").c_str()));
  EXPECT_EQ(ReadBytes(folder / "real.ini"), "[S]\nA=2\n");
  EXPECT_EQ(ModeOf(folder / "real.ini"), 0600u);
  struct stat st {};
  // lstat looks at the link itself: a rename onto the link's own path would have turned it into a
  // regular file.
  ASSERT_EQ(::lstat((folder / "link.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// Someone who can write in the folder plants links where the temporary will be made, hoping
// the writer follows one onto a file of theirs choosing.
TEST(PrivateProfile, LinksPlantedAtTheTemporaryNamesAreLeftAlone) {
  constexpr uint64_t kSeed = 0x5eed;
  // With 3, the first three names are taken and the writer has to move on to a later one; with all
  // of them taken the write must fail and keep the old content.
  for (size_t planted : {size_t{3}, size_t{0}}) {  // 0: every name the writer may try
    CTempFolder folder;
    const std::string file = folder / "profile.ini";
    const std::string victim = folder / "victim";
    WriteBytes(file, "[S]\nA=1\n");
    WriteBytes(victim, "precious");
    // The same seed gives the names the writer will try, so the links can be in place before it
    // starts.
    const std::vector<std::string> names = AtomicWriteCandidatesForTesting(file.c_str(), kSeed);
    ASSERT_FALSE(names.empty());
    const size_t count = planted == 0 ? names.size() : planted;
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(::symlink(victim.c_str(), names[i].c_str()), 0);

    SetAtomicWriteSeedForTesting(kSeed);
    const BOOL written = WritePrivateProfileStringA("S", "A", "2", file.c_str());
    SetAtomicWriteSeedForTesting(0);
    if (planted == 0) {
      EXPECT_FALSE(written);
      EXPECT_EQ(ReadBytes(file), "[S]\nA=1\n");
    } else {
      EXPECT_TRUE(written);
      EXPECT_EQ(ReadBytes(file), "[S]\nA=2\n");
    }
    EXPECT_EQ(ReadBytes(victim), "precious");
    for (size_t i = 0; i < count; ++i) {
      // readlink adds no terminator, so the array is zeroed and one byte is held back from the
      // call.
      char target[4096] = {};
      ASSERT_GT(::readlink(names[i].c_str(), target, sizeof target - 1), 0) << names[i];
      EXPECT_EQ(std::string(target), victim);
    }
    EXPECT_EQ(folder.Names().size(), count + 2);  // the links, the file and the victim: no temporary
  }
}

// Each round makes a different stage of the write fail: writing the data, syncing it or the final
// rename.
TEST(PrivateProfile, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  for (AtomicWriteFault fault : {AtomicWriteFault::Write, AtomicWriteFault::Sync, AtomicWriteFault::Rename}) {
    CTempFolder folder;
    const std::string file = folder / "profile.ini";
    WriteBytes(file, "; c\r\n[S]\r\nA=1\r\n");
    // Set after the fixture content is in place, right before the write that is meant to fail.
    SetAtomicWriteFaultForTesting(fault);
    EXPECT_FALSE(WritePrivateProfileStringA("S", "A", "2", file.c_str()));
    // The error code may differ by stage, so just the fact of an error is required.
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(ReadBytes(file), "; c\r\n[S]\r\nA=1\r\n");
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"profile.ini"});
  }
}

// Changing one key rewrites the whole file from a copy read earlier. Unless the writers take turns
// over both steps, one of them puts back an old copy and drops keys saved in between. Here 6
// threads store 25 keys each, 150 in all, split over two sections.
TEST(PrivateProfile, ThreadsWritingOneFileLoseNothing) {
  CTempFolder folder;
  const std::string file = folder / "shared.ini";
  constexpr int kThreads = 6;
  constexpr int kKeys = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int k = 0; k < kKeys; ++k) {
        const std::string key = "T" + std::to_string(t) + "K" + std::to_string(k);
        // The value equals its key, so a value stored under the wrong key shows as well as a lost
        // one.
        EXPECT_TRUE(WritePrivateProfileStringA(t % 2 == 0 ? "Even" : "Odd", key.c_str(), key.c_str(), file.c_str()));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      const std::string key = "T" + std::to_string(t) + "K" + std::to_string(k);
      char buffer[32];
      // A lost key reads as the empty default and fails the comparison.
      GetPrivateProfileStringA(t % 2 == 0 ? "even" : "odd", key.c_str(), "", buffer, sizeof buffer, file.c_str());
      EXPECT_EQ(std::string(buffer), key);
    }
  }
}

// Another process rewrites the file over and over; every read sees one whole version.
TEST(PrivateProfile, AReaderNeverSeesATornFile) {
  CTempFolder folder;
  const std::string file = folder / "shared.ini";
  const std::string block(4000, 'a');
  // The file must exist before the fork, or the parent's first read could come before the child's
  // first write and fail.
  ASSERT_TRUE(WritePrivateProfileStringA("S", "V", block.c_str(), file.c_str()));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, which skips destructors and exit handlers, so it neither
  // touches the parent's folder through its copy of the object nor reports test results.
  if (child == 0) {
    for (int i = 0; i < 200; ++i) {
      // Each version is one letter repeated 4,000 times, so a mixture of two versions can be
      // recognised.
      const std::string value(4000, static_cast<char>('a' + i % 26));
      if (!WritePrivateProfileStringA("S", "V", value.c_str(), file.c_str())) ::_exit(1);
    }
    ::_exit(0);
  }
  int torn = 0;
  int status = 0;
  // Read for as long as the writer writes; a writer that never ends is a failure, not a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // waitpid with WNOHANG gives 0 while the child still runs; once the child has ended, it fills
  // status and the loop stops.
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the writing process is still going after 60 s";
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
    std::string bytes;
    if (ReadRegularFile(file.c_str(), kPrivateProfileMaxBytes, bytes) != ERROR_SUCCESS) {
      ADD_FAILURE() << "a read failed";
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
    const std::string prefix = "[S]\nV=";
    // A whole version is the 6-byte prefix, 4,000 equal letters and a line feed, 4,007 bytes in
    // all. The first byte that differs from the first letter must be that line feed, the last
    // byte. The size is tested first, which keeps the index into bytes in range.
    if (bytes.size() != prefix.size() + 4001 || bytes.compare(0, prefix.size(), prefix) != 0 ||
        bytes.find_first_not_of(bytes[prefix.size()], prefix.size()) != bytes.size() - 1) {
      ++torn;
    }
  }
  // A child that was killed above did not exit normally, so this fails too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"shared.ini"});
}

}  // namespace
