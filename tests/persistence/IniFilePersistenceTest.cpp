#include "persistence/IniFilePersistence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "StorageTestSupport.h"

namespace {

constexpr const char* kSection = "TEVO Video Deinterlace Filter (2.0)";

// The file does not exist until a test writes it, and File() only puts the path together.
class IniStorageTest : public ::testing::Test {
 protected:
  std::string File() const { return m_folder / "settings.ini"; }
  CStorageTempFolder m_folder;
};

// A save replaces its section and nothing else, byte for byte.
TEST_F(IniStorageTest, ASaveReplacesItsSectionAndKeepsTheOthers) {
  // The neighbours share the key Enable or follow the section, so a save that matched keys without
  // their section or cut too much would show. The section itself starts with keys that the save
  // does not write.
  WriteFileBytes(File(),
                 "[Other]\nEnable=7\n\n"
                 "[TEVO Video Deinterlace Filter (2.0)]\nOld=5\nEnable=0\nSeg_0=zz\n\n"
                 "[Tail]\nB=2\n");
  {
    CHeldStorage<CVXIniFilePersistence> storage(File().c_str(), kSection);
    EXPECT_EQ(WriteTyped<int32_t>(*storage, "Enable", 1, VT_I4), S_OK);
    EXPECT_EQ(WriteTyped<int32_t>(*storage, "Even", 0, VT_I4), S_OK);
    EXPECT_EQ(WriteTyped<double>(*storage, "AutoDeinterlaceSensitivity", 0.5, VT_R8), S_OK);
    EXPECT_EQ(WriteTyped<int32_t>(*storage, "SegCount", 0, VT_I4), S_OK);
  }
  const std::string text = ReadFileBytes(File()).value_or("");
  EXPECT_NE(text.find("[Other]\nEnable=7\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[Tail]\nB=2\n"), std::string::npos) << text;
  // The lines stand in the order of the calls, right under the heading. All four are there, so the
  // later writes did not clear the section again.
  EXPECT_NE(text.find("[TEVO Video Deinterlace Filter (2.0)]\nEnable=1\nEven=0\nAutoDeinterlaceSensitivity=0.5\n"
                      "SegCount=0\n"),
            std::string::npos)
      << text;
  // Keys that were not written in this save are gone; the old section was replaced, not merged.
  EXPECT_EQ(text.find("Old="), std::string::npos) << text;
  EXPECT_EQ(text.find("Seg_0"), std::string::npos) << text;
}

// For a String case a null text means that the long value is checked by its cut length instead.
struct ReadCase {
  const char* what;
  const char* line;  // the section's one line, or null for none
  int32_t kind;
  HRESULT result;
  const char* text;  // what a String read gives
};

TEST_F(IniStorageTest, ReadsFollowTheLineThatIsThere) {
  const std::string longText(300, 'x');
  const std::string longLine = "Value=" + longText;
  const ReadCase cases[] = {
      {"a typed value", "Value=720", Typed, S_OK, nullptr},
      {"a typed value with blanks", "Value =  720  ", Typed, S_OK, nullptr},
      {"an empty value is missing", "Value=", Typed, E_FAIL, nullptr},
      {"a missing value", nullptr, Typed, E_FAIL, nullptr},
      {"text that is no number", "Value=abc", Typed, E_FAIL, nullptr},
      {"a real where an integer belongs", "Value=1.5", Typed, E_FAIL, nullptr},
      {"an integer too large", "Value=4294967296", Typed, E_FAIL, nullptr},
      {"a missing string is empty", nullptr, String, S_OK, ""},
      {"an empty string", "Value=", String, S_OK, ""},
      {"a string", "Value=some text", String, S_OK, "some text"},
      {"a long string is cut to 259", longLine.c_str(), String, S_OK, nullptr},
      {"bytes that are there", "Value=AAAA", Bytes, E_NOTIMPL, nullptr},
      {"bytes that are not", nullptr, Bytes, E_FAIL, nullptr},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The other section holds the same key with a usable value, so a read that strayed out of its
    // own section would succeed where E_FAIL is expected.
    WriteFileBytes(File(), std::string("[Other]\nValue=1\n[") + kSection + "]\n" + (c.line ? c.line : "") + "\n");
    CHeldStorage<CVXIniFilePersistence> storage(File().c_str(), kSection);
    if (c.kind == Typed) {
      // A value that no case expects: after a failed read it must still be there, so callers can
      // rely on their defaults.
      int32_t value = -99;
      EXPECT_EQ(ReadTyped(*storage, "value", value, VT_I4), c.result);  // names match without regard to case
      EXPECT_EQ(value, c.result == S_OK ? 720 : -99);
    } else if (c.kind == String) {
      // The buffer has room for all 300 characters, so the cut to 259 is the storage's own limit
      // and not the buffer's.
      char buffer[400];
      std::memset(buffer, '#', sizeof buffer);
      EXPECT_EQ(storage->ReadValue(buffer, sizeof buffer, "Value", String, VT_EMPTY), c.result);
      if (c.text != nullptr) {
        EXPECT_STREQ(buffer, c.text);
      } else {
        EXPECT_EQ(std::string(buffer), longText.substr(0, 259));
      }
    } else {
      // Bytes cannot be read back from this storage. The code still tells a line that is there
      // from one that is not, and the block is left alone in both cases.
      unsigned char block[3] = {7, 7, 7};
      EXPECT_EQ(storage->ReadValue(block, sizeof block, "Value", Bytes, VT_EMPTY), c.result);
      EXPECT_EQ(block[0], 7);
    }
  }
}

// A load reads the file once: a file replaced after its first value gives the rest from the
// version that value came from, and the text a caller read already stands for the file.
TEST_F(IniStorageTest, AReadingObjectSeesOneVersionOfTheFile) {
  const std::string before = std::string("[") + kSection + "]\nEnable=1\nEven=0\n";
  WriteFileBytes(File(), before);
  CHeldStorage<CVXIniFilePersistence> storage(File().c_str(), kSection);
  int32_t value = -1;
  EXPECT_EQ(ReadTyped(*storage, "Enable", value, VT_I4), S_OK);
  EXPECT_EQ(value, 1);
  WriteFileBytes(File(), std::string("[") + kSection + "]\nEnable=0\nEven=1\n");
  EXPECT_EQ(ReadTyped(*storage, "Even", value, VT_I4), S_OK);
  EXPECT_EQ(value, 0) << "the second value comes from the first version";

  CHeldStorage<CVXIniFilePersistence> fromText(before, kSection);
  EXPECT_EQ(ReadTyped(*fromText, "Enable", value, VT_I4), S_OK);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(fromText->ReadValue(nullptr, 0, "Seg_0", Bytes, VT_EMPTY), E_FAIL);
}

TEST_F(IniStorageTest, AStringReadNeverWritesPastItsBuffer) {
  WriteFileBytes(File(), std::string("[") + kSection + "]\nName=abcdefgh\n");
  CHeldStorage<CVXIniFilePersistence> storage(File().c_str(), kSection);
  char buffer[6] = {'#', '#', '#', '#', '#', '#'};
  // Told of four bytes, the read stores three characters and the terminating zero; the mark behind
  // them shows that it went no further.
  EXPECT_EQ(storage->ReadValue(buffer, 4, "Name", String, VT_EMPTY), S_OK);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(buffer[4], '#');
}

// Segments never reach an INI file: the write answers E_NOTIMPL after the section was cleared.
TEST_F(IniStorageTest, BytesAreNotKept) {
  WriteFileBytes(File(), std::string("[") + kSection + "]\nEnable=1\n[Other]\nA=1\n");
  CHeldStorage<CVXIniFilePersistence> storage(File().c_str(), kSection);
  const unsigned char block[64] = {};
  EXPECT_EQ(storage->WriteValue(block, sizeof block, "Seg_0", Bytes, VT_EMPTY), E_NOTIMPL);
  // The file is read while the storage is still held, so the cleared section must already be on
  // disk when the call returns.
  const std::string text = ReadFileBytes(File()).value_or("");
  EXPECT_EQ(text.find("Enable"), std::string::npos) << text;
  EXPECT_EQ(text.find("Seg_0"), std::string::npos) << text;
  EXPECT_NE(text.find("[Other]\nA=1"), std::string::npos) << text;
}

TEST_F(IniStorageTest, WritesThatCannotBeStoredFail) {
  // The folder is not there, so the file cannot be created and the write has to report it.
  CHeldStorage<CVXIniFilePersistence> storage((m_folder / "no-such-folder/x.ini").c_str(), kSection);
  EXPECT_EQ(WriteTyped<int32_t>(*storage, "Enable", 1, VT_I4), E_FAIL);
  CHeldStorage<CVXIniFilePersistence> other(File().c_str(), kSection);
  // A line break in a value would end its line early and turn the rest into a line of its own, so
  // such text is refused. An empty string is accepted and stored as a key with nothing after the
  // sign.
  EXPECT_EQ(other->WriteValue("two\nlines", 0, "Name", String, VT_EMPTY), E_FAIL);
  EXPECT_EQ(other->WriteValue("", 0, "Name", String, VT_EMPTY), S_OK);
  EXPECT_EQ(other->WriteValue("", 0, "Other", 7, VT_EMPTY), E_FAIL);  // a kind without text
  // NaN is refused as a value, and the check below makes sure that no line was left for it.
  const double nan = std::nan("");
  EXPECT_EQ(WriteTyped(*other, "Sensitivity", nan, VT_R8), E_FAIL);
  const std::string text = ReadFileBytes(File()).value_or("");
  EXPECT_NE(text.find("Name=\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Sensitivity"), std::string::npos) << text;
}

// The locale table: what is written is the same everywhere; what a comma locale wrote loads
// there, and only there.
TEST_F(IniStorageTest, RealsUnderACommaLocale) {
  SKIP_UNLESS_LOCALE("de_DE.UTF-8");
  {
    // The locale holds for this block only. The real must be written with a point although the
    // locale's own sign is a comma.
    CScopedLocale locale("de_DE.UTF-8");
    CHeldStorage<CVXIniFilePersistence> storage(File().c_str(), kSection);
    EXPECT_EQ(WriteTyped<double>(*storage, "AutoDeinterlaceSensitivity", 0.5, VT_R8), S_OK);
  }
  EXPECT_NE(ReadFileBytes(File()).value_or("").find("AutoDeinterlaceSensitivity=0.5\n"), std::string::npos);

  // Written by hand, as the storage itself does not produce a comma.
  WriteFileBytes(File(), std::string("[") + kSection + "]\nAutoDeinterlaceSensitivity=0,5\n");
  struct Case {
    const char* locale;
    HRESULT result;
    double value;
  } cases[] = {{"de_DE.UTF-8", S_OK, 0.5}, {"C", E_FAIL, -1.0}};
  // Under the comma locale "0,5" reads as 0.5. Under "C" the comma is no decimal sign, so the text
  // is not a number as a whole, the read fails and -1.0 stays in place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    CScopedLocale locale(c.locale);
    CHeldStorage<CVXIniFilePersistence> storage(File().c_str(), kSection);
    double value = -1.0;
    EXPECT_EQ(ReadTyped(*storage, "AutoDeinterlaceSensitivity", value, VT_R8), c.result);
    EXPECT_EQ(value, c.value);
  }
}

}  // namespace
