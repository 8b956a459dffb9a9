#pragma once

#include <cstdint>

// Status of a platform or library call: negative means failure, zero or positive success.
using HRESULT = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);

// The failure status of a system error: 0x80070000 | errno (ENOENT gives 0x80070002).
constexpr HRESULT HRESULTFromSystemError(int error) {
  return static_cast<HRESULT>(0x80070000u | (static_cast<std::uint32_t>(error) & 0xFFFFu));
}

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
