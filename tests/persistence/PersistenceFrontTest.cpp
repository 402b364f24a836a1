/*
 * Checks the binary settings image that the persistence front writes and reads through memory,
 * streams and files. An image is a 94-byte header, whose last four bytes hold the segment count,
 * followed by 64 bytes for each segment. In most tests a settings record is published to an owner,
 * a serializer over that owner carries values between it and the front, and a snapshot of the
 * owner shows what a load did. Tests of refused loads compare that snapshot with the record held
 * before. Two tests run a second thread against the same owner to show that sizes, images and
 * snapshots stay whole.
 */
#include "persistence/PersistenceFront.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "FakeStorages.h"
#include "SettingsCompare.h"
#include "SettingsImageHex.h"
#include "engine/SegmentOperations.h"
#include "engine/SettingsTable.h"
#include "platform/com/TextConversion.h"
#include "platform/win32/FileApi.h"
#include "platform/win32/Registry.h"

namespace persisttest {
namespace {

// This record has no segments, so its image is the header alone, the 94 bytes in
// kLevelOneImageHex.
DeinterlaceSettings LevelOne() {
  DeinterlaceSettings s;
  s.ResetToDefaultsEx(TMVDeinterlace_APILEVEL_1);
  return s;
}

DeinterlaceSettings WithNewEntries(DeinterlaceSettings s, int count) {
  // Segments is a shared pointer, so copies of a record can point to one list. Building a new list
  // keeps the additions out of the other records.
  auto list = std::make_shared<std::vector<SegmentEntry>>();
  // Here i equals the current size of the list, so each entry goes in at the end.
  for (int i = 0; i < count; ++i) InsertSegmentEntry(*list, s.GlobalPattern, i);
  s.Segments = std::move(list);
  return s;
}

struct Front {
  // The owner must be declared before the serializer, which takes a reference to it when it is
  // built.
  CSettingsOwner owner;
  CSettingsSerializer serializer{owner};
  CVXPersistenceImpl front;

  explicit Front(const DeinterlaceSettings& s = DeinterlaceSettings()) { Publish(owner, s); }
  std::vector<BYTE> Image() {
    std::vector<BYTE> image;
    // The function returns a value, so the ASSERT form of GoogleTest, which needs a void function,
    // cannot be used. After a failure the caller still gets whatever is in the vector.
    EXPECT_EQ(front.SaveImage(&serializer, &image), S_OK);
    return image;
  }
};

TEST(PersistenceFront, ImagesAreTheValuesEndToEnd) {
  const std::vector<BYTE> levelOne = FromHex(kLevelOneImageHex);
  ASSERT_EQ(levelOne.size(), 94u);
  Front f(LevelOne());
  EXPECT_EQ(f.Image(), levelOne);

  std::vector<BYTE> two = FromHex(kLevelOneImageHex + NewEntryHex(0) + NewEntryHex(1));
  // The level-one header still says no segments after the two entries are appended. Setting the
  // low byte of its count to 2 makes it match the 94 + 2 * 64 = 222 bytes.
  two[90] = 2;
  ASSERT_EQ(two.size(), 222u);
  Front g(WithNewEntries(LevelOne(), 2));
  EXPECT_EQ(g.Image(), two);
  ULONG size = 0;
  EXPECT_EQ(g.front.GetSerializedSize(&g.serializer, &size), S_OK);
  EXPECT_EQ(size, 222u);

  // And they load back to the same records.
  Front h(UnusualSettings(3));
  ASSERT_EQ(h.front.LoadFromMemoryEx(two.data(), two.size(), &h.serializer), S_OK);
  DeinterlaceSettings expected = WithNewEntries(LevelOne(), 2);
  // The frame rate is not part of the image, so the filter keeps the one it had before the load.
  expected.FrameRate = h.owner.Snapshot().FrameRate;
  EXPECT_TRUE(SameSettings(h.owner.Snapshot(), expected));
}

// A buffer whose last byte sits just before an inaccessible page.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(const std::vector<BYTE>& bytes) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // The size is rounded up to whole pages and one guard page is added. With 4096-byte pages, 286
    // bytes take one page plus the guard, 8192 in all; zero bytes take the guard page alone.
    m_cbMapped = ((bytes.size() + page - 1) / page + 1) * page;
    void* map = ::mmap(nullptr, m_cbMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(map, MAP_FAILED);
    m_pBase = static_cast<BYTE*>(map);
    EXPECT_EQ(::mprotect(m_pBase + m_cbMapped - page, page, PROT_NONE), 0);
    // The data ends exactly where the guard page begins. For 286 bytes and 4096-byte pages it
    // starts at offset 3810, so reading one byte too many stops the test with a fault.
    m_pData = m_pBase + m_cbMapped - page - bytes.size();
    // With no bytes, m_pData already points at the guard page and the vector's pointer may be
    // null, so the copy is skipped.
    if (!bytes.empty()) std::memcpy(m_pData, bytes.data(), bytes.size());
  }
  ~GuardedBuffer() { ::munmap(m_pBase, m_cbMapped); }
  const BYTE* Data() const { return m_pData; }

