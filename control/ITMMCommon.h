#pragma once
// The common filter interface in its two levels: the filter's name and graph state, its
// pins, and the whole settings set moved to and from a file, the registry or memory. Each
// level derives from the one before and adds its operations at the end; the order is the
// interface's binary contract. Every operation with a pin index answers E_INVALIDARG for an
// index other than 0 before anything else.
#include "platform/com/Dispatch.h"

// {3F6C2B1E-9D47-4A8E-B5C3-71E0A9D4F265}
inline constexpr IID IID_ITMMCommon1 = {0x3F6C2B1E, 0x9D47, 0x4A8E, {0xB5, 0xC3, 0x71, 0xE0, 0xA9, 0xD4, 0xF2, 0x65}};
// {C81A5E0D-36F2-4B9C-8E17-D24B6A03F9C8}
inline constexpr IID IID_ITMMCommon = {0xC81A5E0D, 0x36F2, 0x4B9C, {0x8E, 0x17, 0xD2, 0x4B, 0x6A, 0x03, 0xF9, 0xC8}};

struct ITMMCommon1 : IDispatch {
  virtual HRESULT get_FilterName(BSTR* pName) = 0;                                       // 1
  virtual HRESULT ExportSettings(BSTR FileName) = 0;                                     // 2
  virtual HRESULT ImportSettings(BSTR FileName) = 0;                                     // 3
  virtual HRESULT LoadSettings() = 0;                                                    // 4
  virtual HRESULT CommitSettings() = 0;                                                  // 5
  virtual HRESULT LoadFromMemory(BYTE* pMem) = 0;                                        // 6
  virtual HRESULT WriteToMemory(BYTE* pMem, LONG* lSize) = 0;                            // 7
  virtual HRESULT get_FilterState(LONG* pState) = 0;                                     // 8
  virtual HRESULT get_InputPinsCount(LONG* pCount) = 0;                                  // 9
  virtual HRESULT get_OutputPinsCount(LONG* pCount) = 0;                                 // 10
  virtual HRESULT get_InputPinName(LONG nPinIndex, BSTR* pName) = 0;                     // 11
  virtual HRESULT get_OutputPinName(LONG nPinIndex, BSTR* pName) = 0;                    // 12
  virtual HRESULT get_IsTEVOInputPinConnected(LONG nPinIndex, VARIANT_BOOL* pVal) = 0;   // 13
  virtual HRESULT get_IsTEVOOutputPinConnected(LONG nPinIndex, VARIANT_BOOL* pVal) = 0;  // 14
  virtual HRESULT get_InputPinStreamType(LONG nPinIndex, LONG* pVal) = 0;                // 15
  virtual HRESULT get_OutputPinStreamType(LONG nPinIndex, LONG* pVal) = 0;               // 16
  virtual HRESULT get_InWidth(LONG nPinIndex, LONG* pVal) = 0;                           // 17
  virtual HRESULT get_InHeight(LONG nPinIndex, LONG* pVal) = 0;                          // 18
  virtual HRESULT get_OutWidth(LONG nPinIndex, LONG* pVal) = 0;                          // 19
  virtual HRESULT get_OutHeight(LONG nPinIndex, LONG* pVal) = 0;                         // 20
  virtual HRESULT get_InBits(LONG nPinIndex, LONG* pVal) = 0;                            // 21
  virtual HRESULT get_OutBits(LONG nPinIndex, LONG* pVal) = 0;                           // 22
  virtual HRESULT get_InChannels(LONG nPinIndex, LONG* pVal) = 0;                        // 23
  virtual HRESULT get_OutChannels(LONG nPinIndex, LONG* pVal) = 0;                       // 24
  virtual HRESULT get_InBitsPerSample(LONG nPinIndex, LONG* pVal) = 0;                   // 25
  virtual HRESULT get_OutBitsPerSample(LONG nPinIndex, LONG* pVal) = 0;                  // 26
  virtual HRESULT get_InSamplesPerSec(LONG nPinIndex, LONG* pVal) = 0;                   // 27
  virtual HRESULT get_OutSamplesPerSec(LONG nPinIndex, LONG* pVal) = 0;                  // 28
};

struct ITMMCommon : ITMMCommon1 {
  virtual HRESULT get_InputAspectRatioX(LONG nPinIndex, LONG* pVal) = 0;      // 29
  virtual HRESULT get_InputAspectRatioY(LONG nPinIndex, LONG* pVal) = 0;      // 30
  virtual HRESULT get_InputPinStreamSubType(LONG nPinIndex, BSTR* pVal) = 0;  // 31
};

DEINT_DECLARE_IID(ITMMCommon1, IID_ITMMCommon1);
DEINT_DECLARE_IID(ITMMCommon, IID_ITMMCommon);

class CDispatchTable;
// The late-bound description of ITMMCommon: the 31 operations with their DISPIDs.
const CDispatchTable& CommonDispatchTable();

// DISPIDs the dispatcher serves itself (the memory members take and give byte arrays), and
// those of the loads whose failure it describes.
inline constexpr DISPID kDispidImportSettings = 3;
inline constexpr DISPID kDispidLoadSettings = 4;
inline constexpr DISPID kDispidLoadFromMemory = 6;
inline constexpr DISPID kDispidWriteToMemory = 7;
