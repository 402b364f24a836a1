/*
 * Exercises a settings store that keeps named values in an XML file. Numbers, strings and
 * fixed-size byte blocks are collected by WriteValue or WriteTyped and reach the disk when Commit
 * is called; a separate object then reads them back. The file to be read is either the result of
 * such a save or literal text put there with WriteFileBytes, so the reading rules are also checked
 * apart from the writing ones. The steps of a test share one path from the fixture. Where a test
 * goes from writing to reading it makes a new object, because one object does not do both.
 */
#include "persistence/XmlFilePersistence.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "StorageTestSupport.h"
#include "platform/com/TextConversion.h"
#include "platform/win32/FileApi.h"

namespace {

constexpr const char* kTitle = "TEVO Video Deinterlace Filter (2.0)";

// Builds 64 bytes in which neighbours differ, so a shifted or cut block shows up in a comparison.
// The cast keeps the low eight bits: index 36 gives 253, index 37 gives 260 and so 4, and the last
// byte is 442 - 256 = 186.
std::vector<unsigned char> Record() {
  std::vector<unsigned char> record(64);
  for (int i = 0; i < 64; ++i) record[i] = static_cast<unsigned char>(i * 7 + 1);
  return record;
}

// The record's base64 text: 72 characters, LF, 16 ending in "==".
std::string RecordText(bool padded) {
  // 64 bytes are 21 groups of three and one byte over, which gives 88 base64 characters including
  // two of padding. The first line carries 54 bytes and the second the other 10. The text is typed
  // out, not computed, so it has to change together with Record.
  const std::string text =
      "AQgPFh0kKzI5QEdOVVxjanF4f4aNlJuiqbC3vsXM09rh6O/2/QQLEhkgJy41PENKUVhfZm10\n"
      "e4KJkJeepayzug==";
  // Cutting two characters removes just the "=="; the line feed stays, so 87 characters remain.
  return padded ? text : text.substr(0, text.size() - 2);
}

// googletest constructs a new fixture object for each test, so m_folder lives exactly as long as
// one test, and File() names the same path throughout it.
class XmlStorageTest : public ::testing::Test {
 protected:
  std::string File() const { return m_folder / "settings.xml"; }
  CStorageTempFolder m_folder;
};

TEST_F(XmlStorageTest, ASaveIsWrittenByItsCommitAndReadsBack) {
  const std::vector<unsigned char> record = Record();
  {
    // The inner scope destroys the writing object before the file is examined and read.
    CHeldStorage<CVXXMLFilePersistence> storage(File().c_str(), kTitle);
    EXPECT_EQ(WriteTyped<int32_t>(*storage, "Enable", 1, VT_I4), S_OK);
    EXPECT_EQ(WriteTyped<int16_t>(*storage, "Crop", -1, VT_I2), S_OK);
    EXPECT_EQ(WriteTyped<double>(*storage, "AutoDeinterlaceSensitivity", 0.5, VT_R8), S_OK);
    EXPECT_EQ(storage->WriteValue("", 0, "Note", String, VT_EMPTY), S_OK);
    EXPECT_EQ(storage->WriteValue(record.data(), 64, "Seg_0", Bytes, VT_EMPTY), S_OK);
    EXPECT_FALSE(ReadFileBytes(File())) << "nothing is written before the commit";
    EXPECT_EQ(storage->Commit(), S_OK);
  }
  // value_or turns a missing file into empty text, so the searches below fail with a message
  // instead of using an empty optional.
  const std::string text = ReadFileBytes(File()).value_or("");
  // With start position 0, rfind can match at the very beginning only, which makes this a prefix
  // test.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\"", 0), 0u) << text;
  EXPECT_NE(text.find("<doc title=\"TEVO Video Deinterlace Filter (2.0)\">"), std::string::npos) << text;
  EXPECT_NE(text.find("<Enable>1</Enable>"), std::string::npos) << text;
  EXPECT_NE(text.find("<AutoDeinterlaceSensitivity>0.5</AutoDeinterlaceSensitivity>"), std::string::npos) << text;
  EXPECT_NE(text.find("<Seg_0>" + RecordText(true) + "</Seg_0>"), std::string::npos) << text;

  // The title differs from the saved one, and the values must be found all the same.
  CHeldStorage<CVXXMLFilePersistence> reader(File().c_str(), "ignored on load");
  int16_t crop = 0;
  double sensitivity = 0;
  std::vector<unsigned char> back(64);
  // Filling the buffer with '#' means that a zero in note[0] must have been written by ReadValue.
  char note[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(ReadTyped(*reader, "Crop", crop, VT_I2), S_OK);
  EXPECT_EQ(crop, -1);
  EXPECT_EQ(ReadTyped(*reader, "AutoDeinterlaceSensitivity", sensitivity, VT_R8), S_OK);
  // 0.5 has an exact binary form, so the comparison needs no tolerance.
  EXPECT_EQ(sensitivity, 0.5);
  EXPECT_EQ(reader->ReadValue(back.data(), 64, "Seg_0", Bytes, VT_EMPTY), S_OK);
  EXPECT_EQ(back, record);
  EXPECT_EQ(reader->ReadValue(note, sizeof note, "Note", String, VT_EMPTY), S_OK);
  EXPECT_EQ(note[0], '\0');
  EXPECT_EQ(WriteTyped<int32_t>(*reader, "Enable", 0, VT_I4), E_FAIL) << "a reading object never writes";
}

TEST_F(XmlStorageTest, AnyTitleIsStoredEscaped) {
  // Holds both kinds of quote, angle brackets and an ampersand. The file is parsed with the DOM
  // rather than searched as text, so the test does not depend on which escape form the writer
  // picks.
  const char* title = "It's <mine> & \"yours\"";
  {
    CHeldStorage<CVXXMLFilePersistence> storage(File().c_str(), title);
    ASSERT_EQ(WriteTyped<int32_t>(*storage, "Enable", 1, VT_I4), S_OK);
    ASSERT_EQ(storage->Commit(), S_OK);
  }
  ComPtr<IXMLDOMDocument> document;
  ASSERT_EQ(CreateXmlDomDocument(document.GetAddressOf()), S_OK);
  VARIANT path;
  VariantInit(&path);
  path.vt = VT_BSTR;
  // The VARIANT owns this string from here on, and VariantClear frees it; freeing it separately as
  // well would be a double free.
  path.bstrVal = BstrFromUtf8(File());
  VARIANT_BOOL loaded = VARIANT_FALSE;
  EXPECT_EQ(document->load(path, &loaded), S_OK);
  VariantClear(&path);
  ComPtr<IXMLDOMElement> root;
  ASSERT_EQ(document->get_documentElement(root.GetAddressOf()), S_OK);
  BSTR name = BstrFromUtf8("title");
  VARIANT value;
  EXPECT_EQ(root->getAttribute(name, &value), S_OK);
  // A BSTR passed as an input argument still belongs to the caller.
  SysFreeString(name);
  // bstrVal has a meaning only for VT_BSTR, so the test stops here on another type.
  ASSERT_EQ(value.vt, VT_BSTR);
  EXPECT_EQ(Utf8FromBstr(value.bstrVal), title);
  VariantClear(&value);
  CHeldStorage<CVXXMLFilePersistence> reader(File().c_str(), "");
  int32_t enable = 0;
  EXPECT_EQ(ReadTyped(*reader, "Enable", enable, VT_I4), S_OK);
  EXPECT_EQ(enable, 1);
}

// One row of the read table. The file text is a std::string because some rows are put together
// from RecordText, and what is the label shown when a row fails.
struct ReadCase {
  const char* what;
  std::string file;
  // Typed, String or Bytes; selects which read call and which checks the loop uses.
  int32_t kind;
  HRESULT result;
};

// Small documents pin down the lookup: names match without regard to case, direct children of the
// first PARAMETERS count, and empty or blank elements are passed over. With an empty, a blank and
// a filled Enable in that order, the result is 1 from the third. Absence depends on the kind: a
// missing string is S_OK with empty text, a missing number or record is E_FAIL.
TEST_F(XmlStorageTest, ReadsFindTheFirstNonEmptyValueInsideTheFirstParameters) {
  const std::string record = RecordText(true);
  const std::string longRecord = std::string(4u << 20 / 2, 'A');
  const ReadCase cases[] = {
      {"the value", "<doc><PARAMETERS><Enable>1</Enable></PARAMETERS></doc>", Typed, S_OK},
      {"a name in another case", "<doc><PARAMETERS><eNABLE>1</eNABLE></PARAMETERS></doc>", Typed, S_OK},
      {"the second when the first is empty",
       "<doc><PARAMETERS><Enable/><Enable>  </Enable><Enable>1</Enable></PARAMETERS></doc>", Typed, S_OK},
      {"a root that is not doc, without a title", "<settings><PARAMETERS><Enable>1</Enable></PARAMETERS></settings>",
       Typed, S_OK},
      {"blanks around the text", "<doc><PARAMETERS><Enable>\n 1 \n</Enable></PARAMETERS></doc>", Typed, S_OK},
      {"elements outside PARAMETERS", "<doc><Enable>1</Enable><PARAMETERS/></doc>", Typed, E_FAIL},
      {"a value in a second PARAMETERS", "<doc><PARAMETERS/><PARAMETERS><Enable>1</Enable></PARAMETERS></doc>", Typed,
       E_FAIL},
      {"a value nested deeper", "<doc><PARAMETERS><x><Enable>1</Enable></x></PARAMETERS></doc>", Typed, E_FAIL},
      {"no PARAMETERS", "<doc><Enable>1</Enable></doc>", Typed, E_FAIL},
      {"only empty values", "<doc><PARAMETERS><Enable/></PARAMETERS></doc>", Typed, E_FAIL},
      {"text that is no number", "<doc><PARAMETERS><Enable>abc</Enable></PARAMETERS></doc>", Typed, E_FAIL},
      {"not well-formed", "<doc><PARAMETERS><Enable>1</Enable></PARAMETERS>", Typed, E_FAIL},
      {"a type declaration",
       "<!DOCTYPE doc [<!ENTITY a \"1\">]><doc><PARAMETERS><Enable>&a;</Enable></PARAMETERS></doc>", Typed, E_FAIL},
      {"a missing string", "<doc><PARAMETERS/></doc>", String, S_OK},
      {"no PARAMETERS for a string", "<doc/>", String, S_OK},
      {"a record of 89 characters", "<doc><PARAMETERS><Enable>" + record + "</Enable></PARAMETERS></doc>", Bytes, S_OK},
      {"a record without its padding", "<doc><PARAMETERS><Enable>" + RecordText(false) + "</Enable></PARAMETERS></doc>",
       Bytes, S_OK},
      {"a record on one line with blanks",
       "<doc><PARAMETERS><Enable> " + record.substr(0, 72) + " \t" + record.substr(73) + "</Enable></PARAMETERS></doc>",
       Bytes, S_OK},
      {"a record one byte short", "<doc><PARAMETERS><Enable>" + record.substr(0, 84) + "</Enable></PARAMETERS></doc>",
       Bytes, E_FAIL},
      {"a record one byte long",
       "<doc><PARAMETERS><Enable>" + record.substr(0, 86) + "AAAA</Enable></PARAMETERS></doc>", Bytes, E_FAIL},
      {"a record two megabytes long", "<doc><PARAMETERS><Enable>" + longRecord + "</Enable></PARAMETERS></doc>", Bytes,
       E_FAIL},
      {"a missing record", "<doc><PARAMETERS/></doc>", Bytes, E_FAIL},
  };
  const std::vector<unsigned char> expected = Record();
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(File(), c.file);
    CHeldStorage<CVXXMLFilePersistence> storage(File().c_str(), kTitle);
    if (c.kind == Typed) {
      // The start value shows that a failed read leaves the caller's variable alone: -99 must
      // survive E_FAIL.
      int32_t value = -99;
      EXPECT_EQ(ReadTyped(*storage, "Enable", value, VT_I4), c.result);
      EXPECT_EQ(value, c.result == S_OK ? 1 : -99);
    } else if (c.kind == String) {
      // The buffer starts with text, so the empty result has to be written by the call even when
      // the element is absent.
      char text[8] = "unset";
      EXPECT_EQ(storage->ReadValue(text, sizeof text, "Enable", String, VT_EMPTY), c.result);
      EXPECT_STREQ(text, "");
    } else {
      // A failed read must not leave a partly decoded record, so the whole block has to keep its
      // 0xA5 filling.
      std::vector<unsigned char> block(64, 0xA5);
      EXPECT_EQ(storage->ReadValue(block.data(), 64, "Enable", Bytes, VT_EMPTY), c.result);
      EXPECT_EQ(block, c.result == S_OK ? expected : std::vector<unsigned char>(64, 0xA5));
    }
  }
}

// The names are chosen to contradict the contents: XML under an .ini name is accepted, ini text
// under an .xml name is not.
TEST_F(XmlStorageTest, TheXmlTestLooksAtTheContentNotTheName) {
  const struct {
    const char* name;
    const char* content;
    bool xml;
  } cases[] = {
      {"settings.ini", "<doc><PARAMETERS/></doc>", true},
      {"settings.xml", "[TEVO Video Deinterlace Filter (2.0)]\nEnable=1\n", false},
      {"empty.xml", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(m_folder / c.name, c.content);
    EXPECT_EQ(CVXXMLFilePersistence::IsXmlFile((m_folder / c.name).c_str()), c.xml);
  }
  // A missing file, a folder and a null path all answer false.
  EXPECT_FALSE(CVXXMLFilePersistence::IsXmlFile((m_folder / "missing.xml").c_str()));
  EXPECT_FALSE(CVXXMLFilePersistence::IsXmlFile(m_folder.Path().c_str()));
  EXPECT_FALSE(CVXXMLFilePersistence::IsXmlFile(nullptr));
}

TEST_F(XmlStorageTest, ACommitCreatesTheFolderChain) {
  // Three folders are missing here: a, then one whose whole name is b\c, then d.
  const std::string file = m_folder / "a/b\\c/d/settings.xml";
  CHeldStorage<CVXXMLFilePersistence> storage(file.c_str(), kTitle);
  ASSERT_EQ(WriteTyped<int32_t>(*storage, "Enable", 1, VT_I4), S_OK);
  EXPECT_EQ(storage->Commit(), S_OK);
  EXPECT_TRUE(ReadFileBytes(file));
  EXPECT_TRUE(std::filesystem::is_directory(m_folder / "a/b\\c")) << "a backslash is part of a name";
}

// A failed write reports its failure and leaves the old file as it was; an object that is never
// committed writes nothing.
TEST_F(XmlStorageTest, AFailedOrUncommittedSaveLeavesTheOldFile) {
  WriteFileBytes(File(), "<doc><PARAMETERS><Enable>0</Enable></PARAMETERS></doc>");
  const std::string before = ReadFileBytes(File()).value_or("");
  // Runs the save once for each of three stages at which it can break. The file must hold its
  // earlier bytes after each one, so the new content may not go straight into it.
  for (AtomicWriteFault fault : {AtomicWriteFault::Write, AtomicWriteFault::Sync, AtomicWriteFault::Rename}) {
    SCOPED_TRACE(static_cast<int>(fault));
    CHeldStorage<CVXXMLFilePersistence> storage(File().c_str(), kTitle);
    ASSERT_EQ(WriteTyped<int32_t>(*storage, "Enable", 1, VT_I4), S_OK);
    // Set after the value has been accepted, so the failure falls into Commit and not into the
    // write call.
    SetAtomicWriteFaultForTesting(fault);
    const HRESULT hr = storage->Commit();
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_EQ(ReadFileBytes(File()), before);
  }
  {
    CHeldStorage<CVXXMLFilePersistence> storage(File().c_str(), kTitle);
    ASSERT_EQ(WriteTyped<int32_t>(*storage, "Enable", 1, VT_I4), S_OK);
  }
  EXPECT_EQ(ReadFileBytes(File()), before);
  // Nothing was written to this object, so its Commit has nothing to save and must fail rather
  // than replace the file with an empty document.
  CHeldStorage<CVXXMLFilePersistence> unused(File().c_str(), kTitle);
  EXPECT_EQ(unused->Commit(), E_FAIL);
  // Here the target path is an existing folder, which a file cannot replace.
  CHeldStorage<CVXXMLFilePersistence> folder(m_folder.Path().c_str(), kTitle);
  ASSERT_EQ(WriteTyped<int32_t>(*folder, "Enable", 1, VT_I4), S_OK);
  EXPECT_TRUE(FAILED(folder->Commit()));
}

TEST_F(XmlStorageTest, WritesThatCannotBeStoredFail) {
  CHeldStorage<CVXXMLFilePersistence> storage(File().c_str(), kTitle);
  // Kind 7 is outside the three kinds and gives E_FAIL, whereas a name or text that XML cannot
  // hold gives E_INVALIDARG: an element name may not contain blanks, and XML 1.0 has no way to
  // write the character U+0001.
  EXPECT_EQ(storage->WriteValue("", 0, "Other", 7, VT_EMPTY), E_FAIL);
  EXPECT_EQ(WriteTyped<int32_t>(*storage, "not a name", 1, VT_I4), E_INVALIDARG);
  EXPECT_EQ(storage->WriteValue("bad\x01text", 0, "Note", String, VT_EMPTY), E_INVALIDARG);
  int32_t value = 0;
  EXPECT_EQ(ReadTyped(*storage, "Enable", value, VT_I4), E_FAIL) << "a writing object never reads";
}

TEST_F(XmlStorageTest, RealsUnderACommaLocale) {
  SKIP_UNLESS_LOCALE("de_DE.UTF-8");
  // Stays in force to the end of the test, so both the save and the read happen while the C
  // library's decimal sign is a comma.
  CScopedLocale locale("de_DE.UTF-8");
  {
    CHeldStorage<CVXXMLFilePersistence> storage(File().c_str(), kTitle);
    ASSERT_EQ(WriteTyped<double>(*storage, "AutoDeinterlaceSensitivity", 0.5, VT_R8), S_OK);
    ASSERT_EQ(storage->Commit(), S_OK);
  }
  // The stored form keeps the point, which makes the file independent of the locale it was saved
  // under.
  EXPECT_NE(ReadFileBytes(File()).value_or("").find(">0.5<"), std::string::npos);
  // A comma in the file is accepted as well and must give the same 0.5 instead of stopping at the
  // 0.
  WriteFileBytes(File(),
                 "<doc><PARAMETERS><AutoDeinterlaceSensitivity>0,5</AutoDeinterlaceSensitivity></PARAMETERS></doc>");
  CHeldStorage<CVXXMLFilePersistence> reader(File().c_str(), kTitle);
  double value = 0;
  EXPECT_EQ(ReadTyped(*reader, "AutoDeinterlaceSensitivity", value, VT_R8), S_OK);
  EXPECT_EQ(value, 0.5);
}

}  // namespace
