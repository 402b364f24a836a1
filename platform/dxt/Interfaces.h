#pragma once
// Effect-object interfaces: a transform that reads input surfaces and writes output surfaces,
// the surfaces with their bounds and generation numbers, and the pointers through which a
// locked surface is read and written as premultiplied 32-bit samples. Declarations only, and
// only the methods this system calls or serves.
//
// Departure from the platform: the pointers' MoveToRow, UnpackPremult and PackPremult return
// a result, so that a move or a run past the locked area is refused rather than undefined.
#include "platform/com/Types.h"

// A premultiplied sample: colour components already multiplied by alpha, in memory order.
struct DXPMSAMPLE {
  BYTE Blue;
  BYTE Green;
  BYTE Red;
  BYTE Alpha;
};
static_assert(sizeof(DXPMSAMPLE) == 4, "a sample is 32 bits");

// How a bounds record is to be read.
enum DXBNDTYPE : int32_t {
  DXBT_DISCRETE = 0,    // LONG pixel edges
  DXBT_DISCRETE64 = 1,  // LONGLONG edges
  DXBT_CONTINUOUS = 2,  // float edges
  DXBT_CONTINUOUS64 = 3,
};
// The dimensions of a bounds record.
enum DXBNDID : int32_t { DXB_X = 0, DXB_Y = 1, DXB_Z = 2, DXB_T = 3 };

// One dimension: [Min, Max).
struct DXDBND {
  LONG Min;
  LONG Max;
};
struct DXDBND64 {
  LONGLONG Min;
  LONGLONG Max;
};
struct DXCBND {
  float Min;
  float Max;
};
struct DXCBND64 {
  double Min;
  double Max;
};

struct DXBNDS {
  DXBNDTYPE eType;
  union {
    DXDBND D[4];
    DXDBND64 LD[4];
    DXCBND C[4];
    DXCBND64 LC[4];
  } u;
};

// A position in four dimensions; the transform here takes no placement.
struct DXVEC {
  DXBNDTYPE eType;
  union {
    LONG D[4];
    LONGLONG LD[4];
    float C[4];
    double LC[4];
  } u;
};

// LockSurface flags.
enum : DWORD {
  DXLOCKF_READ = 0,
  DXLOCKF_READWRITE = 1,
};
// LockSurface time-out that never expires.
constexpr ULONG DXTIMEOUT_INFINITE = 0xFFFFFFFFu;

// GetInOutInfo flags: an input or output that a transform can do without.
enum : DWORD { DXINOUTF_OPTIONAL = 1 };

// Generation numbers: an object's number grows whenever what it shows changes.
struct IDXBaseObject : IUnknown {
  virtual HRESULT GetGenerationId(ULONG* pID) = 0;
  virtual HRESULT IncrementGenerationId(BOOL bRefresh) = 0;
  virtual HRESULT GetObjectSize(ULONG* pcbSize) = 0;
};

struct IDXTransform : IDXBaseObject {
  virtual HRESULT Setup(IUnknown* const* punkInputs, ULONG ulNumInputs, IUnknown* const* punkOutputs,
                        ULONG ulNumOutputs, DWORD dwFlags) = 0;
  virtual HRESULT Execute(const GUID* pRequestID, const DXBNDS* pClipBnds, const DXVEC* pPlacement) = 0;
  virtual HRESULT MapBoundsIn2Out(const DXBNDS* pInBounds, ULONG ulNumInBnds, ULONG ulOutIndex, DXBNDS* pOutBounds) = 0;
  virtual HRESULT MapBoundsOut2In(ULONG ulOutIndex, const DXBNDS* pOutBounds, ULONG ulInIndex, DXBNDS* pInBounds) = 0;
  virtual HRESULT SetMiscFlags(DWORD dwMiscFlags) = 0;
  virtual HRESULT GetMiscFlags(DWORD* pdwMiscFlags) = 0;
  // pIDs receives up to *pcIDs interface identifiers of the objects the slot takes.
  virtual HRESULT GetInOutInfo(BOOL bIsOutput, ULONG ulIndex, DWORD* pdwFlags, GUID* pIDs, ULONG* pcIDs,
                               IUnknown** ppUnkCurrentObject) = 0;
  virtual HRESULT SetQuality(float fQuality) = 0;
  virtual HRESULT GetQuality(float* pfQuality) = 0;
};

struct IDXSurface : IDXBaseObject {
  virtual HRESULT GetBounds(DXBNDS* pBounds) = 0;
  // Locks pBounds (null: the whole surface) for reading (DXLOCKF_READ, riid
  // IID_IDXARGBReadPtr) or reading and writing (DXLOCKF_READWRITE, either pointer
  // identifier). The lock lasts as long as the pointer; ulTimeOut is in milliseconds.
  // *pulGenerationId (when given) receives the surface's generation at the lock.
  virtual HRESULT LockSurface(const DXBNDS* pBounds, ULONG ulTimeOut, DWORD dwFlags, REFIID riid, void** ppPointer,
                              ULONG* pulGenerationId) = 0;
};

// A read position inside a locked area: a row and a pixel within it.
struct IDXARGBReadPtr : IUnknown {
  // To pixel 0 of row y of the locked area; a row outside it is refused.
  virtual HRESULT MoveToRow(ULONG y) = 0;
  // cSamples samples from the current pixel on, premultiplied; bMove advances the pixel past
  // them. More samples than the row has left is refused and reads nothing.
  virtual HRESULT UnpackPremult(DXPMSAMPLE* pSamples, ULONG cSamples, BOOL bMove) = 0;
};

struct IDXARGBReadWritePtr : IDXARGBReadPtr {
  // Writes cSamples premultiplied samples from the current pixel on, as UnpackPremult reads.
  virtual HRESULT PackPremult(const DXPMSAMPLE* pSamples, ULONG cSamples, BOOL bMove) = 0;
};

inline constexpr IID IID_IDXBaseObject = {0x17B59B2B, 0x9CC8, 0x11D1, {0x90, 0x53, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0x9D}};
inline constexpr IID IID_IDXTransform = {0x30A5FB78, 0xE11F, 0x11D1, {0x90, 0x64, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0x9D}};
inline constexpr IID IID_IDXSurface = {0xB39FD73F, 0xE139, 0x11D1, {0x90, 0x65, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0x9D}};
inline constexpr IID IID_IDXARGBReadPtr = {
    0xEAAAC2D6, 0xC290, 0x11D1, {0x90, 0x5D, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0x9D}};
inline constexpr IID IID_IDXARGBReadWritePtr = {
    0xEAAAC2D7, 0xC290, 0x11D1, {0x90, 0x5D, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0x9D}};

#include "platform/com/InterfaceId.h"

DEINT_DECLARE_IID(IDXBaseObject, IID_IDXBaseObject);
DEINT_DECLARE_IID(IDXTransform, IID_IDXTransform);
DEINT_DECLARE_IID(IDXSurface, IID_IDXSurface);
DEINT_DECLARE_IID(IDXARGBReadPtr, IID_IDXARGBReadPtr);
DEINT_DECLARE_IID(IDXARGBReadWritePtr, IID_IDXARGBReadWritePtr);
