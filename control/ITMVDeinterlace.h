/*
 * Lets a host read and change the filter's deinterlace settings, either by direct call through the
 * vtable or by name through IDispatch. CFilterDispatchImpl implements the last level, so one
 * object serves all three identifiers. No values are kept here; they live in the settings record
 * that the implementation reaches through its host. An operation's declaration, its override and
 * its row in the dispatch table have to agree.
 */
#pragma once
// The deinterlace control interface in its three levels. Each level derives from the
// one before and adds its operations at the end; the order of the operations is the
// interface's binary contract and must not change. Booleans are automation booleans
// (-1 true, 0 false); a property's get and put share its DISPID.
#include "engine/DeinterlaceSettings.h"
#include "platform/com/Dispatch.h"

// {A6AE9FBD-E115-4CE9-B23F-EA0FE24C5FE2}
inline constexpr IID IID_ITMVDeinterlace1 = {
    0xA6AE9FBD, 0xE115, 0x4CE9, {0xB2, 0x3F, 0xEA, 0x0F, 0xE2, 0x4C, 0x5F, 0xE2}};
// {F432934E-88C3-4A85-836D-A2737BEED018}
inline constexpr IID IID_ITMVDeinterlace2 = {
    0xF432934E, 0x88C3, 0x4A85, {0x83, 0x6D, 0xA2, 0x73, 0x7B, 0xEE, 0xD0, 0x18}};
// {1CAD91AA-1CA0-4142-B00E-621F9C5D73B9}
inline constexpr IID IID_ITMVDeinterlace = {
    0x1CAD91AA, 0x1CA0, 0x4142, {0xB0, 0x0E, 0x62, 0x1F, 0x9C, 0x5D, 0x73, 0xB9}};

