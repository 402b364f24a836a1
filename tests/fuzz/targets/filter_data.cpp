// The input is a FilterData value as the filter mapper reads it from the registry. Decoding
// never reads past the bytes; what decodes is exactly what encoding the decoded record writes,
// so no count or length can claim more than the bytes hold.
#include <cstdint>
#include <vector>

#include "platform/dshow/FilterMapper.h"

#include "FuzzSupport.h"

namespace {

void Require(bool holds, const char* what) { RequireProperty("filter_data", holds, what); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<DecodedFilterData> decoded = DecodeFilterData(data, size);
  if (!decoded) return 0;
  std::vector<REGFILTERPINS> pins;
  std::vector<std::vector<REGPINTYPES>> types(decoded->pins.size());
  for (size_t i = 0; i < decoded->pins.size(); ++i) {
    const DecodedPin& p = decoded->pins[i];
    for (const auto& [major, minor] : p.mediaTypes) types[i].push_back(REGPINTYPES{&major, &minor});
    pins.push_back(REGFILTERPINS{p.name.c_str(), (p.flags & kRegPinRendered) != 0, (p.flags & kRegPinOutput) != 0,
                                 (p.flags & kRegPinZero) != 0, (p.flags & kRegPinMany) != 0, &p.connectsToFilter,
                                 p.connectsToPin.c_str(), static_cast<UINT>(types[i].size()), types[i].data()});
  }
  const REGFILTER2 record{1, decoded->merit, static_cast<ULONG>(pins.size()), pins.data()};
  const std::vector<BYTE> encoded = EncodeFilterData(record);
  Require(encoded == std::vector<BYTE>(data, data + size), "a decoded record encodes to the same bytes");
  return 0;
}
