// System error codes of the installer code and their texts. The installer
// code speaks in Windows codes (Win32 errors, Windows Sockets errors and
// HRESULTs); this layer maps the Linux errno and resolver codes onto them,
// and gives each code the system's text (strerror or gai_strerror of the
// Linux code it stands for, or a text of this table where Linux has none).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace PAL {

using HRESULT = std::int32_t;

inline constexpr HRESULT kS_OK = 0;
inline constexpr HRESULT kS_FALSE = 1;
inline constexpr HRESULT kE_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT kE_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT kE_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
inline constexpr HRESULT kE_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT kE_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT kE_ACCESSDENIED = static_cast<HRESULT>(0x80070005);
inline constexpr HRESULT kCO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);
inline constexpr HRESULT kRPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106);
inline constexpr HRESULT kE_ADS_PROPERTY_NOT_FOUND = static_cast<HRESULT>(0x8000500D);

// Win32 error codes used by the installer code.
enum Win32Error : int {
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorAccessDenied = 5,
  kErrorOutOfMemory = 14,
  kErrorNoMoreFiles = 18,
  kErrorFileExists = 80,
  kErrorInvalidParameter = 87,
  kErrorAlreadyExists = 183,
  kErrorBadNetPath = 53,
  kErrorNoneMapped = 1332,
  kErrorInternalError = 1359,
};

// Windows Sockets error codes used by the installer code.
enum WinSockError : int {
  kWSAEINVAL = 10022,
  kWSAEAFNOSUPPORT = 10047,
  kWSAEADDRNOTAVAIL = 10049,
  kWSAENETDOWN = 10050,
  kWSAVERNOTSUPPORTED = 10092,
  kWSAHOST_NOT_FOUND = 11001,
  kWSATRY_AGAIN = 11002,
  kWSANO_RECOVERY = 11003,
};

// A Win32 or Windows Sockets code c greater than 0 becomes
// 0x80070000 OR (c AND 0xFFFF); 0 and negative values (already HRESULTs)
// pass unchanged.
constexpr HRESULT HResultFromWin32(std::int64_t code) {
  return code > 0 ? static_cast<HRESULT>(0x80070000u | (static_cast<std::uint32_t>(code) & 0xFFFFu))
                  : static_cast<HRESULT>(code);
}

// The Win32 code of a file-system errno value (ERROR_INTERNAL_ERROR for one
// this table does not know).
int Win32ErrorFromErrno(int err);
// The Windows Sockets code of a socket errno value.
int WinSockErrorFromErrno(int err);
// The Windows Sockets code of a getaddrinfo result (err: errno for EAI_SYSTEM).
int WinSockErrorFromAddrInfo(int eai, int err);

// The system's text of a Win32 code, a Windows Sockets code or an HRESULT
// (an HRESULT of the Win32 facility is looked up by its Win32 code); nothing
// when the system has no text for it.
std::optional<std::u16string> SystemMessageText(std::uint32_t code);

}  // namespace PAL