// The trailing numbers are DISPIDs, not vtable positions: get_InWidth has DISPID 6 but is the
// ninth operation, since the first three properties take two slots each. The Invoke flags choose
// between the halves of a property: DISPID 12 is get_DoubleFrameRate as a property get and
// put_DoubleFrameRate as a property put.
struct ITMVDeinterlace1 : IDispatch {
  virtual HRESULT get_Enabled(VARIANT_BOOL* pVal) = 0;                   // 1
  virtual HRESULT put_Enabled(VARIANT_BOOL newVal) = 0;                  // 1
  virtual HRESULT get_Even(VARIANT_BOOL* pVal) = 0;                      // 2
  virtual HRESULT put_Even(VARIANT_BOOL newVal) = 0;                     // 2
  virtual HRESULT get_Resize(VARIANT_BOOL* pVal) = 0;                    // 3
  virtual HRESULT put_Resize(VARIANT_BOOL newVal) = 0;                   // 3
  virtual HRESULT get_IsTEVOInputPinConnected(VARIANT_BOOL* pVal) = 0;   // 4
  virtual HRESULT get_IsTEVOOutputPinConnected(VARIANT_BOOL* pVal) = 0;  // 5
  // These six describe the pin connections, not settings, and so have no put. An unconnected pin
  // gives -1, so check for it before using a value in arithmetic.
  virtual HRESULT get_InWidth(LONG* pVal) = 0;                           // 6
  virtual HRESULT get_InHeight(LONG* pVal) = 0;                          // 7
  virtual HRESULT get_OutWidth(LONG* pVal) = 0;                          // 8
  virtual HRESULT get_OutHeight(LONG* pVal) = 0;                         // 9
  virtual HRESULT get_InBits(LONG* pVal) = 0;                            // 10
  virtual HRESULT get_OutBits(LONG* pVal) = 0;                           // 11
  virtual HRESULT get_DoubleFrameRate(VARIANT_BOOL* pVal) = 0;           // 12
  // Storing a change here can lead to a downstream reconnect, so a failure may come from the
  // reconnect, after the new value is already stored.
  virtual HRESULT put_DoubleFrameRate(VARIANT_BOOL newVal) = 0;          // 12
  virtual HRESULT get_StartWithEvenFrame(VARIANT_BOOL* pVal) = 0;        // 13
  virtual HRESULT put_StartWithEvenFrame(VARIANT_BOOL newVal) = 0;       // 13
  virtual HRESULT get_EnableROI(VARIANT_BOOL* pVal) = 0;                 // 14
  virtual HRESULT put_EnableROI(VARIANT_BOOL newVal) = 0;                // 14
  // Each side is an operation of its own, so the streaming thread can run between the calls that
  // move the rectangle and see some sides new and others old.
  virtual HRESULT get_ROILeft(LONG* pVal) = 0;                           // 15
  virtual HRESULT put_ROILeft(LONG newVal) = 0;                          // 15
  virtual HRESULT get_ROITop(LONG* pVal) = 0;                            // 16
  virtual HRESULT put_ROITop(LONG newVal) = 0;                           // 16
  virtual HRESULT get_ROIRight(LONG* pVal) = 0;                          // 17
  virtual HRESULT put_ROIRight(LONG newVal) = 0;                         // 17
  virtual HRESULT get_ROIBottom(LONG* pVal) = 0;                         // 18
  virtual HRESULT put_ROIBottom(LONG newVal) = 0;                        // 18
  virtual HRESULT get_EnableGlobalPattern(VARIANT_BOOL* pVal) = 0;       // 19
  virtual HRESULT put_EnableGlobalPattern(VARIANT_BOOL newVal) = 0;      // 19
  // All four values go in one operation, so a frame cannot see the counts of one pattern with the
  // flag of another.
  virtual HRESULT SetGlobalPattern(LONG PreambleFrames, LONG NoDeinterlaceFrames, LONG DeinterlaceFrames,
                                   VARIANT_BOOL DeintPreamble) = 0;  // 20
  virtual HRESULT GetGlobalPattern(LONG* pPreambleFrames, LONG* pNoDeinterlaceFrames, LONG* pDeinterlaceFrames,
                                   VARIANT_BOOL* pDeintPreamble) = 0;       // 21
  virtual HRESULT AddSegment(LONG Index) = 0;                               // 22
  virtual HRESULT RemoveSegment(LONG Index) = 0;                            // 23
  virtual HRESULT SetSegmentData(LONG Index, LONG SegmentData) = 0;         // 24
  virtual HRESULT GetSegmentData(LONG Index, LONG* pSegmentData) = 0;       // 25
  virtual HRESULT get_SegmentsCount(LONG* pVal) = 0;                        // 26
  // Takes no index: one format holds for the whole segment list.
  virtual HRESULT get_SegmentsTimeFormat(sSEGMENT_TIME_FORMAT* pVal) = 0;   // 27
  virtual HRESULT put_SegmentsTimeFormat(sSEGMENT_TIME_FORMAT newVal) = 0;  // 27
  virtual HRESULT GetSegmentStartTime(LONG Index, LONG* pHours, LONG* pMinutes, LONG* pSeconds,
                                      LONG* pMilliSeconds) = 0;  // 28
  virtual HRESULT SetSegmentStartTime(LONG Index, LONG Hours, LONG Minutes, LONG Seconds,
                                      LONG MilliSeconds) = 0;                                        // 29
  virtual HRESULT GetSegmentStartFrame(LONG Index, LONGLONG* pStartFrame) = 0;                       // 30
  virtual HRESULT SetSegmentStartFrame(LONG Index, LONGLONG StartFrame) = 0;                         // 31
  virtual HRESULT GetSegmentOperationMode(LONG Index, sSEGMENT_OPERATION_MODE* pOperationMode) = 0;  // 32
  virtual HRESULT SetSegmentOperationMode(LONG Index, sSEGMENT_OPERATION_MODE OperationMode) = 0;    // 33
  virtual HRESULT GetSegmentPattern(LONG Index, LONG* pPreambleFrames, LONG* pIgnoreFrames, LONG* pDeinterlaceFrames,
                                    VARIANT_BOOL* pDeintPreamble) = 0;  // 34
  virtual HRESULT SetSegmentPattern(LONG Index, LONG PreambleFrames, LONG IgnoreFrames, LONG DeinterlaceFrames,
                                    VARIANT_BOOL DeintPreamble) = 0;                             // 35
  virtual HRESULT get_FrameRate(double* pVal) = 0;                                               // 36
  virtual HRESULT put_FrameRate(double newVal) = 0;                                              // 36
  virtual HRESULT get_EnableProtectedArea(VARIANT_BOOL* pVal) = 0;                               // 37
  virtual HRESULT put_EnableProtectedArea(VARIANT_BOOL newVal) = 0;                              // 37
  // The order is left, right, top, bottom, unlike a RECT or the ROI properties above. Arguments in
  // RECT order, such as 0, 0, 720, 576, would compile and arrive as Left 0, Right 0, Top 720,
  // Bottom 576.
  virtual HRESULT SetProtectedAreaParams(LONG Left, LONG Right, LONG Top, LONG Bottom) = 0;      // 38
  virtual HRESULT GetProtectedAreaParams(LONG* Left, LONG* Right, LONG* Top, LONG* Bottom) = 0;  // 39
  virtual HRESULT get_DeinterlaceSettingsImportState(VARIANT_BOOL* pVal) = 0;                    // 40
  virtual HRESULT put_DeinterlaceSettingsImportState(VARIANT_BOOL newVal) = 0;                   // 40
  virtual HRESULT get_ROISettingsImportState(VARIANT_BOOL* pVal) = 0;                            // 41
  virtual HRESULT put_ROISettingsImportState(VARIANT_BOOL newVal) = 0;                           // 41
  virtual HRESULT get_AutoDeinterlace(VARIANT_BOOL* pVal) = 0;                                   // 42
  virtual HRESULT put_AutoDeinterlace(VARIANT_BOOL newVal) = 0;                                  // 42
  virtual HRESULT ResetToDefaults() = 0;                                                         // 43

