#pragma once

#include <atomic>

#include "KOVPlatformExport.h"
#include "KOVSysTypes.h"

// Root class of every platform component. Components are reference counted: a new component
// starts with one reference, held by whoever created it, and destroys itself when Release drops
// the last one. AddRef and Release may be called from any thread.
//
// The order of the virtual operations is part of the platform's binary interface: do not reorder.
class KOVPLATFORM_API KOVBaseUnknown {
 public:
  enum ComponentState { ComponentCreated = 0, ComponentInitialized = 1, ComponentDeleted = 2 };

  KOVBaseUnknown();
  KOVBaseUnknown(const KOVBaseUnknown&) = delete;
  KOVBaseUnknown& operator=(const KOVBaseUnknown&) = delete;

  virtual HRESULT QueryInterface(const GUID& interfaceId, void** object);
  virtual unsigned long AddRef();
  virtual unsigned long Release();
  virtual HRESULT GetTypeInfoCount(unsigned int* count);
  virtual HRESULT GetTypeInfo(unsigned int index, unsigned long locale, ITypeInfo** typeInfo);
  virtual HRESULT GetIDsOfNames(const GUID& interfaceId, wchar_t** names, unsigned int count,
                                unsigned long locale, long* dispatchIds);
  virtual HRESULT Invoke(long dispatchId, const GUID& interfaceId, unsigned long locale,
                         unsigned short flags, tagDISPPARAMS* parameters, tagVARIANT* result,
                         tagEXCEPINFO* exception, unsigned int* argumentError);
  virtual KOVBaseUnknown* QueryInterface(const char* interfaceName) const;
  virtual ~KOVBaseUnknown();
  virtual KOVMetaClass* GetMetaObject() const;
  // Name of the component's class.
  virtual const char* IsA() const;
  // Whether the component's class is, or derives from, the named class.
  virtual int IsAKindOf(const char* className) const;
  virtual KOVBaseUnknown* GetImpl(int kind = 0) const;
  virtual KOVBaseUnknown* SetImpl(KOVBaseUnknown* implementation);
  virtual int IsNull() const;
  virtual int IsEqual(const KOVBaseUnknown* other) const;
  virtual HRESULT ChangeComponentState(ComponentState from, ComponentState to,
                                       const KOVSysChangeComponentStateContext* context);

 private:
  std::atomic<unsigned long> references_{1};
};
