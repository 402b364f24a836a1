// The settings words of the command line: round trips through XML, the registry, the image
// and the graph-stream data in new processes; INI sections; a read-only hive; and a table of
// hostile files and values, each refused with one line that leaves every file, the registry
// and the committed settings as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "CliSupport.h"

namespace fs = std::filesystem;

namespace {

// Runs the built command line through a shell and judges it by exit status, standard output,
// standard error and the files left behind. Runs share state through files in the test's folder
// and through the hives folder named to Shell, so a second process shows what the first one
// stored. Json and Dump check that their run succeeded and hand back its output. Runs with the
// same hives name see each other's commits, while a new name starts from nothing. Status 1 means a
// refused operation and status 2 means words that could not be understood.
class SettingsCli : public CTempFolderTest {
 protected:
  SettingsCli() : CTempFolderTest("settings") {}
  void TearDown() override {
    // The read-only test takes write permission from the hive, so it is given back before the base
    // class tears down. A test that never commits may have no hive, and the error_code overload
    // keeps that from throwing.
    std::error_code ignored;
    fs::permissions(Hive(), fs::perms::owner_all, ignored);
    CTempFolderTest::TearDown();
  }

  // The command line, run in this test's folder with its own hives.
  Outcome Shell(const std::string& command, const std::string& hives = "hives") const {
    // The programs' paths travel as shell variables, so commands can write "$DEINTERLACE" and
    // "$WRITER" without caring about spaces in the paths. The hives folder is the one setting that
    // differs between calls.
    return ShellIn(m_dir,
                   "TMV_REGISTRY_DIR=" + Quote((m_dir / hives).string()) + " DEINTERLACE=" + Quote(DEINTERLACE_EXE) +
                       " WRITER=" + Quote(REGISTRY_WRITER),
                   command, 60);
  }
  Outcome Settings(const std::string& words, const std::string& hives = "hives") const {
    return Shell("\"$DEINTERLACE\" settings " + words, hives);
  }
  // The JSON of a run that must succeed.
  std::string Json(const std::string& words, const std::string& hives = "hives") const {
    // Standard error must be empty too, so a run that succeeds with a warning fails here; tests
    // that expect a warning call Settings themselves. EXPECT is used because ASSERT needs a
    // function that returns void.
    const Outcome o = Settings(words + " --json", hives);
    EXPECT_EQ(o.status, 0) << words << "\n" << o.err;
    EXPECT_EQ(o.err, "") << words;
    return o.out;
  }
  std::string Dump() const {
    const Outcome o = Shell("\"$DEINTERLACE\" registry dump");
    EXPECT_EQ(o.status, 0) << o.err;
    return o.out;
  }
  fs::path Hive() const { return m_dir / "hives" / "user.hive"; }
};

// Changes through --set and --call on both interfaces, with three segments.
const char kChanges[] =
    "--set Even=true --set MergeFields=true --set AutoDeinterlaceSensitivity=2.5 --set ROIRight=640 "
    "--call 'SetGlobalPattern(2, 3, 4, false)' --call 'SetProtectedAreaParams(1, 30, 2, 40)' "
    "--call 'AddSegment(0)' --call 'AddSegment(1)' --call 'AddSegment(2)' --call 'SetSegmentData(1, 42)' "
    "--call 'SetSegmentOperationMode(2, 1)' --call 'SetSegmentStartTime(2, 0, 1, 2, 3)' "
    "--call 'SetSegmentPattern(0, 5, 6, 7, true)'";

TEST_F(SettingsCli, ExportThenImportInANewProcessGivesTheSameJson) {
  // Words act from left to right: the export comes last and so holds the changes, and the JSON
  // shows the same state. SetSegmentStartTime(2, 0, 1, 2, 3), for example, appears as segment 2
  // with StartTime [0, 1, 2, 3].
  const std::string exported = Json(std::string(kChanges) + " --call 'ExportSettings(\"a.xml\")'");
  EXPECT_NE(exported.find("\"Even\": true"), std::string::npos) << exported;
  EXPECT_NE(exported.find("\"AutoDeinterlaceSensitivity\": 2.5"), std::string::npos) << exported;
  EXPECT_NE(exported.find("\"globalPattern\": [2, 3, 4, false]"), std::string::npos) << exported;
  EXPECT_NE(exported.find("{\"Index\": 2, \"Data\": 0, \"StartTime\": [0, 1, 2, 3]"), std::string::npos) << exported;
  // The first run had no --commit, so the changed values can reach this process through a.xml
  // alone.
  EXPECT_EQ(Json("--import a.xml"), exported);
  EXPECT_EQ(Json("--settings a.xml"), exported);
  const std::string plain = Json("--export b.xml");
  EXPECT_EQ(Json("--import b.xml"), plain) << "a new process starts from what is committed";
}

TEST_F(SettingsCli, ACommitIsWhatTheNextProcessStartsWith) {
  const std::string fresh = Json("");
  EXPECT_NE(fresh.find("\"MergeFields\": false"), std::string::npos) << fresh;
  EXPECT_NE(fresh.find("\"AutoDeinterlace\": false"), std::string::npos) << fresh;
  EXPECT_NE(fresh.find("\"segments\": []"), std::string::npos) << fresh;

  const std::string committed = Json(std::string(kChanges) + " --commit");
  // No words at all: the JSON is then the state a process starts with, here the one just
  // committed.
  EXPECT_EQ(Json(""), committed);
  const std::string dump = Dump();
  EXPECT_NE(dump.find("[HKEY_CURRENT_USER\\SOFTWARE\\Tevolar\\DShow\\Filters\\Deinterlace2]\n"), std::string::npos);
  EXPECT_NE(dump.find("\"AutoDeinterlaceSensitivity\"=\"2.5\"\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"SegCount\"=\"3\"\n"), std::string::npos) << dump;
  const size_t seg = dump.find("\"Seg_0\"=hex:");
  ASSERT_NE(seg, std::string::npos) << dump;
  const std::string line = dump.substr(seg, dump.find('\n', seg) - seg);
  // 63 commas separate 64 bytes, the same size a segment record adds to the binary image.
  EXPECT_EQ(std::count(line.begin(), line.end(), ','), 63) << line;
  EXPECT_EQ(Json("", "other-hives"), fresh) << "a fresh folder gives the level-1 values";
}

TEST_F(SettingsCli, IniSectionsImport) {
  const std::string head = "[TEVO Video Deinterlace Filter (2.0)]\n";
  const std::string values =
      "Enable=1\nEven=1\nResize=0\nMergeFields=1\nDouble=0\nStartWithEvenFrames=0\nCrop=0\nLeft=0\nRight=1\nTop=0\n"
      "Bottom=1\nDeinterlacePreabmle=-1\nPatternPreamble=1\nPatternIgnore=1\nPatternDeinterlace=1\nEnabledPattern=0\n"
      "TimeFormat=1\nEnableProtectedArea=0\nProtectedAreaLeft=0\nProtectedAreaRight=1\nProtectedAreaTop=0\n"
      "ProtectedAreaBottom=1\nAuto=0\nAutoDeinterlaceSensitivity=0.5\n";
  // Enable and Even are present, so the import gets past them and stops at Resize, the first key
  // that is absent.
  WriteFile(Path("example.ini"), head + "Enable=1\nEven=0\nAutoDeinterlaceSensitivity=0.5\nSegCount=0\n");
  // Another section with its own Enable stands first, so the import has to look for its section by
  // name.
  WriteFile(Path("full.ini"), "[Other]\nEnable=0\n" + head + values + "SegCount=2\n");
  WriteFile(Path("noseg.ini"), head + values);

  // An INI file keeps no segment records: the two it announces become empty ones, and the
  // import says so.
  const Outcome imported = Settings("--import full.ini --json");
  EXPECT_EQ(imported.status, 0) << imported.err;
  // The 24 keys in the values text and SegCount make the 25 values read. The two missing segment
  // records are counted apart and do not fail the import.
  EXPECT_EQ(imported.err,
            "deinterlace: warning: --import full.ini: 2 segment records were missing or unreadable and became empty "
            "segments; 25 values read\n");
  const std::string full = imported.out;
  EXPECT_NE(full.find("\"Even\": true"), std::string::npos) << full;
  EXPECT_NE(full.find("\"AutoDeinterlaceSensitivity\": 0.5"), std::string::npos) << full;
  EXPECT_NE(full.find("\"segments\": [{\"Index\": 0, \"Data\": 0, \"StartTime\": [0, 0, 0, 0], \"StartFrame\": 0, "
                      "\"OperationMode\": 0, \"Pattern\": [0, 0, 0, false]}, {\"Index\": 1,"),
            std::string::npos)
      << full;

  // The example holds no "Resize", the other no "SegCount": the import fails there, says so,
  // and nothing else happens.
  for (const auto& [file, missing] : {std::pair{"example.ini", "key Resize is missing, expected 0 (off) or 1 (on)"},
                                      std::pair{"noseg.ini",
                                                "key SegCount is missing, expected a count of segments "
                                                "from 0 to 10000"}}) {
    SCOPED_TRACE(file);
    // The run makes a change before the import and asks for a commit after it. An unchanged dump
    // therefore shows that the failure stopped the commit and that the earlier --set did not reach
    // the registry either.
    const std::string before = Dump();
    const Outcome o = Settings(std::string("--set Even=true --import ") + file + " --commit --json");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, std::string("deinterlace: --import ") + file + ": ImportSettings failed: " + missing +
                         "; E_FAIL (0x80004005)\n");
    EXPECT_EQ(Dump(), before);
  }
}

