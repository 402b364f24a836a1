// The front's record of its last failed load: the value that failed it, where the storage
// keeps it, what it holds and what it should be, or what is wrong with a refused image;
// forgotten by the next load that succeeds, empty for a failure that no value or image
// caused; the result codes as they always were.
#include <gtest/gtest.h>

#include <string>

#include "FakeStorages.h"
#include "StorageTestSupport.h"
#include "engine/SegmentOperations.h"
#include "engine/SettingsTable.h"
#include "persistence/PersistenceFront.h"
#include "persistence/SettingsSerializer.h"
#include "platform/com/Stream.h"

namespace {

constexpr const char* kName = "TEVO Video Deinterlace Filter (2.0)";

using persisttest::Filter;

TEST(LoadFault, TheLastFailedLoadIsKeptUntilALoadSucceeds) {
  CStorageTempFolder folder;
  Filter f;
  const std::string good = folder / "good.xml", bad = folder / "bad.xml";
  ASSERT_EQ(f.front.SaveToXml(good.c_str(), kName, &f.serializer), S_OK);
  std::string xml = *ReadFileBytes(good);
  const std::string from = "<AutoDeinterlaceSensitivity>1<";
  xml.replace(xml.find(from), from.size(), "<AutoDeinterlaceSensitivity>12<");
  WriteFileBytes(bad, xml);

  EXPECT_TRUE(f.front.LastLoadFault().Empty()) << "nothing loaded yet";
  ASSERT_EQ(f.front.LoadFromXml(bad.c_str(), kName, &f.serializer), VFW_E_INVALID_FILE_FORMAT);
  const VXLoadFault fault = f.front.LastLoadFault();
  EXPECT_EQ(fault.place, "element <AutoDeinterlaceSensitivity>");
  ASSERT_TRUE(fault.text.has_value());
  EXPECT_EQ(*fault.text, "12");
  EXPECT_EQ(fault.expected, "a number from 0.001 to 8");
  EXPECT_EQ(VXLoadFaultText(fault),
            "element <AutoDeinterlaceSensitivity> holds \"12\", expected a number from 0.001 to 8");

  // A save is no load: the record stays.
  ASSERT_EQ(f.front.SaveToXml(good.c_str(), kName, &f.serializer), S_OK);
  EXPECT_FALSE(f.front.LastLoadFault().Empty());
  ASSERT_EQ(f.front.LoadFromXml(good.c_str(), kName, &f.serializer), S_OK);
  EXPECT_TRUE(f.front.LastLoadFault().Empty());

  // A failure no value caused leaves no record of a value.
  ASSERT_EQ(f.front.LoadFromXml(bad.c_str(), kName, &f.serializer), VFW_E_INVALID_FILE_FORMAT);
  const std::string missing = folder / "missing.bin";
  const std::u16string wide(missing.begin(), missing.end());
  EXPECT_NE(f.front.LoadFromFile(wide.c_str(), &f.serializer), S_OK);
  EXPECT_TRUE(f.front.LastLoadFault().Empty());
}

// The stream keeps no names or texts: the value is named as the settings name it, with the
// value as read.
TEST(LoadFault, AStreamValueIsNamedWithTheValueRead) {
  Filter f;
  std::vector<BYTE> image;
  ASSERT_EQ(f.front.SaveImage(&f.serializer, &image), S_OK);
  // "TimeFormat", the 17th value, after six of 4 bytes, one of 2, four of 4, one of 2, three of
  // 4 and one of 2.
  const size_t at = 4 * 6 + 2 + 4 * 4 + 2 + 4 * 3 + 2;
  image[at] = 7;
  EXPECT_EQ(f.front.LoadFromMemoryEx(image.data(), image.size(), &f.serializer), VFW_E_INVALID_FILE_FORMAT);
  EXPECT_EQ(VXLoadFaultText(f.front.LastLoadFault()), "value TimeFormat holds \"7\", expected an integer from 0 to 1");
}

// An image refused before any value is read says in one sentence what is wrong with it.
TEST(LoadFault, ARefusedImageSaysWhy) {
  Filter f;
  std::vector<BYTE> image;
  ASSERT_EQ(f.front.SaveImage(&f.serializer, &image), S_OK);
  auto withCount = [&](uint32_t count, size_t size) {
    std::vector<BYTE> bytes = image;
    for (int i = 0; i < 4; ++i)
      bytes[CVXPersistenceImpl::kSegmentCountOffset + i] = static_cast<BYTE>(count >> (8 * i));
    bytes.resize(size);
    return bytes;
  };
  const struct {
    const char* what;
    std::vector<BYTE> bytes;
    std::string summary;
  } cases[] = {
      {"empty", {}, "the image holds 0 bytes, less than the 94 of a settings image"},
      {"cut in its values", withCount(0, 60), "the image holds 60 bytes, less than the 94 of a settings image"},
      {"a count below zero", withCount(0xFFFFFFFFu, 94), "the image announces -1 segments, expected 0 to 10000"},
      {"a count past the cap", withCount(10001, 94), "the image announces 10001 segments, expected 0 to 10000"},
      {"shorter than it announces", withCount(2, 94 + 64 + 10),
       "the image holds 168 bytes, less than the 222-byte image it announces"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(f.front.LoadFromMemoryEx(c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size(), &f.serializer),
              VFW_E_INVALID_FILE_FORMAT);
    EXPECT_EQ(VXLoadFaultText(f.front.LastLoadFault()), c.summary);
    ASSERT_EQ(f.front.LoadFromMemoryEx(image.data(), image.size(), &f.serializer), S_OK);
    EXPECT_TRUE(f.front.LastLoadFault().Empty()) << "a load that succeeds forgets it";
  }
  // The unsized form reads the count first.
  const std::vector<BYTE> past = withCount(10001, 94);
  EXPECT_EQ(f.front.LoadFromMemory(past.data(), &f.serializer), VFW_E_INVALID_FILE_FORMAT);
  EXPECT_EQ(VXLoadFaultText(f.front.LastLoadFault()), "the image announces 10001 segments, expected 0 to 10000");
}

// The notes of a load that succeeded: how many values each storage gave, and the segment
// records it did not give, which became empty segments.
TEST(LoadNotes, AKeyedStorageNotesTheSegmentsItLacked) {
  CStorageTempFolder folder;
  Filter f;
  f.owner.Update([](DeinterlaceSettings& s) {
    auto list = std::make_shared<std::vector<SegmentEntry>>();
    for (int i = 0; i < 3; ++i) InsertSegmentEntry(*list, s.GlobalPattern, i);
    s.Segments = std::move(list);
  });
  size_t fields = 0;
  for (const SettingRow& row : PersistedSettings()) fields += row.HasField() ? 1 : 0;

  const std::string xml = folder / "three.xml";
  ASSERT_EQ(f.front.SaveToXml(xml.c_str(), kName, &f.serializer), S_OK);
  ASSERT_EQ(f.front.LoadFromXml(xml.c_str(), kName, &f.serializer), S_OK);
  VXLoadNotes notes = f.front.LastLoadNotes();
  EXPECT_TRUE(notes.recorded);
  EXPECT_EQ(notes.valuesRead, fields + 1 + 3);
  EXPECT_FALSE(notes.Partial());

  // The second record's text damaged: an empty segment in its place.
  std::string text = *ReadFileBytes(xml);
  const size_t at = text.find("<Seg_1>");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 8, "<Seg_1>!");
  WriteFileBytes(xml, text);
  ASSERT_EQ(f.front.LoadFromXml(xml.c_str(), kName, &f.serializer), S_OK);
  notes = f.front.LastLoadNotes();
  EXPECT_EQ(notes.valuesRead, fields + 1 + 2);
  EXPECT_EQ(notes.emptySegments, 1u);
  EXPECT_FALSE(notes.endedEarly);

  // An INI section keeps no records at all.
  ASSERT_EQ(f.front.SaveToIni((folder / "three.ini").c_str(), kName, &f.serializer), E_NOTIMPL);
  ASSERT_EQ(f.front.LoadFromIniText(*ReadFileBytes(folder / "three.ini") + "SegCount=3\n", kName, &f.serializer), S_OK);
  notes = f.front.LastLoadNotes();
  EXPECT_EQ(notes.valuesRead, fields + 1);
  EXPECT_EQ(notes.emptySegments, 3u);

  // A failed load keeps none.
  ASSERT_EQ(f.front.LoadFromIniText("[Other]\n", kName, &f.serializer), E_FAIL);
  EXPECT_FALSE(f.front.LastLoadNotes().recorded);
}

TEST(LoadFault, TextsAreEscapedAndCut) {
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"plain", "plain"},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {std::string("\x01\x7f\xff", 3), "\\x01\\x7f\\xff"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},       // UTF-8 stays
      {"\xc3(", "\\xc3("},                  // a lead byte without its follower
      {"\xe0\x80\x80", "\\xe0\\x80\\x80"},  // an overlong form
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
      {std::string(50, 'x'), std::string(40, 'x') + "..."},
      {std::string(39, 'x') + "\xc3\xa9z", std::string(39, 'x') + "\xc3\xa9..."},  // cut after a whole character
  };
  for (const Case& c : cases) EXPECT_EQ(VXEscapedValueText(c.text), c.shown) << c.text;
}

}  // namespace
