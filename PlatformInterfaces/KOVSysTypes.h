#pragma once

#include <cstdint>

// Status of a platform or library call: negative means failure, zero or positive success.
using HRESULT = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);

// System types named by the virtual operations of KOVBaseUnknown. The platform only passes them
// through; nothing here looks inside them.
struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
struct ITypeInfo;
struct tagDISPPARAMS;
struct tagVARIANT;
struct tagEXCEPINFO;
class KOVMetaClass;
class KOVSysChangeComponentStateContext;