TEST_F(SettingsCli, ImageAndStreamRoundTripsInNewProcesses) {
  const std::string saved = Json(std::string(kChanges) + " --write-image i.bin --save-stream s.bin");
  // An image is 94 bytes of fixed values and 64 bytes for each segment: 94 + 64 * 3 = 286. The
  // stream adds 24 bytes to that, which makes 310.
  EXPECT_EQ(fs::file_size(Path("i.bin")), 94u + 64u * 3u);
  EXPECT_EQ(fs::file_size(Path("s.bin")), 94u + 64u * 3u + 24u);
  EXPECT_EQ(Json("--read-image i.bin"), saved);
  EXPECT_EQ(Json("--load-stream s.bin"), saved);
  // The files are replaced whole.
  ASSERT_EQ(Settings("--write-image i.bin --save-stream s.bin").status, 0);
  // Nothing was committed, so this run has no segments and writes 94 and 94 + 24 = 118 bytes. Had
  // the old files been overwritten in place without being shortened, they would still measure 286
  // and 310.
  EXPECT_EQ(fs::file_size(Path("i.bin")), 94u);
  EXPECT_EQ(fs::file_size(Path("s.bin")), 118u);
}

// A truncated graph stream is the one form that loads what it holds, and says how much.
TEST_F(SettingsCli, ATruncatedGraphStreamLoadsTheValuesItHolds) {
  ASSERT_EQ(Settings("--set Even=true --save-stream s.bin").status, 0);
  const std::string bytes = ReadFile(Path("s.bin"));
  // Keeps the 24 bytes a stream has beyond the image and 8 bytes of values. Those are two values
  // of four bytes, and Even is among them, which is why the warning counts 2 and the JSON still
  // shows Even as true.
  WriteFile(Path("cut.bin"), bytes.substr(0, 24 + 8));
  const Outcome o = Settings("--load-stream cut.bin --json");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err,
            "deinterlace: warning: --load-stream cut.bin: the data ended early; 2 values read, the rest keep their "
            "level-1 values\n");
  EXPECT_NE(o.out.find("\"Even\": true"), std::string::npos) << o.out;
  const std::string whole = Json("--load-stream s.bin");  // whole data says nothing
  EXPECT_NE(whole.find("\"Even\": true"), std::string::npos) << whole;
}

