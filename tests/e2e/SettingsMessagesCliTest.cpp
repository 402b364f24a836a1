// What a failed settings load says: the value that failed it, where it is kept (the XML
// element, the INI key, the registry value), the text found there, escaped and cut, and
// what it should be, with the result code the callers rely on. And what a run starts from:
// the user's committed settings, or the level-1 defaults, said in the progress header.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "CliSupport.h"

namespace fs = std::filesystem;

namespace {

// Compares error lines as whole strings, so a change of wording, punctuation or result code in the
// program shows up here. The tests start from a good export, image or commit, damage one value in
// it and read the message that the next process prints. Shell carries every run, and the hives
// folder it is given decides which committed settings that run sees. The last test turns from
// refusals to the run command and follows one hives folder through three states: nothing
// committed, a good commit and a broken value.
class SettingsMessagesCli : public CTempFolderTest {
 protected:
  SettingsMessagesCli() : CTempFolderTest("messages") {}

  Outcome Shell(const std::string& command, const std::string& hives = "hives") const {
    return ShellIn(m_dir,
                   "TMV_REGISTRY_DIR=" + Quote((m_dir / hives).string()) + " DEINTERLACE=" + Quote(DEINTERLACE_EXE) +
                       " WRITER=" + Quote(REGISTRY_WRITER),
                   command, 60);
  }
};

// Quoted for the shell, so the backslashes reach the registry writer unchanged.
const char kKey[] = "'SOFTWARE\\Tevolar\\DShow\\Filters\\Deinterlace2'";
const char kSection[] = "[TEVO Video Deinterlace Filter (2.0)]\n";
// Ends the message when a value is missing or its text cannot be read as the type, such as "abc",
// "NaN" or 70000 for Crop, and when the document itself is unusable.
const char kE_FAIL[] = "; E_FAIL (0x80004005)";
// Ends the message when the number was read but lies outside its range, such as 5 for TimeFormat
// or -1 for SegCount. Refused images end with it too.
const char kBadFormat[] = "; VFW_E_INVALID_FILE_FORMAT (0x8004022F)";

// Every INI value of a whole section, at the level-1 values.
const char kIniValues[] =
    "Enable=1\nEven=0\nResize=0\nMergeFields=0\nDouble=0\nStartWithEvenFrames=0\nCrop=0\nLeft=0\nRight=1\nTop=0\n"
    "Bottom=1\nDeinterlacePreabmle=-1\nPatternPreamble=1\nPatternIgnore=1\nPatternDeinterlace=1\nEnabledPattern=0\n"
    "TimeFormat=1\nEnableProtectedArea=0\nProtectedAreaLeft=0\nProtectedAreaRight=1\nProtectedAreaTop=0\n"
    "ProtectedAreaBottom=1\nAuto=0\nAutoDeinterlaceSensitivity=1\nSegCount=0\n";

// A row gives either whole contents or a replacement. Empty contents select the replacement, so a
// row cannot stand for an empty file.
struct MessageCase {
  const char* file;
  std::string contents;  // empty: made from the exported XML by the replacement below
  std::string from, to;  // in the exported XML
  std::string message;   // what follows "ImportSettings failed: "
};

TEST_F(SettingsMessagesCli, AFailedImportNamesTheValueItsTextAndWhatItShouldBe) {
  ASSERT_EQ(Shell("\"$DEINTERLACE\" settings --export good.xml").status, 0);
  const std::string xml = ReadFile(Path("good.xml"));
  // Swaps the first match in a whole section. If the text is not there, the marker becomes the
  // file's contents, and the case fails because the import then reports something else.
  auto ini = [](const std::string& from, const std::string& to) {
    std::string s = std::string(kSection) + kIniValues;
    const size_t at = s.find(from);
    return at == std::string::npos ? std::string("(missing ") + from + ")" : s.replace(at, from.size(), to);
  };
  // 62 characters, but the cut is made on the escaped text: the quote and the backslash take two
  // characters each, which leaves room for 36 of the 60 letters, 4 + 36 = 40.
  const std::string longText = "\"\\" + std::string(60, 'a');
  const MessageCase cases[] = {
      {"text.xml", "", "<Enable>1</Enable>", "<Enable>abc</Enable>",
       std::string("element <Enable> holds \"abc\", expected 0 (off) or 1 (on)") + kE_FAIL},
      {"range.xml", "", "<TimeFormat>1</TimeFormat>", "<TimeFormat>5</TimeFormat>",
       std::string("element <TimeFormat> holds \"5\", expected an integer from 0 to 1") + kBadFormat},
      {"real.xml", "", "<AutoDeinterlaceSensitivity>1<", "<AutoDeinterlaceSensitivity>9.5<",
       std::string("element <AutoDeinterlaceSensitivity> holds \"9.5\", expected a number from 0.001 to 8") +
           kBadFormat},
      {"nan.xml", "", "<AutoDeinterlaceSensitivity>1<", "<AutoDeinterlaceSensitivity>NaN<",
       std::string("element <AutoDeinterlaceSensitivity> holds \"NaN\", expected a number from 0.001 to 8") + kE_FAIL},
      {"short.xml", "", "<Crop>0</Crop>", "<Crop>70000</Crop>",
       std::string("element <Crop> holds \"70000\", expected 0 (off) or -1 (on)") + kE_FAIL},
      {"missing.xml", "", "<Resize>0</Resize>", "",
       std::string("element <Resize> is missing, expected 0 (off) or 1 (on)") + kE_FAIL},
      {"count.xml", "", "<SegCount>0</SegCount>", "<SegCount>10001</SegCount>",
       std::string("element <SegCount> holds \"10001\", expected a count of segments from 0 to 10000") + kBadFormat},
      // Quotes and backslashes escaped, the text cut after 40 characters.
      {"long.xml", "", "<Even>0</Even>", "<Even>" + longText + "</Even>",
       "element <Even> holds \"\\\"\\\\" + std::string(36, 'a') + "...\", expected 0 (off) or 1 (on)" + kE_FAIL},
      {"cut.xml", xml.substr(0, xml.size() / 2), "", "", std::string("the file is not well-formed XML") + kE_FAIL},
      {"other.xml", "<doc><VALUES><Enable>1</Enable></VALUES></doc>", "", "",
       std::string("the document has no <PARAMETERS> element") + kE_FAIL},
      {"text.ini", ini("Enable=1", "Enable=abc"), "", "",
       std::string("key Enable holds \"abc\", expected 0 (off) or 1 (on)") + kE_FAIL},
      {"comma.ini", ini("Sensitivity=1", "Sensitivity=0,5"), "", "",
       std::string("key AutoDeinterlaceSensitivity holds \"0,5\", expected a number from 0.001 to 8") + kE_FAIL},
      {"count.ini", ini("SegCount=0", "SegCount=-1"), "", "",
       std::string("key SegCount holds \"-1\", expected a count of segments from 0 to 10000") + kBadFormat},
      {"missing.ini", ini("Even=0\n", ""), "", "",
       std::string("key Even is missing, expected 0 (off) or 1 (on)") + kE_FAIL},
      // Bytes that are not text, shown as escapes.
      {"bytes.ini",
       ini("Enable=1",
           "Enable=\xff\xfe"
           "1\x7f"),
       "", "", std::string("key Enable holds \"\\xff\\xfe1\\x7f\", expected 0 (off) or 1 (on)") + kE_FAIL},
      {"nosection.ini", std::string("[Other]\n") + kIniValues, "", "",
       std::string("the file has no section [TEVO Video Deinterlace Filter (2.0)]") + kE_FAIL},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.file);
    std::string contents = c.contents;
    if (contents.empty()) {
      contents = xml;
      const size_t at = contents.find(c.from);
      // Stops before replace, which would throw on npos. Rows that give their contents skip this
      // branch and leave from and to empty.
      ASSERT_NE(at, std::string::npos) << c.from;
      contents.replace(at, c.from.size(), c.to);
    }
    WriteFile(Path(c.file), contents);
    const Outcome o = Shell(std::string("\"$DEINTERLACE\" settings --import ") + c.file + " --json");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    // An exact match, so a second line or a warning would fail the case as well.
    EXPECT_EQ(o.err, std::string("deinterlace: --import ") + c.file + ": ImportSettings failed: " + c.message + "\n");
  }
  // The same words through the common interface called by name.
  const Outcome o = Shell("\"$DEINTERLACE\" settings --call 'ImportSettings(\"text.ini\")'");
  // Depends on the loop above, which left text.ini in the folder. The message names the call in
  // place of --import, and what follows "ImportSettings failed:" is the same for both ways in.
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, std::string("deinterlace: --call ImportSettings(\"text.ini\"): ImportSettings failed: key Enable "
                               "holds \"abc\", expected 0 (off) or 1 (on)") +
                       kE_FAIL + "\n");
}

