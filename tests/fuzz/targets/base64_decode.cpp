// The input is base64 text for the tolerant decoder. What it decodes stays within the
// capacity it is given (guard bytes after it stay as they were), a capacity below the text's
// bound gives nothing, and the decoded bytes encode to text that decodes to them again.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "persistence/Base64Encoder.h"

namespace {

void Require(bool holds, const char* what) { RequireProperty("base64_decode", holds, what); }

constexpr size_t kGuard = 32;
constexpr BYTE kGuardByte = 0xA5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const size_t capacity = CVXBase64Encoder::DecodedSize(size);
  std::vector<BYTE> out(capacity + kGuard, kGuardByte);
  CVXBase64Encoder codec;
  const size_t n = codec.Decode(text, size, out.data(), capacity);
  Require(n <= capacity, "decoded bytes fit the capacity");
  for (size_t i = capacity; i < out.size(); ++i) Require(out[i] == kGuardByte, "nothing written past the capacity");
  if (capacity > 0) {
    std::vector<BYTE> small(capacity - 1 + kGuard, kGuardByte);
    Require(codec.Decode(text, size, small.data(), capacity - 1) == 0, "a small capacity decodes nothing");
    for (BYTE b : small) Require(b == kGuardByte, "and writes nothing");
  }

  std::vector<char> encoded(codec.EncodedLength(n));
  const size_t characters = codec.Encode(out.data(), n, encoded.data(), encoded.size());
  Require(characters == encoded.size(), "the encoding has its length");
  std::vector<BYTE> again(CVXBase64Encoder::DecodedSize(characters) + 1);
  const size_t m = codec.Decode(encoded.data(), characters, again.data(), again.size());
  Require(m == n && std::memcmp(again.data(), out.data(), n) == 0, "the re-encoding decodes to the same bytes");
  return 0;
}