 protected:
  // Protected and not virtual: a client cannot delete through an interface pointer and must call
  // Release, and no destructor entry enters the vtable, where it would shift the operations of the
  // next level.
  ~ITMVDeinterlace1() = default;
};

struct ITMVDeinterlace2 : ITMVDeinterlace1 {
  virtual HRESULT get_MergeFields(VARIANT_BOOL* pVal) = 0;   // 44
  virtual HRESULT put_MergeFields(VARIANT_BOOL newVal) = 0;  // 44
  virtual HRESULT ResetToDefaultsEx(LONG ApiLevel) = 0;      // 45

 protected:
  ~ITMVDeinterlace2() = default;
};

// A further operation needs a new level with its own identifier, because clients that ask for this
// one rely on exactly these slots. Its DISPIDs would go on from 47.
struct ITMVDeinterlace : ITMVDeinterlace2 {
  virtual HRESULT get_AutoDeinterlaceSensitivity(double* pVal) = 0;   // 46
  virtual HRESULT put_AutoDeinterlaceSensitivity(double newVal) = 0;  // 46

 protected:
  ~ITMVDeinterlace() = default;
};

// Type and identifier must match level by level: a pointer typed as ITMVDeinterlace but obtained
// with the level 1 identifier could lead to an object without the slots of DISPIDs 44 to 46.
DEINT_DECLARE_IID(ITMVDeinterlace1, IID_ITMVDeinterlace1);
DEINT_DECLARE_IID(ITMVDeinterlace2, IID_ITMVDeinterlace2);
DEINT_DECLARE_IID(ITMVDeinterlace, IID_ITMVDeinterlace);

// The late-bound description of ITMVDeinterlace: one row per operation.
class CDispatchTable;
// GetIDsOfNames and Invoke work from this table, so an operation without a row can be called
// through the vtable but not by name.
const CDispatchTable& DeinterlaceDispatchTable();