// A file that is no whole settings image: the load refuses it and says why.
TEST_F(SettingsMessagesCli, ARefusedImageSaysWhatIsWrongWithIt) {
  ASSERT_EQ(Shell("\"$DEINTERLACE\" settings --write-image good.bin").status, 0);
  const std::string image = ReadFile(Path("good.bin"));
  // Must hold before withCount is used, since that writes at offsets 90 to 93 without a check of
  // its own.
  ASSERT_EQ(image.size(), 94u);
  auto withCount = [&](uint32_t count) {
    std::string s = image;
    // Writes the count lowest byte first, over the last four bytes of the image.
    for (int i = 0; i < 4; ++i) s[90 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
    return s;
  };
  // The rows follow three different checks. 60 bytes end before the count at offset 90, so there
  // is no count to report. 2147483647 is refused for its range, although the file is also far too
  // short for it. A count of 1 is in range and fails on length, 94 + 64 = 158.
  const struct {
    const char* file;
    std::string contents;
    std::string message;
  } cases[] = {
      {"cut.bin", image.substr(0, 60), "the image holds 60 bytes, less than the 94 of a settings image"},
      {"count.bin", withCount(0x7FFFFFFFu), "the image announces 2147483647 segments, expected 0 to 10000"},
      {"short.bin", withCount(1), "the image holds 94 bytes, less than the 158-byte image it announces"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    WriteFile(Path(c.file), c.contents);
    const Outcome o = Shell(std::string("\"$DEINTERLACE\" settings --read-image ") + c.file + " --json");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, std::string("deinterlace: --read-image ") + c.file + ": LoadFromMemory failed: " + c.message +
                         kBadFormat + "\n");
  }
}

TEST_F(SettingsMessagesCli, AFailedLoadNamesTheRegistryValue) {
  // The setup damages one value after a commit has written good ones. The first row has the wrong
  // registry type, and the second has the right type with text that is no number.
  struct Case {
    const char* what;
    std::string setup;
    std::string message;
  } cases[] = {
      {"a number stored as REG_DWORD", std::string("\"$WRITER\" settyped HKCU ") + kKey + " Enable 4 01000000",
       std::string("value Enable holds a REG_DWORD value, not text, expected 0 (off) or 1 (on)") + kE_FAIL},
      {"a text that is no number", std::string("\"$WRITER\" settyped HKCU ") + kKey + " Auto 1 61626300",
       std::string("value Auto holds \"abc\", expected 0 (off) or -1 (on)") + kE_FAIL},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string hives = "hives-" + std::to_string(index++);
    // The commit has to come before the setup: it writes the values to be damaged, and a later
    // commit would replace the damaged one.
    ASSERT_EQ(Shell("\"$DEINTERLACE\" settings --commit >/dev/null", hives).status, 0);
    ASSERT_EQ(Shell(c.setup + " >/dev/null", hives).status, 0);
    const Outcome o = Shell("\"$DEINTERLACE\" settings --load --json", hives);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "deinterlace: --load: LoadSettings failed: " + c.message + "\n");
  }
}

