#pragma once
// Class objects: a table of factory templates, one per class a module serves,
// and the class factory that creates instances from a template.
#include "platform/com/ComObject.h"
#include "platform/com/InterfaceId.h"
#include "platform/com/Types.h"

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  virtual HRESULT LockServer(BOOL fLock) = 0;
};
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
DEINT_DECLARE_IID(IClassFactory, IID_IClassFactory);

// The media framework's filter setup record, defined with the registration code.
struct AMOVIESETUP_FILTER;

// Creates an object with the given outer unknown (null when not aggregated). On
// failure it stores a failure code in *phr and returns null; an object returned
// together with a failure code is deleted by the caller. *phr starts as S_OK.
using LPFNNewCOMObject = CUnknown* (*)(IUnknown* pUnkOuter, HRESULT* phr);
// Called with TRUE when the module loads and FALSE when it unloads.
using LPFNInitRoutine = void (*)(BOOL bLoading, const CLSID* rclsid);

struct CFactoryTemplate {
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  BOOL IsClassID(REFCLSID rclsid) const { return m_ClsID != nullptr && *m_ClsID == rclsid ? TRUE : FALSE; }
  CUnknown* CreateInstance(IUnknown* pUnkOuter, HRESULT* phr) const;
};

class CClassFactory final : public CUnknown, public IClassFactory {
 public:
  explicit CClassFactory(const CFactoryTemplate* pTemplate);

  DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // An outer object may ask only for IID_IUnknown (else CLASS_E_NOAGGREGATION).
  // The new object is handed out through its NonDelegatingQueryInterface, so it
  // is deleted again when it lacks riid. A failing creation routine's code is
  // returned as is.
  HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override;
  // Adds or removes a module server lock (see ModuleLockServer).
  HRESULT LockServer(BOOL fLock) override;

 private:
  const CFactoryTemplate* m_pTemplate;
};

// DllGetClassObject over a template table: *ppv = null first; riid must be
// IID_IUnknown or IID_IClassFactory (else E_NOINTERFACE); a CLSID without a
// template, or whose template has no creation routine, gives CLASS_E_CLASSNOTAVAILABLE; the class factory comes back
// with one reference.
HRESULT GetClassObjectFromTemplates(const CFactoryTemplate* templates, int count, REFCLSID rclsid, REFIID riid,
                                    void** ppv);

// Runs every template's initialisation routine (those that have one).
void RunTemplateInitRoutines(const CFactoryTemplate* templates, int count, BOOL bLoading);