TEST_F(SettingsCli, AReadOnlyHiveStillLoadsAndRefusesTheCommit) {
  const std::string committed = Json("--set Even=true --commit");
  ASSERT_TRUE(fs::exists(Hive()));
  // The side files go before the permissions change, so the load that follows has just the main
  // hive file to read. Removing a file that is not there is no error for fs::remove.
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(m_dir / "hives" / (std::string("user.hive") + suffix));
  fs::permissions(Hive(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Taken before both the load and the refused commit, so the comparison at the end covers the two
  // of them.
  const std::string before = ReadFile(Hive());
  EXPECT_EQ(Json(""), committed);
  const Outcome o = Settings("--set Even=false --commit");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "deinterlace: --commit: " + Hive().string() +
                ": cannot be written (ERROR_ACCESS_DENIED); CommitSettings failed: E_ACCESSDENIED (0x80070005)\n");
  EXPECT_EQ(ReadFile(Hive()), before);
}

// One row of the table below. The text in word is used twice: it is put on the command line, and
// it must come back at the start of the error line, so it has to be spelt just as the program
// echoes it.
struct HostileCase {
  const char* what;
  std::string setup;  // a shell command run first in the test's folder (may be empty)
  std::string word;   // the failing word
};

// Each hostile input: status 1, one line naming the operation and the code, no JSON; the
// registry, the committed settings and an existing output file stay byte for byte.
TEST_F(SettingsCli, HostileFilesAndValuesAreRefusedAndChangeNothing) {
  // Good files to damage.
  ASSERT_EQ(Settings("--export good.xml --write-image good.bin").status, 0);
  // Nothing is committed yet, so both files hold the level-1 values and no segments. The
  // replacements below rely on that, for instance on finding <SegCount>0</SegCount>.
  const std::string xml = ReadFile(Path("good.xml")), image = ReadFile(Path("good.bin"));
  // Replaces the first match. A text that is not found is recorded as a failure, since the
  // undamaged XML would otherwise be tested in its place; the second check keeps replace from
  // throwing on npos.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = xml;
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
  };
  auto withCount = [&](uint32_t count) {
    std::string s = image;
    // The segment count is the last four bytes of the 94-byte image, offsets 90 to 93, lowest byte
    // first. 10001 is 0x2711 and is stored as 11 27 00 00.
    for (int i = 0; i < 4; ++i) s[90 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
    return s;
  };
  const std::string head = "[TEVO Video Deinterlace Filter (2.0)]\n";
  const std::string values =
      "Enable=1\nEven=1\nResize=0\nMergeFields=1\nDouble=0\nStartWithEvenFrames=0\nCrop=0\nLeft=0\nRight=1\nTop=0\n"
      "Bottom=1\nDeinterlacePreabmle=-1\nPatternPreamble=1\nPatternIgnore=1\nPatternDeinterlace=1\nEnabledPattern=0\n"
      "TimeFormat=1\nEnableProtectedArea=0\nProtectedAreaLeft=0\nProtectedAreaRight=1\nProtectedAreaTop=0\n"
      "ProtectedAreaBottom=1\nAuto=0\nAutoDeinterlaceSensitivity=0.5\n";
  WriteFile(Path("truncated.bin"), image.substr(0, 60));
  WriteFile(Path("truncated.xml"), xml.substr(0, xml.size() / 2));
  // The largest positive 32-bit signed count, which would overflow a 32-bit size once multiplied
  // by 64. The next file has 10001, the first value past the cap of 10000.
  WriteFile(Path("count-max.bin"), withCount(0x7FFFFFFFu));
  WriteFile(Path("count-cap.bin"), withCount(10001));
  // A count within the cap but with no record behind it: one segment calls for 94 + 64 = 158 bytes
  // and the file has 94.
  WriteFile(Path("short.bin"), withCount(1));
  WriteFile(Path("count-max.xml"), replaced("<SegCount>0</SegCount>", "<SegCount>2147483647</SegCount>"));
  WriteFile(Path("count-cap.xml"), replaced("<SegCount>0</SegCount>", "<SegCount>10001</SegCount>"));
  WriteFile(Path("count-max.ini"), head + values + "SegCount=2147483647\n");
  WriteFile(Path("count-cap.ini"), head + values + "SegCount=10001\n");
  WriteFile(Path("abc.ini"), head + "Enable=abc\n");
  WriteFile(Path("timeformat.xml"), replaced("<TimeFormat>1</TimeFormat>", "<TimeFormat>5</TimeFormat>"));
  WriteFile(Path("nan.xml"), replaced("<AutoDeinterlaceSensitivity>1</AutoDeinterlaceSensitivity>",
                                      "<AutoDeinterlaceSensitivity>NaN</AutoDeinterlaceSensitivity>"));
  // The literal is split before the 1 because a hex escape takes in the hex digits that follow it:
  // "\xfe1" would be read as a single escape too large for a char.
  WriteFile(Path("utf8.ini"), head + "Enable=\xff\xfe" + "1\n");
  WriteFile(Path("utf8.xml"), replaced("<Enable>1</Enable>",
                                       "<Enable>\xff"
                                       "1</Enable>"));
  WriteFile(Path("big.xml"), "<doc><PARAMETERS>" + std::string(10u << 20, ' ') + "</PARAMETERS></doc>");
  // Entity c is eight times b, and b is eight times a, so full expansion gives 8 * 8 * 10 = 640
  // characters. That is little enough that a reader which did expand it would finish at once, and
  // the test fails on the result and not on memory.
  WriteFile(Path("laughs.xml"),
            "<?xml version=\"1.0\"?>\n<!DOCTYPE doc [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
            "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>\n<doc><PARAMETERS><Enable>&c;</Enable></PARAMETERS></doc>\n");
  WriteFile(Path("external.xml"),
            "<?xml version=\"1.0\"?>\n<!DOCTYPE doc [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"
            "<doc><PARAMETERS><Enable>&x;</Enable></PARAMETERS></doc>\n");
  // No process opens this FIFO for writing, so a plain blocking open for reading would wait
  // forever. The import has to refuse it without waiting.
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  fs::create_directory(Path("folder"));
  // The single quotes belong to the shell command and keep the backslashes as they are.
  const std::string key = "'SOFTWARE\\Tevolar\\DShow\\Filters\\Deinterlace2'";

  // An empty setup means the hostile part is a file made above. The two registry rows write a raw
  // typed value over the committed one first, type 4 for REG_DWORD and type 1 for text, and then
  // ask for it with --load.
  const HostileCase cases[] = {
      {"a truncated image", "", "--read-image truncated.bin"},
      {"an image shorter than it announces", "", "--read-image short.bin"},
      {"a truncated XML file", "", "--import truncated.xml"},
      {"an image with SegCount 0x7FFFFFFF", "", "--read-image count-max.bin"},
      {"an image with SegCount past the cap", "", "--read-image count-cap.bin"},
      {"XML with SegCount 0x7FFFFFFF", "", "--import count-max.xml"},
      {"XML with SegCount past the cap", "", "--import count-cap.xml"},
      {"INI with SegCount 0x7FFFFFFF", "", "--import count-max.ini"},
      {"INI with SegCount past the cap", "", "--import count-cap.ini"},
      {"Enable=abc", "", "--import abc.ini"},
      {"Enable stored as REG_DWORD", "\"$WRITER\" settyped HKCU " + key + " Enable 4 01000000 >/dev/null", "--load"},
      {"a TimeFormat of 5", "", "--import timeformat.xml"},
      {"a NaN sensitivity", "", "--import nan.xml"},
      {"a value that is not UTF-8 in INI", "", "--import utf8.ini"},
      {"a value that is not UTF-8 in XML", "", "--import utf8.xml"},
      {"a value that is not UTF-8 in the registry",
       "\"$WRITER\" settyped HKCU " + key + " Enable 1 fffe3100 >/dev/null", "--load"},
      {"a 10 MB XML file", "", "--import big.xml"},
      {"a billion laughs", "", "--import laughs.xml"},
      {"an external entity", "", "--import external.xml"},
      {"a FIFO", "", "--import fifo"},
      {"/dev/zero", "", "--import /dev/zero"},
      {"/dev/zero as an image", "", "--read-image /dev/zero"},
      {"a directory", "", "--import folder"},
      {"a missing path", "", "--import missing.xml"},
      {"a missing stream", "", "--load-stream missing.bin"},
  };
  int index = 0;
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A hives folder for each case, so a registry value damaged by one row cannot make a later row
    // fail.
    const std::string hives = "hives-" + std::to_string(index++);
    // A committed state, the case's own setup, and the dump after one plain run.
    ASSERT_EQ(Settings("--set Even=true --commit", hives).status, 0);
    if (!c.setup.empty()) {
      ASSERT_EQ(Shell(c.setup, hives).status, 0);
    }
    // This must succeed even over a damaged registry value, because it is --load that reports the
    // failure. Running it first also means that whatever a mere start writes is already in the
    // dump.
    ASSERT_EQ(Settings("", hives).status, 0);
    const Outcome dumpBefore = Shell("\"$DEINTERLACE\" registry dump", hives);
    WriteFile(Path("keep.xml"), "<kept/>");
    WriteFile(Path("keep.bin"), "kept");

    // The failing word stands first and the writing words follow, so the checks below show that a
    // failure stops the words after it as well.
    const Outcome o = Settings(c.word + " --export keep.xml --write-image keep.bin --commit --json", hives);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(Lines(o.err).size(), 1u) << o.err;
    // rfind with position 0 matches at the start of the text alone, so this is a prefix test.
    EXPECT_EQ(o.err.rfind("deinterlace: " + c.word + ": ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(" (0x"), std::string::npos) << "the code by name and number: " << o.err;
    EXPECT_EQ(Shell("\"$DEINTERLACE\" registry dump", hives).out, dumpBefore.out);
    EXPECT_EQ(ReadFile(Path("keep.xml")), "<kept/>");
    EXPECT_EQ(ReadFile(Path("keep.bin")), "kept");
  }
}

TEST_F(SettingsCli, MalformedWordsAreUsageErrors) {
  // These fail as words, before there is a file to judge: a missing argument, a value given to a
  // word that takes none, a string left open and an unknown escape. Hence status 2 and not 1.
  for (const char* words :
       {"--import", "--commit=x", "--call 'ExportSettings(\"a.xml)'", "--call 'ImportSettings(\"a\\q\")'"}) {
    SCOPED_TRACE(words);
    const Outcome o = Settings(words);
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_EQ(Lines(o.err).size(), 1u) << o.err;
  }
  EXPECT_EQ(Shell("\"$DEINTERLACE\" run --json test: null").status, 2);
}

}  // namespace