// The header's "settings:" line, the part before the segment times.
std::string StartingSettingsOf(const Outcome& o) {
  // Returns the first matching line up to its semicolon, or the whole line if it has none, because
  // substr accepts npos as a length. With no such line, the fixed text below makes the comparison
  // fail readably.
  for (const std::string& line : Lines(o.err))
    if (line.rfind("settings: ", 0) == 0) return line.substr(0, line.find(';'));
  return "(no settings line)";
}

TEST_F(SettingsMessagesCli, TheProgressHeaderSaysWhatTheRunStartsFrom) {
  // Ends in a space, so that the output and further words can be appended to it.
  const std::string run = "\"$DEINTERLACE\" run --progress -y test:size=64x48,frames=2 ";
  Outcome o = Shell(run + "null");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(StartingSettingsOf(o), "settings: level-1 defaults");

  // Goes to the same hives folder as the runs around it, so the order of the steps in this test
  // matters.
  ASSERT_EQ(Shell("\"$DEINTERLACE\" settings --set MergeFields=true --commit >/dev/null").status, 0);
  o = Shell(run + "null");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(StartingSettingsOf(o), "settings: the user's committed settings");
  EXPECT_EQ(Lines(o.err).size(), 4u) << "the header, the settings line, the progress, the summary: " << o.err;

  // A committed value that no longer loads: one warning naming it, and the run starts from
  // the level-1 defaults, not from the values before the broken one ("MergeFields" comes first).
  ASSERT_EQ(Shell(std::string("\"$WRITER\" settyped HKCU ") + kKey + " Auto 1 61626300 >/dev/null").status, 0);
  // The export records the settings the run really used, which the header line alone would not
  // prove.
  o = Shell(run + "--export used.xml null");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(StartingSettingsOf(o), "settings: level-1 defaults");
  // Searched for and not compared whole, since the progress header shares standard error with the
  // warning.
  EXPECT_NE(o.err.find("deinterlace: warning: the user's committed settings: do not load (LoadSettings failed: "
                       "value Auto holds \"abc\", expected 0 (off) or -1 (on); E_FAIL (0x80004005)); the run starts "
                       "from the level-1 defaults (--commit replaces them)\n"),
            std::string::npos)
      << o.err;
  const std::string used = ReadFile(Path("used.xml"));
  // MergeFields was committed as true and still loads by itself. A 0 here shows that the values
  // read before the broken one were dropped too.
  EXPECT_NE(used.find("<MergeFields>0</MergeFields>"), std::string::npos) << used;
}

}  // namespace
