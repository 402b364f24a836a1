/*
 * Saves and loads a small CPersistStream object through memory streams and checks the bytes, the
 * results and the dirty flag. The base class owns the header, a version number as UTF-16 text
 * ended by one blank or null character, and hands the data after it to the overrides of
 * CTestPersist. Those overrides count their calls and can be told to fail, which shows how far a
 * Save or Load got. The stream position is shared state: a stream just saved to must be rewound
 * before it is loaded.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/com/Stream.h"
#include "platform/dshow/PersistStream.h"

namespace {

// A persistable object with four bytes of data and a chosen version.
class CTestPersist : public CPersistStream {
 public:
  CTestPersist() : CPersistStream(nullptr, nullptr) {}
  HRESULT QueryInterface(REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The objects live on the test's stack, so the count is a constant and Release must never
  // delete.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetClassID(CLSID* clsid) override {
    *clsid = GUID_NULL;
    return S_OK;
  }

  DWORD GetSoftwareVersion() override { return version; }
  // This is the data alone; GetSizeMax adds the header to it.
  int SizeMax() override { return 4; }
  HRESULT WriteToStream(IStream* stream) override {
    ++writes;
    // A chosen failure returns before the stream is touched, so none of the data is written.
    if (FAILED(writeResult)) return writeResult;
    return stream->Write(data, sizeof(data), nullptr);
  }
  HRESULT ReadFromStream(IStream* stream) override {
    ++reads;
    ULONG read = 0;
    return stream->Read(data, sizeof(data), &read);
  }
  DWORD FileVersion() const { return mPS_dwFileVersion; }

  DWORD version = 0;
  BYTE data[4] = {1, 2, 3, 4};
  HRESULT writeResult = S_OK;
  int writes = 0;
  int reads = 0;
};

// Puts the low byte first whatever the host's byte order: u'0' (0x30) becomes 30 00.
std::vector<BYTE> Utf16(const std::u16string& text) {
  std::vector<BYTE> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<BYTE>(c & 0xFF));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  return bytes;
}

TEST(PersistStream, SaveWritesTheVersionTextThenTheData) {
  CTestPersist object;
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateMemoryStream(stream.GetAddressOf()), S_OK);
  EXPECT_EQ(object.IsDirty(), S_FALSE);
  object.SetDirty(TRUE);
  EXPECT_EQ(object.IsDirty(), S_OK);
  ASSERT_EQ(object.Save(stream.Get(), TRUE), S_OK);
  EXPECT_EQ(object.IsDirty(), S_FALSE);

  std::vector<BYTE> bytes;
  ASSERT_EQ(ReadStreamContents(stream.Get(), &bytes), S_OK);
  // Version 0 is padded to eleven characters and ended by a space, which makes 12 units or 24
  // bytes.
  std::vector<BYTE> expected = Utf16(u"00000000000 ");
  expected.insert(expected.end(), {1, 2, 3, 4});
  EXPECT_EQ(bytes, expected);

  ULARGE_INTEGER size{};
  ASSERT_EQ(object.GetSizeMax(&size), S_OK);
  // 24 bytes of header plus the 4 from SizeMax.
  EXPECT_EQ(size.QuadPart, 28u);
  EXPECT_EQ(object.GetSizeMax(nullptr), E_POINTER);

  // Saving without clearing leaves the object dirty.
  ASSERT_EQ(object.Save(stream.Get(), FALSE), S_OK);
  // The first save had cleared the flag, so S_OK here shows that a save with FALSE sets it again.
  EXPECT_EQ(object.IsDirty(), S_OK);
}

TEST(PersistStream, VersionsRoundTripAndAFailedWriteKeepsTheDirtyFlag) {
  for (DWORD version : {0u, 7u, 123456u, 0xFFFFFFFFu}) {
    CTestPersist writer;
    writer.version = version;
    ComPtr<IStream> stream;
    ASSERT_EQ(CreateMemoryStream(stream.GetAddressOf()), S_OK);
    ASSERT_EQ(writer.Save(stream.Get(), TRUE), S_OK);
    // Save leaves the position behind the last byte written, so without this rewind Load would
    // find no header.
    LARGE_INTEGER zero{};
    ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    CTestPersist reader;
    // A new object already holds 1, 2, 3, 4, so without clearing it the check of data[3] would
    // pass even if nothing were read.
    std::memset(reader.data, 0, sizeof(reader.data));
    ASSERT_EQ(reader.Load(stream.Get()), S_OK);
    EXPECT_EQ(reader.FileVersion(), version);
    EXPECT_EQ(reader.data[3], 4);
  }
  CTestPersist failing;
  failing.SetDirty(TRUE);
  failing.writeResult = STG_E_MEDIUMFULL;
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateMemoryStream(stream.GetAddressOf()), S_OK);
  EXPECT_EQ(failing.Save(stream.Get(), TRUE), STG_E_MEDIUMFULL);
  EXPECT_EQ(failing.IsDirty(), S_OK);
  EXPECT_EQ(failing.Save(nullptr, TRUE), E_POINTER);
}

TEST(PersistStream, LoadParsesTheVersionText) {
  // The version is compared only for rows that expect S_OK. A sign is accepted in front only, and
  // -5 is stored as the DWORD 0xFFFFFFFB.
  const struct {
    std::u16string header;
    HRESULT expected;
    DWORD version;
  } cases[] = {
      {u"00000000000 ", S_OK, 0},
      {u"00000000042\t", S_OK, 42},
      {u"7\n", S_OK, 7},
      {u"-5\r", S_OK, static_cast<DWORD>(-5)},
      {std::u16string(u"12") + u'\0', S_OK, 12},
      {u" ", S_OK, 0},
      {u"A0000000000 ", VFW_E_INVALID_FILE_FORMAT, 0},
      {u"12x ", VFW_E_INVALID_FILE_FORMAT, 0},
      {u"1-2 ", VFW_E_INVALID_FILE_FORMAT, 0},
      {u"99999999999 ", VFW_E_INVALID_FILE_FORMAT, 0},  // beyond 32 bits
      {u"0000", VFW_E_INVALID_FILE_FORMAT, 0},          // no terminator before the end
      {u"", VFW_E_INVALID_FILE_FORMAT, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.header.begin(), c.header.end()));
    std::vector<BYTE> bytes = Utf16(c.header);
    // Where the text has no terminator, the parser runs on into these bytes and sees the units
    // 0x0809 and 0x0607, neither of them a digit.
    bytes.insert(bytes.end(), {9, 8, 7, 6});
    ComPtr<IStream> stream;
    ASSERT_EQ(CreateMemoryStreamFrom(bytes.data(), bytes.size(), stream.GetAddressOf()), S_OK);
    CTestPersist object;
    EXPECT_EQ(object.Load(stream.Get()), c.expected);
    if (c.expected == S_OK) {
      EXPECT_EQ(object.FileVersion(), c.version);
      EXPECT_EQ(object.reads, 1);
      // A 9 here proves that the header took exactly one terminator; one unit more and the data
      // would begin with 7.
      EXPECT_EQ(object.data[0], 9);
    } else {
      EXPECT_EQ(object.reads, 0);  // nothing of the data is read after a bad header
    }
  }
  CTestPersist object;
  EXPECT_EQ(object.Load(nullptr), E_POINTER);
}

}  // namespace
