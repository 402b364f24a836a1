/*
 * Exercises the in-memory IStream: its pointer, growth, limits, clones, copies and COM identity.
 * Each test starts with a stream of eight bytes, 10 to 17, whose values all differ so that a wrong
 * offset shows in the contents. The helpers look at position, size and bytes without moving the
 * pointer, so they can be called between any two steps. The fixture counts live objects before
 * creating the stream and again after releasing it, which makes a leaked reference fail the test
 * that caused it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/com/Stream.h"

namespace {

// Li and Uli wrap plain numbers because IStream takes its offsets and sizes as unions, signed for
// moves and unsigned for sizes.
LARGE_INTEGER Li(int64_t v) {
  LARGE_INTEGER li;
  li.QuadPart = v;
  return li;
}
ULARGE_INTEGER Uli(uint64_t v) {
  ULARGE_INTEGER uli;
  uli.QuadPart = v;
  return uli;
}

class MemoryStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    liveBefore = ActiveObjectCount();
    const BYTE initial[] = {10, 11, 12, 13, 14, 15, 16, 17};
    ASSERT_EQ(CreateMemoryStreamFrom(initial, sizeof(initial), stream.GetAddressOf()), S_OK);
  }
  void TearDown() override {
    // The stream has to go before the count is compared. Streams held by the test body are already
    // released, as its local variables end before TearDown runs.
    stream.Reset();
    EXPECT_EQ(ActiveObjectCount(), liveBefore) << "stream objects leaked";
  }

  uint64_t Position() {
    ULARGE_INTEGER pos{};
    // A move of 0 from the current position reports the pointer and leaves it where it is.
    EXPECT_EQ(stream->Seek(Li(0), STREAM_SEEK_CUR, &pos), S_OK);
    return pos.QuadPart;
  }
  uint64_t Size() {
    STATSTG stat{};
    // STATFLAG_NONAME leaves out the name, which the caller would otherwise have to free.
    EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    return stat.cbSize.QuadPart;
  }
  std::vector<BYTE> Contents() {
    std::vector<BYTE> bytes;
    EXPECT_EQ(ReadStreamContents(stream.Get(), &bytes), S_OK);
    return bytes;
  }

  LONG liveBefore = 0;
  ComPtr<IStream> stream;
};

TEST_F(MemoryStreamTest, ReadsAdvanceAndStopAtTheEnd) {
  BYTE buf[5] = {};
  ULONG got = 99;
  ASSERT_EQ(stream->Read(buf, 3, &got), S_OK);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(std::vector<BYTE>(buf, buf + 3), (std::vector<BYTE>{10, 11, 12}));
  // Fewer bytes than asked: S_OK, the count tells.
  ASSERT_EQ(stream->Read(buf, 5, &got), S_OK);
  EXPECT_EQ(got, 5u);
  // The reads of 3 and 5 bytes have used up all 8, so this one gets 0 bytes and still returns
  // S_OK.
  ASSERT_EQ(stream->Read(buf, 5, &got), S_OK);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(Position(), 8u);
  // Seeking past the end is allowed. The read there finds nothing and must leave the pointer at
  // 100, not pull it back to 8.
  ASSERT_EQ(stream->Seek(Li(100), STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(stream->Read(buf, 5, nullptr), S_OK);  // past the end, no count wanted
  EXPECT_EQ(Position(), 100u);
}

TEST_F(MemoryStreamTest, SeekFromEveryOrigin) {
  struct Case {
    DWORD origin;
    int64_t move;
    HRESULT expected;
    uint64_t position;  // after the seek (unchanged on failure)
  };
  // Each seek starts from position 3 in the 8-byte stream.
  const Case cases[] = {
      {STREAM_SEEK_SET, 0, S_OK, 0},
      {STREAM_SEEK_SET, 6, S_OK, 6},
      {STREAM_SEEK_CUR, 2, S_OK, 5},
      {STREAM_SEEK_CUR, -3, S_OK, 0},
      {STREAM_SEEK_END, -1, S_OK, 7},
      {STREAM_SEEK_END, 4, S_OK, 12},
      {STREAM_SEEK_SET, -1, STG_E_INVALIDFUNCTION, 3},
      {STREAM_SEEK_CUR, -4, STG_E_INVALIDFUNCTION, 3},
      {STREAM_SEEK_END, -9, STG_E_INVALIDFUNCTION, 3},
      {STREAM_SEEK_CUR, std::numeric_limits<int64_t>::max(), STG_E_INVALIDFUNCTION, 3},
      {STREAM_SEEK_CUR, std::numeric_limits<int64_t>::min(), STG_E_INVALIDFUNCTION, 3},
      {3, 0, STG_E_INVALIDFUNCTION, 3},
  };
  for (const Case& c : cases) {
    // Starting again from 3 keeps the rows independent. A move of -4 would land at 3 - 4 = -1 and
    // one of -9 from the end at 8 - 9 = -1, so both are refused, while -3 just reaches 0. Adding
    // the largest 64-bit value to 3 would overflow and must be refused, not wrap.
    ASSERT_EQ(stream->Seek(Li(3), STREAM_SEEK_SET, nullptr), S_OK);
    ULARGE_INTEGER reported = Uli(12345);
    EXPECT_EQ(stream->Seek(Li(c.move), c.origin, &reported), c.expected) << c.origin << " " << c.move;
    EXPECT_EQ(Position(), c.position) << c.origin << " " << c.move;
    // A failed seek leaves the reported position alone, so the 12345 put there beforehand
    // survives.
    EXPECT_EQ(reported.QuadPart, c.expected == S_OK ? c.position : 12345u);
  }
  EXPECT_EQ(Size(), 8u);  // seeking never resizes
}

TEST_F(MemoryStreamTest, WritesOverwriteAndGrowWithAZeroGap) {
  // Four bytes from position 6 replace 16 and 17 and add two more, so both the pointer and the
  // size end at 6 + 4 = 10.
  ASSERT_EQ(stream->Seek(Li(6), STREAM_SEEK_SET, nullptr), S_OK);
  const BYTE data[] = {1, 2, 3, 4};
  ULONG written = 0;
  ASSERT_EQ(stream->Write(data, 4, &written), S_OK);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(Position(), 10u);
  EXPECT_EQ(Size(), 10u);

  // Three past the end of 10 is position 13. The single byte written there makes the size 14 and
  // leaves a gap at 10 to 12 that must read as zeros.
  ASSERT_EQ(stream->Seek(Li(3), STREAM_SEEK_END, nullptr), S_OK);
  ASSERT_EQ(stream->Write(data, 1, nullptr), S_OK);
  EXPECT_EQ(Contents(), (std::vector<BYTE>{10, 11, 12, 13, 14, 15, 1, 2, 3, 4, 0, 0, 0, 1}));
  EXPECT_EQ(Position(), 14u);  // ReadStreamContents restored it

  // A write of nothing past the end does not grow the stream.
  ASSERT_EQ(stream->Seek(Li(50), STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(stream->Write(data, 0, &written), S_OK);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(Size(), 14u);
}

TEST_F(MemoryStreamTest, SetSizeTruncatesOrExtendsWithoutMovingThePointer) {
  ASSERT_EQ(stream->Seek(Li(5), STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(stream->SetSize(Uli(2)), S_OK);
  EXPECT_EQ(Position(), 5u);
  EXPECT_EQ(Contents(), (std::vector<BYTE>{10, 11}));
  // Growing again must give zeros, not the old 12 and 13 that stood there before the cut.
  ASSERT_EQ(stream->SetSize(Uli(4)), S_OK);
  EXPECT_EQ(Contents(), (std::vector<BYTE>{10, 11, 0, 0}));
  BYTE b = 0;
  ULONG got = 1;
  ASSERT_EQ(stream->Read(&b, 1, &got), S_OK);  // pointer 5 is past the new end
  EXPECT_EQ(got, 0u);
}

TEST_F(MemoryStreamTest, HugeSizesFailCleanly) {
  EXPECT_EQ(stream->SetSize(Uli(1ull << 40)), STG_E_MEDIUMFULL);
  EXPECT_EQ(stream->SetSize(Uli(kMaxMemoryStreamSize + 1)), STG_E_MEDIUMFULL);
  // The seek succeeds because it reserves nothing; the limit applies once a write would make the
  // stream end beyond it.
  ASSERT_EQ(stream->Seek(Li(1ll << 40), STREAM_SEEK_SET, nullptr), S_OK);
  const BYTE data[] = {1};
  // Starts at 7 to show that a failed write still reports 0 bytes.
  ULONG written = 7;
  EXPECT_EQ(stream->Write(data, 1, &written), STG_E_MEDIUMFULL);
  EXPECT_EQ(written, 0u);
  // Ending exactly one byte beyond the limit fails as well.
  ASSERT_EQ(stream->Seek(Li(static_cast<int64_t>(kMaxMemoryStreamSize)), STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(stream->Write(data, 1, &written), STG_E_MEDIUMFULL);
  // None of the refused calls may have changed the stream, so the original 8 bytes remain.
  EXPECT_EQ(Size(), 8u);
}

TEST_F(MemoryStreamTest, NullPointersAndUnsupportedOperations) {
  // The count is set to 0 even though the buffer pointer is refused, so a caller never sees the
  // stale 5.
  ULONG count = 5;
  EXPECT_EQ(stream->Read(nullptr, 1, &count), STG_E_INVALIDPOINTER);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(stream->Write(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
  EXPECT_EQ(stream->Stat(nullptr, STATFLAG_DEFAULT), STG_E_INVALIDPOINTER);
  EXPECT_EQ(stream->Clone(nullptr), STG_E_INVALIDPOINTER);
  EXPECT_EQ(stream->CopyTo(nullptr, Uli(1), nullptr, nullptr), STG_E_INVALIDPOINTER);
  STATSTG stat{};
  EXPECT_EQ(stream->Stat(&stat, 0x80), STG_E_INVALIDFLAG);
  EXPECT_EQ(stream->LockRegion(Uli(0), Uli(1), 0), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->UnlockRegion(Uli(0), Uli(1), 0), STG_E_INVALIDFUNCTION);
  // Unlike the region locks, Commit and Revert are accepted, and they leave the stream at its 8
  // bytes.
  EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(stream->Revert(), S_OK);
  EXPECT_EQ(Size(), 8u);

  EXPECT_EQ(CreateMemoryStream(nullptr), E_POINTER);
  // The junk address shows that a failed creation writes null, which leaves the caller nothing to
  // release by mistake.
  IStream* out = reinterpret_cast<IStream*>(0x1);
  EXPECT_EQ(CreateMemoryStreamFrom(nullptr, 3, &out), E_POINTER);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ReadStreamContents(nullptr, nullptr), E_POINTER);
}

TEST_F(MemoryStreamTest, StatDescribesAnUnnamedStream) {
  STATSTG stat{};
  // The name is asked for here, so the junk pointer must be replaced by null; a caller that frees
  // the name would otherwise free a wild address.
  stat.pwcsName = reinterpret_cast<LPOLESTR>(0x1);
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(stat.pwcsName, nullptr);
  EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STREAM));
  EXPECT_EQ(stat.cbSize.QuadPart, 8u);
}

TEST_F(MemoryStreamTest, CloneSharesBytesWithItsOwnPointer) {
  ASSERT_EQ(stream->Seek(Li(2), STREAM_SEEK_SET, nullptr), S_OK);
  ComPtr<IStream> clone;
  ASSERT_EQ(stream->Clone(clone.GetAddressOf()), S_OK);
  ULARGE_INTEGER pos{};
  ASSERT_EQ(clone->Seek(Li(0), STREAM_SEEK_CUR, &pos), S_OK);
  EXPECT_EQ(pos.QuadPart, 2u);  // starts where the original was

  const BYTE data[] = {99};
  // The clone stands at 2, so this replaces the 12 and moves only the clone's pointer. The
  // original is still at 2 and reads the 99 from there.
  ASSERT_EQ(clone->Write(data, 1, nullptr), S_OK);
  EXPECT_EQ(Position(), 2u);
  BYTE b = 0;
  ASSERT_EQ(stream->Read(&b, 1, nullptr), S_OK);
  EXPECT_EQ(b, 99);

  // The bytes outlive the original.
  stream.Reset();
  // Contents reads through the fixture's member, so the clone takes the original's place there.
  stream = clone;
  EXPECT_EQ(Contents(), (std::vector<BYTE>{10, 11, 99, 13, 14, 15, 16, 17}));
}

TEST_F(MemoryStreamTest, CopyToWritesFromThePointerUpToTheCount) {
  ComPtr<IStream> target;
  ASSERT_EQ(CreateMemoryStream(target.GetAddressOf()), S_OK);
  ASSERT_EQ(stream->Seek(Li(5), STREAM_SEEK_SET, nullptr), S_OK);
  ULARGE_INTEGER read{}, written{};
  ASSERT_EQ(stream->CopyTo(target.Get(), Uli(2), &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, 2u);
  EXPECT_EQ(written.QuadPart, 2u);
  // The count is an upper limit. The pointer is at 7, so just 8 - 7 = 1 byte is left to copy, and
  // adding the huge count to the position must not wrap round.
  ASSERT_EQ(stream->CopyTo(target.Get(), Uli(~0ull), &read, &written), S_OK);  // "all the rest"
  EXPECT_EQ(read.QuadPart, 1u);
  EXPECT_EQ(Position(), 8u);
  std::vector<BYTE> copied;
  ASSERT_EQ(ReadStreamContents(target.Get(), &copied), S_OK);
  EXPECT_EQ(copied, (std::vector<BYTE>{15, 16, 17}));

  // Into a clone of itself (same bytes, same lock): appends without deadlock.
  ComPtr<IStream> clone;
  // Cloned while the pointer is at 8, so the clone writes at the end even after the original goes
  // back to 0. Cloning after that seek would make it overwrite the first bytes instead.
  ASSERT_EQ(stream->Clone(clone.GetAddressOf()), S_OK);
  ASSERT_EQ(stream->Seek(Li(0), STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(stream->CopyTo(clone.Get(), Uli(3), &read, &written), S_OK);
  EXPECT_EQ(Contents(), (std::vector<BYTE>{10, 11, 12, 13, 14, 15, 16, 17, 10, 11, 12}));
}

TEST_F(MemoryStreamTest, LargeCopyCrossesChunks) {
  std::vector<BYTE> big(200000);
  // The values run 3, 10, 17 and so on, modulo 256, so bytes shifted by a few places at a chunk
  // border would fail the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<BYTE>(i * 7 + 3);
  ComPtr<IStream> source, target;
  ASSERT_EQ(CreateMemoryStreamFrom(big.data(), big.size(), source.GetAddressOf()), S_OK);
  ASSERT_EQ(CreateMemoryStream(target.GetAddressOf()), S_OK);
  ULARGE_INTEGER read{}, written{};
  ASSERT_EQ(source->CopyTo(target.Get(), Uli(big.size()), &read, &written), S_OK);
  EXPECT_EQ(written.QuadPart, big.size());
  std::vector<BYTE> copied;
  ASSERT_EQ(ReadStreamContents(target.Get(), &copied), S_OK);
  EXPECT_EQ(copied, big);
}

TEST_F(MemoryStreamTest, InterfacesShareOneIdentity) {
  ComPtr<ISequentialStream> sequential;
  ASSERT_EQ(stream.As(&sequential), S_OK);
  ComPtr<IUnknown> a, b;
  ASSERT_EQ(stream.As(&a), S_OK);
  ASSERT_EQ(sequential.As(&b), S_OK);
  // COM compares objects by their IUnknown pointer, so a query for it must give the same address
  // whichever interface it starts from.
  EXPECT_EQ(a.Get(), b.Get());
  BYTE byte = 0;
  ASSERT_EQ(sequential->Read(&byte, 1, nullptr), S_OK);
  EXPECT_EQ(byte, 10);
}

}  // namespace
