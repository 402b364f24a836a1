// The settings image's round trip (a sized write, then a sized load into the same filter's
// settings) and the base64 codec, each beside a memcpy of the same bytes. The 10000-segment
// round trip stays in proportion to the 1000-segment one: a load is one pass over the records.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "RatioCases.h"
#include "engine/SegmentOperations.h"
#include "engine/SettingsOwner.h"
#include "persistence/Base64Encoder.h"
#include "persistence/PersistenceFront.h"
#include "persistence/SettingsSerializer.h"

namespace {

struct RoundTripCase {
  CSettingsOwner owner;
  // Holds on to the owner above, so the owner has to be declared first.
  CSettingsSerializer serializer{owner};
  CVXPersistenceImpl front;
  std::vector<BYTE> image;
  std::vector<BYTE> copy;
};

void AddRoundTripCase(const std::string& name, int segments) {
  auto c = std::make_shared<RoundTripCase>();
  c->owner.Update([&](DeinterlaceSettings& s) {
    auto list = std::make_shared<std::vector<SegmentEntry>>();
    for (int i = 0; i < segments; ++i) {
      // The entries go in with rising index, and the lines below rely on the new one being last in
      // the list.
      InsertSegmentEntry(*list, s.GlobalPattern, i);
      // Starts are 30 frames apart, so the last of 10000 segments starts at frame 299970.
      ApplySegmentStartFrame(list->back(), i * 30, s.FrameRate);
      list->back().SegmentData = i;
    }
    // The finished list replaces the old one as a whole.
    s.Segments = std::move(list);
  });
  c->image.resize(CVXPersistenceImpl::ImageBytes(static_cast<size_t>(segments)));
  c->copy.resize(c->image.size());
  AddRatioCase(name, c->image.data(), c->copy.data(), c->image.size(), [c] {
    size_t size = 0;
    if (c->front.WriteToMemoryEx(c->image.data(), c->image.size(), &size, &c->serializer) != S_OK) std::abort();
    // Loads just the size the write reported. What is read back is what was written, so each
    // iteration starts from the same settings.
    if (c->front.LoadFromMemoryEx(c->image.data(), size, &c->serializer) != S_OK) std::abort();
    benchmark::DoNotOptimize(size);
  });
}

struct CodecCase {
  CVXBase64Encoder codec;
  std::vector<BYTE> bytes;
  std::vector<char> text;
  std::vector<BYTE> decoded;
};

const bool registered = [] {
  AddRoundTripCase("persist-image-roundtrip-1000seg", 1000);
  AddRoundTripCase("persist-image-roundtrip-10000seg", 10000);

  constexpr size_t kBytes = 64 * 1024;
  auto c = std::make_shared<CodecCase>();
  c->bytes.resize(kBytes);
  // A fixed seed gives the same bytes in every run, which keeps results comparable.
  uint32_t seed = 12345;
  for (BYTE& b : c->bytes) {
    seed = seed * 1103515245u + 12345u;
    // Takes bits 16 to 23, because the low bits of such a generator repeat after short periods.
    // The multiplication wraps at 32 bits by design.
    b = static_cast<BYTE>(seed >> 16);
  }
  c->text.resize(c->codec.EncodedLength(kBytes));
  c->decoded.resize(CVXBase64Encoder::DecodedSize(c->text.size()));
  // Encoding once here fills the text for the decode case, which therefore works even when the
  // encode case is filtered out.
  if (c->codec.Encode(c->bytes.data(), kBytes, c->text.data(), c->text.size()) != c->text.size()) std::abort();
  // The decode buffer serves as the memcpy's destination in both codec cases; encoding itself
  // writes to text.
  AddRatioCase("base64-encode-64k", c->bytes.data(), c->decoded.data(), kBytes, [c] {
    benchmark::DoNotOptimize(c->codec.Encode(c->bytes.data(), c->bytes.size(), c->text.data(), c->text.size()));
  });
  AddRatioCase("base64-decode-64k", c->bytes.data(), c->decoded.data(), kBytes, [c] {
    const size_t n = c->codec.Decode(c->text.data(), c->text.size(), c->decoded.data(), c->decoded.size());
    // A short or failed decode must not pass as a fast one.
    if (n != kBytes) std::abort();
    benchmark::DoNotOptimize(n);
  });
  return true;
}();

}  // namespace
