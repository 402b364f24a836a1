// The late-bound description of ITMMCommon. The gets that take a pin index are methods here
// (a property get has one out argument only); the part's Invoke also takes them as property
// gets, with the value as the call's result. The memory members move byte arrays, which
// the part's Invoke serves itself; their rows give their names and arguments.
#include "control/ITMMCommon.h"
#include "platform/com/DispatchTable.h"

namespace {

using Rows = DispRows<ITMMCommon>;
using I1 = ITMMCommon1;
using I2 = ITMMCommon;

HRESULT ServedByTheDispatcher(void*, DispCallFrame&) { return E_UNEXPECTED; }

#define DEINT_PIN_GET(I, Name, Dispid, Vt) \
  Rows::Method<&I::get_##Name>(#Name, Dispid, {{"nPinIndex", VT_I4}, {"pVal", Vt}})

constexpr DispMember kMembers[] = {
    Rows::Get<&I1::get_FilterName>("FilterName", 1, VT_BSTR),
    Rows::Method<&I1::ExportSettings>("ExportSettings", 2, {{"FileName", VT_BSTR}}),
    Rows::Method<&I1::ImportSettings>("ImportSettings", 3, {{"FileName", VT_BSTR}}),
    Rows::Method<&I1::LoadSettings>("LoadSettings", 4),
    Rows::Method<&I1::CommitSettings>("CommitSettings", 5),
    DispMember{"LoadFromMemory",
               kDispidLoadFromMemory,
               DispKind::Method,
               1,
               {{"pMem", static_cast<VARTYPE>(VT_ARRAY | VT_UI1), false}},
               &ServedByTheDispatcher},
    DispMember{"WriteToMemory", kDispidWriteToMemory, DispKind::Method, 0, {}, &ServedByTheDispatcher},
    Rows::Get<&I1::get_FilterState>("FilterState", 8, VT_I4),
    Rows::Get<&I1::get_InputPinsCount>("InputPinsCount", 9, VT_I4),
    Rows::Get<&I1::get_OutputPinsCount>("OutputPinsCount", 10, VT_I4),
    DEINT_PIN_GET(I1, InputPinName, 11, VT_BSTR),
    DEINT_PIN_GET(I1, OutputPinName, 12, VT_BSTR),
    DEINT_PIN_GET(I1, IsTEVOInputPinConnected, 13, VT_BOOL),
    DEINT_PIN_GET(I1, IsTEVOOutputPinConnected, 14, VT_BOOL),
    DEINT_PIN_GET(I1, InputPinStreamType, 15, VT_I4),
    DEINT_PIN_GET(I1, OutputPinStreamType, 16, VT_I4),
    DEINT_PIN_GET(I1, InWidth, 17, VT_I4),
    DEINT_PIN_GET(I1, InHeight, 18, VT_I4),
    DEINT_PIN_GET(I1, OutWidth, 19, VT_I4),
    DEINT_PIN_GET(I1, OutHeight, 20, VT_I4),
    DEINT_PIN_GET(I1, InBits, 21, VT_I4),
    DEINT_PIN_GET(I1, OutBits, 22, VT_I4),
    DEINT_PIN_GET(I1, InChannels, 23, VT_I4),
    DEINT_PIN_GET(I1, OutChannels, 24, VT_I4),
    DEINT_PIN_GET(I1, InBitsPerSample, 25, VT_I4),
    DEINT_PIN_GET(I1, OutBitsPerSample, 26, VT_I4),
    DEINT_PIN_GET(I1, InSamplesPerSec, 27, VT_I4),
    DEINT_PIN_GET(I1, OutSamplesPerSec, 28, VT_I4),
    DEINT_PIN_GET(I2, InputAspectRatioX, 29, VT_I4),
    DEINT_PIN_GET(I2, InputAspectRatioY, 30, VT_I4),
    DEINT_PIN_GET(I2, InputPinStreamSubType, 31, VT_BSTR),
};

#undef DEINT_PIN_GET

// One row per operation, DISPIDs 1 to 31 in order.
consteval bool EveryOperationOnce() {
  if (std::size(kMembers) != 31) throw "the interface has 31 operations";
  for (size_t i = 0; i < std::size(kMembers); ++i) {
    if (kMembers[i].dispid != static_cast<DISPID>(i + 1)) throw "the rows follow the DISPIDs";
  }
  return true;
}
static_assert(EveryOperationOnce());

constexpr CDispatchTable kTable{kMembers};

}  // namespace

const CDispatchTable& CommonDispatchTable() { return kTable; }