 private:
  BYTE* m_pBase = nullptr;
  BYTE* m_pData = nullptr;
  size_t m_cbMapped = 0;
};

TEST(PersistenceFront, BoundedLoadRefusesShortImagesWithoutReadingPastThem) {
  Front source(UnusualSettings(3));
  const std::vector<BYTE> image = source.Image();
  ASSERT_EQ(image.size(), 94u + 64 * 3);
  const DeinterlaceSettings before = UnusualSettings(1);
  // The sizes are nothing at all, one byte less than the header, and one byte less than the full
  // 286, where the count is readable but the last segment is cut.
  for (size_t cb : {size_t{0}, size_t{93}, image.size() - 1}) {
    SCOPED_TRACE(cb);
    const GuardedBuffer buffer(std::vector<BYTE>(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(cb)));
    Front f(before);
    EXPECT_EQ(f.front.LoadFromMemoryEx(buffer.Data(), cb, &f.serializer), VFW_E_INVALID_FILE_FORMAT);
    EXPECT_TRUE(SameSettings(f.owner.Snapshot(), before));
  }
  const GuardedBuffer exact(image);
  Front f(before);
  EXPECT_EQ(f.front.LoadFromMemoryEx(exact.Data(), image.size(), &f.serializer), S_OK);
  EXPECT_EQ(f.owner.Snapshot().SegmentCount(), 3u);
  // The unbounded form reads exactly the image its count describes.
  Front g(before);
  // This form is given no size, so the count in the image is all that tells it where to stop. The
  // guard page right after the last byte catches a read beyond that.
  EXPECT_EQ(g.front.LoadFromMemory(exact.Data(), &g.serializer), S_OK);
  EXPECT_TRUE(SameSettings(g.owner.Snapshot(), f.owner.Snapshot()));
}

TEST(PersistenceFront, DamagedSegmentCountsAreRefusedInEveryForm) {
  Front source(UnusualSettings(1));
  const DeinterlaceSettings before = UnusualSettings(2);
  // These are a negative count, the first one above the limit, and the largest a signed 32-bit
  // value can hold.
  for (int32_t count : {-1, kMaxSegments + 1, 0x7FFFFFFF}) {
    SCOPED_TRACE(count);
    std::vector<BYTE> image = source.Image();
    // The count goes in low byte first at offset 90. Casting to unsigned before the shift turns -1
    // into four 0xFF bytes.
    for (int i = 0; i < 4; ++i) image[90 + i] = static_cast<BYTE>(static_cast<uint32_t>(count) >> (8 * i));
    Front f(before);
    EXPECT_EQ(f.front.LoadFromMemoryEx(image.data(), image.size(), &f.serializer), VFW_E_INVALID_FILE_FORMAT);
    // The image really holds one segment and this form has no buffer size to check against, so the
    // count must be refused before any segment is read by it.
    EXPECT_EQ(f.front.LoadFromMemory(image.data(), &f.serializer), VFW_E_INVALID_FILE_FORMAT);
    ComPtr<IStream> stream;
    ASSERT_EQ(CreateMemoryStreamFrom(image.data(), image.size(), stream.GetAddressOf()), S_OK);
    EXPECT_EQ(f.front.LoadFromStream(stream.Get(), &f.serializer), VFW_E_INVALID_FILE_FORMAT);
    EXPECT_TRUE(SameSettings(f.owner.Snapshot(), before));
  }
}

TEST(PersistenceFront, SizedWriteRefusesASmallBufferAndWritesNothing) {
  Front f(UnusualSettings(2));
  const size_t full = 94 + 128;
  // The 16 extra bytes and the fill value make any write visible, whether inside a buffer that
  // should be left alone or past the end of a full one.
  std::vector<BYTE> buffer(full + 16, 0xCD);
  size_t size = 0;
  EXPECT_EQ(f.front.WriteToMemoryEx(buffer.data(), full - 1, &size, &f.serializer),
            HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
  // A refused call still reports the size needed, so a caller can allocate that much and try
  // again.
  EXPECT_EQ(size, full);
  for (BYTE b : buffer) ASSERT_EQ(b, 0xCD);
  ASSERT_EQ(f.front.WriteToMemoryEx(buffer.data(), full, &size, &f.serializer), S_OK);
  EXPECT_EQ(std::vector<BYTE>(buffer.begin(), buffer.begin() + full), f.Image());
  for (size_t i = full; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xCD);
  EXPECT_EQ(f.front.WriteToMemory(nullptr, &f.serializer), E_INVALIDARG);
}

TEST(PersistenceFront, SizedWriteRacingASegmentInsertNeverOverruns) {
  Front f(UnusualSettings(0));
  std::atomic<bool> done{false};
  std::thread adder([&] {
    for (int i = 0; i < 300; ++i) {
      // Each update adds one segment, so the image can only grow, by 64 bytes at a time, while the
      // main thread measures and writes.
      f.owner.Update([](DeinterlaceSettings& s) {
        return CSettingsOwner::EditSegments(s, [&](std::vector<SegmentEntry>& list) {
          return InsertSegmentEntry(list, s.GlobalPattern, -1);
        });
      });
    }
    done = true;
  });
  int refused = 0, written = 0;
  // The second condition covers an adder that finishes before any write has succeeded. After that
  // the size no longer changes, so the next pass succeeds and the loop ends.
  while (!done || written == 0) {
    ULONG expected = 0;
    // Measuring and writing are two separate calls, and an insert may land between them. The write
    // then needs more than was allocated and must refuse, not run into the 8 marker bytes.
    ASSERT_EQ(f.front.GetSerializedSize(&f.serializer, &expected), S_OK);
    std::vector<BYTE> buffer(expected + 8, 0xEE);
    size_t size = 0;
    const HRESULT hr = f.front.WriteToMemoryEx(buffer.data(), expected, &size, &f.serializer);
    for (size_t i = expected; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE);
    if (hr == S_OK) {
      ++written;
      ASSERT_EQ(size, expected);
      Front back;
      ASSERT_EQ(back.front.LoadFromMemoryEx(buffer.data(), size, &back.serializer), S_OK);
      // The count inside the image must account for exactly the bytes written, which would fail if
      // the header came from one state and the segments from another.
      EXPECT_EQ(CVXPersistenceImpl::ImageBytes(back.owner.Snapshot().SegmentCount()), size);
    } else {
      ++refused;
      ASSERT_EQ(hr, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
      // The list never shrinks, so a refusal can only mean that the image has outgrown the
      // measured size.
      ASSERT_GT(size, expected);
    }
  }
  adder.join();
  EXPECT_GT(written, 0);
}

TEST(PersistenceFront, RoundTripsRestoreEverySegmentFieldUnderBothTimeFormats) {
  for (sSEGMENT_TIME_FORMAT format : {SEGMENT_TIME_FORMAT_FRAME, SEGMENT_TIME_FORMAT_TIME}) {
    SCOPED_TRACE(format);
    DeinterlaceSettings s = UnusualSettings(0);
    s.SegmentsTimeFormat = format;
    s.FrameRate = 25.0;
    auto list = std::make_shared<std::vector<SegmentEntry>>();
    for (int i = 0; i < 4; ++i) {
      InsertSegmentEntry(*list, s.GlobalPattern, i);
      SegmentEntry& e = list->back();
      ApplySegmentStartFrame(e, 75 * (i + 1), s.FrameRate);
      // Odd entries now have a start time that does not follow from their start frame at 25 frames
      // per second. A load that worked one out from the other would change them.
      if (i % 2) ApplySegmentStartTime(e, i, 59, 1, 999);  // a start time apart from its frame
      ApplySegmentPattern(e, i, 2 * i, 3 * i, i % 2 ? VARIANT_TRUE : VARIANT_FALSE);
      e.SegmentData = -i;
      e.OperationMode = static_cast<sSEGMENT_OPERATION_MODE>(i);
    }
    s.Segments = list;
    Front f(s);
    const std::vector<BYTE> image = f.Image();
    // Changing the rate and dropping the segments before the load means that the entries must come
    // from the image, and that any value recalculated at 60 frames per second would show.
    f.owner.Update([](DeinterlaceSettings& t) {
      t.FrameRate = 60.0;
      t.Segments = DeinterlaceSettings::EmptySegments();
    });
    ASSERT_EQ(f.front.LoadFromMemoryEx(image.data(), image.size(), &f.serializer), S_OK);
    const DeinterlaceSettings after = f.owner.Snapshot();
    ASSERT_EQ(after.SegmentCount(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      // Comparing raw bytes covers the whole entry, including any field added to it later.
      EXPECT_EQ(std::memcmp(&(*after.Segments)[i], &(*list)[i], sizeof(SegmentEntry)), 0) << i;
    }
  }
}

TEST(PersistenceFront, LoadsRaceSnapshotsAndEverySnapshotIsOneWholeImage) {
  // The records differ in single values and in their segment counts, three against five, so a
  // snapshot that mixed the two loads would match neither.
  DeinterlaceSettings a = UnusualSettings(3), b = UnusualSettings(5);
  b.ROILeft = 777;
  b.AutoDeinterlaceSensitivity = 7.0;
  b.SegmentsTimeFormat = SEGMENT_TIME_FORMAT_TIME;
  Front fa(a), fb(b);
  const std::vector<BYTE> imageA = fa.Image(), imageB = fb.Image();
  Front f(a);
  // What each image loads to in this filter.
  ASSERT_EQ(f.front.LoadFromMemoryEx(imageA.data(), imageA.size(), &f.serializer), S_OK);
  // The expected records are taken after real loads, not from a and b, because values the image
  // does not carry stay as this filter has them.
  const DeinterlaceSettings loadedA = f.owner.Snapshot();
  ASSERT_EQ(f.front.LoadFromMemoryEx(imageB.data(), imageB.size(), &f.serializer), S_OK);
  const DeinterlaceSettings loadedB = f.owner.Snapshot();
  std::atomic<bool> done{false};
  std::thread loader([&] {
    for (int i = 0; i < 1000; ++i) {
      const std::vector<BYTE>& image = i % 2 ? imageB : imageA;
      EXPECT_EQ(f.front.LoadFromMemoryEx(image.data(), image.size(), &f.serializer), S_OK);
    }
    done = true;
  });
  int torn = 0, seen = 0;
  while (!done) {
    const DeinterlaceSettings s = f.owner.Snapshot();
    ++seen;
    // A torn snapshot is only counted here, so the loop goes on and the loader is joined before
    // the result is checked.
    if (!SameSettings(s, loadedA) && !SameSettings(s, loadedB)) ++torn;
  }
  loader.join();
  EXPECT_EQ(torn, 0) << "of " << seen;
}

// Files in a folder of this test's own.
class PersistenceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "persist-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a buffer it can write to, and
    // afterwards the string holds the name of the real folder.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_strFolder = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(m_strFolder); }
  std::string Path(const char* name) const { return m_strFolder + "/" + name; }
  static std::u16string Wide(const std::string& path) { return Utf8ToUtf16(path); }
  // A file that cannot be opened reads as an empty string, with no error of its own.
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string m_strFolder;
};

TEST_F(PersistenceFile, SaveToFileWritesTheImageAtomicallyAndThroughLinks) {
  Front f(UnusualSettings(2));
  // The pointer and the length come from two separate images, which are equal because the settings
  // do not change in between. Both temporaries live until the string has been built.
  const std::string image(reinterpret_cast<const char*>(f.Image().data()), f.Image().size());
  const std::string file = Path("settings.bin");
  ASSERT_EQ(f.front.SaveToFile(Wide(file).c_str(), &f.serializer), S_OK);
  EXPECT_EQ(Contents(file), image);

  // A failed write leaves the old file byte for byte.
  Front g(UnusualSettings(5));
  // Nothing sets the fault back, yet the save through the link below must succeed. The test
  // therefore relies on the fault being used up by this one failed write.
  SetAtomicWriteFaultForTesting(AtomicWriteFault::Write);
  EXPECT_TRUE(FAILED(g.front.SaveToFile(Wide(file).c_str(), &g.serializer)));
  EXPECT_EQ(Contents(file), image);

  // Through a symbolic link: the link stays, its target gets the image.
  const std::string link = Path("link.bin");
  std::filesystem::create_symlink(file, link);
  ASSERT_EQ(g.front.SaveToFile(Wide(link).c_str(), &g.serializer), S_OK);
  // Replacing the path by a rename would have put a plain file where the link was and left the old
  // image in the target.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(Contents(file).size(), 94u + 64 * 5);

  Front back(LevelOne());
  ASSERT_EQ(back.front.LoadFromFile(Wide(link).c_str(), &back.serializer), S_OK);
  EXPECT_EQ(back.owner.Snapshot().SegmentCount(), 5u);
}

TEST_F(PersistenceFile, LoadFromFileRefusesWhatIsNoSettingsFileAtOnce) {
  // Opening a FIFO for reading normally blocks until something opens it for writing, so a load
  // that did not refuse it first could hang the test.
  const std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = Path("large.bin");
  // The file is one byte larger than the largest image allowed, which makes it the smallest that
  // must be refused for its size.
  std::ofstream(large, std::ios::binary) << std::string(CVXPersistenceImpl::MaxImageBytes() + 1, '\0');
  struct Case {
    std::string path;
    HRESULT result;
  };
  const Case cases[] = {
      {fifo, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
      {"/dev/zero", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
      {m_strFolder, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
      {large, HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)},
      {Path("missing.bin"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
  };
  const DeinterlaceSettings before = UnusualSettings(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Front f(before);
    EXPECT_EQ(f.front.LoadFromFile(Wide(c.path).c_str(), &f.serializer), c.result);
    EXPECT_TRUE(SameSettings(f.owner.Snapshot(), before));
  }
}

// An object whose save fails after its first value.
struct CFailingSave final : IVXSerializable {
  HRESULT Serialize(CVXArchive& archive) override {
    int32_t value = 1;
    const HRESULT hr = archive.Exchange("Enable", value);
    // An error from the exchange itself is passed on first, so STG_E_MEDIUMFULL tells a caller
    // that the first value went through and the object then failed.
    return FAILED(hr) ? hr : STG_E_MEDIUMFULL;
  }
};

TEST(PersistenceFront, AFailedSaveIsAFailureAndNotASize) {
  CVXPersistenceImpl front;
  CFailingSave failing;
  // The starting value is not zero, so the check below shows that a failed measurement clears the
  // size and does not just leave it alone.
  ULONG size = 123;
  EXPECT_EQ(front.GetSerializedSize(&failing, &size), STG_E_MEDIUMFULL);
  EXPECT_EQ(size, 0u);
  std::vector<BYTE> buffer(64, 0xAB);
  size_t written = 7;
  // One value has been exchanged by the time the object fails, yet the buffer must keep its fill.
  // Values therefore cannot go straight into the caller's memory as they arrive.
  EXPECT_EQ(front.WriteToMemoryEx(buffer.data(), buffer.size(), &written, &failing), STG_E_MEDIUMFULL);
  EXPECT_EQ(front.WriteToMemory(buffer.data(), &failing), STG_E_MEDIUMFULL);
  for (BYTE b : buffer) ASSERT_EQ(b, 0xAB);
}

TEST(PersistenceFront, NullArgumentsAndOpenSlots) {
  Front f;
  ULONG size = 0;
  EXPECT_EQ(f.front.SaveToStream(nullptr, &f.serializer), E_POINTER);
  EXPECT_EQ(f.front.LoadFromStream(nullptr, &f.serializer), E_POINTER);
  EXPECT_EQ(f.front.GetSerializedSize(&f.serializer, nullptr), E_POINTER);
  EXPECT_EQ(f.front.GetSerializedSize(nullptr, &size), E_POINTER);
  // A null memory pointer gives E_INVALIDARG, as it does in WriteToMemory, while the other null
  // arguments tried here give E_POINTER.
  EXPECT_EQ(f.front.LoadFromMemory(nullptr, &f.serializer), E_INVALIDARG);
  EXPECT_EQ(f.front.SaveToIni(nullptr, "s", &f.serializer), E_POINTER);
  EXPECT_EQ(f.front.LoadFromXml("x.xml", nullptr, &f.serializer), E_POINTER);
  EXPECT_EQ(f.front.SaveToRegistry(HKEY_CURRENT_USER, "SOFTWARE\\x", nullptr), E_POINTER);
}

}  // namespace
}  // namespace persisttest
