// The sheet's request bodies: any bytes give a decoded input or answer, or a refusal with a
// reason, never both and never a crash; what decodes stays within the decoder's bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzSupport.h"
#include "RequestDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const Decoded<SheetInput> input = DecodeSheetInput(body);
  RequireProperty("ui_request", input.value.has_value() != !input.refusal.empty(), "an input or a refusal");
  if (input.value) {
    RequireProperty("ui_request", input.value->control != nullptr, "a decoded input names a control");
    RequireProperty("ui_request", input.value->text.size() <= kMaxRequestBytes, "the text within the body's bound");
    if (input.value->action == SheetAction::Spin)
      RequireProperty("ui_request", input.value->steps != 0, "a spin steps");
  }
  const Decoded<SheetAnswer> answer = DecodeSheetAnswer(body);
  RequireProperty("ui_request", answer.value.has_value() != !answer.refusal.empty(), "an answer or a refusal");
  if (answer.value && answer.value->chosen)
    RequireProperty("ui_request", !answer.value->name.empty() && answer.value->name[0] == '/', "an absolute name");
  return 0;
}
