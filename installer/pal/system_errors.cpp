/*
 * Translates over one constant table in both directions: errno values to Windows codes, and
 * Windows codes to text. Both searches run from the top and stop at the first row that fits, so
 * row order decides between rows that share a code or an errno. Resolver results take a separate
 * switch, which passes EAI_SYSTEM on to the errno search. A text comes from the row itself, from
 * the resolver or from the operating system, in that order, and is then widened to UTF-16.
 */
#include "installer/pal/system_errors.h"

#include <cerrno>
#include <netdb.h>

#include "installer/pal/utf.h"
#include "platform/os_error.h"

namespace PAL {

namespace {

// One Windows code and what it stands for on Linux: an errno value, a
// getaddrinfo result, or neither (then its own text).
struct CodeRow {
  // Unsigned, so that HRESULTs with the top bit set compare equal to the bit pattern
  // SystemMessageText receives.
  std::uint32_t code;
  int err;
  int eai;
  // When set, this text wins over err and eai; nullptr means that one of those two is nonzero and
  // supplies the text.
  const char* text;
};

// Access denied has two rows so that both EACCES and EPERM map to 5; the EACCES row is first and
// therefore supplies the text for 5. The negative HRESULT constants need the cast, because brace
// initialisation refuses to narrow a negative constant to an unsigned field.
constexpr CodeRow kRows[] = {
    {0, 0, 0, "The operation completed"},
    {kErrorFileNotFound, ENOENT, 0, nullptr},
    {kErrorPathNotFound, ENOTDIR, 0, nullptr},
    {4, EMFILE, 0, nullptr},
    {kErrorAccessDenied, EACCES, 0, nullptr},
    {kErrorAccessDenied, EPERM, 0, nullptr},
    {6, EBADF, 0, nullptr},
    {kErrorOutOfMemory, ENOMEM, 0, nullptr},
    {17, EXDEV, 0, nullptr},
    {19, EROFS, 0, nullptr},
    {32, ETXTBSY, 0, nullptr},
    {50, ENOTSUP, 0, nullptr},
    {kErrorBadNetPath, 0, 0, "The network path was not found"},
    {kErrorInvalidParameter, EINVAL, 0, nullptr},
    {109, EPIPE, 0, nullptr},
    {112, ENOSPC, 0, nullptr},
    {145, ENOTEMPTY, 0, nullptr},
    {170, EBUSY, 0, nullptr},
    {kErrorAlreadyExists, EEXIST, 0, nullptr},
    {206, ENAMETOOLONG, 0, nullptr},
    {267, EISDIR, 0, nullptr},
    {1117, EIO, 0, nullptr},
    {1460, ETIMEDOUT, 0, nullptr},
    {1921, ELOOP, 0, nullptr},
    {kErrorFileExists, 0, 0, "The file exists"},
    {kErrorNoMoreFiles, 0, 0, "There are no more files"},
    {kErrorNoneMapped, 0, 0, "The account or group name cannot be resolved"},
    {kErrorInternalError, 0, 0, "An internal error occurred"},
    {1601, 0, 0, "The installer service could not be reached"},
    {1602, 0, 0, "The user cancelled the installation"},
    {1603, 0, 0, "A fatal error occurred during installation"},
    {10004, EINTR, 0, nullptr},
    {10013, EACCES, 0, nullptr},
    {kWSAEINVAL, EINVAL, 0, nullptr},
    {10024, EMFILE, 0, nullptr},
    {10035, EWOULDBLOCK, 0, nullptr},
    {10036, EINPROGRESS, 0, nullptr},
    {10038, ENOTSOCK, 0, nullptr},
    {10040, EMSGSIZE, 0, nullptr},
    {10041, EPROTOTYPE, 0, nullptr},
    {10043, EPROTONOSUPPORT, 0, nullptr},
    {10044, ESOCKTNOSUPPORT, 0, nullptr},
    {10045, EOPNOTSUPP, 0, nullptr},
    {kWSAEAFNOSUPPORT, EAFNOSUPPORT, 0, nullptr},
    {10048, EADDRINUSE, 0, nullptr},
    {kWSAEADDRNOTAVAIL, EADDRNOTAVAIL, 0, nullptr},
    {kWSAENETDOWN, ENETDOWN, 0, nullptr},
    {10051, ENETUNREACH, 0, nullptr},
    {10053, ECONNABORTED, 0, nullptr},
    {10054, ECONNRESET, 0, nullptr},
    {10055, ENOBUFS, 0, nullptr},
    {10060, ETIMEDOUT, 0, nullptr},
    {10061, ECONNREFUSED, 0, nullptr},
    {10064, EHOSTDOWN, 0, nullptr},
    {10065, EHOSTUNREACH, 0, nullptr},
    {kWSAVERNOTSUPPORTED, 0, 0, "The requested Windows Sockets version is not supported"},
    {10109, 0, EAI_SERVICE, nullptr},
    {kWSAHOST_NOT_FOUND, 0, EAI_NONAME, nullptr},
    {kWSATRY_AGAIN, 0, EAI_AGAIN, nullptr},
    {kWSANO_RECOVERY, 0, EAI_FAIL, nullptr},
    {12002, 0, 0, "The request to the web server timed out"},
    {12007, 0, 0, "The web server's name could not be resolved"},
    {12029, 0, 0, "A connection to the web server could not be established"},
    {12030, 0, 0, "The connection to the web server was ended"},
    {12045, 0, 0, "The web server's certificate could not be verified"},
    {12152, 0, 0, "The web server's answer is not a valid HTTP response"},
    {static_cast<std::uint32_t>(kE_FAIL), 0, 0, "Unspecified failure"},
    {0x80020005u, 0, 0, "The value is not of the expected type"},
    {static_cast<std::uint32_t>(kE_NOINTERFACE), 0, 0, "The object does not offer the interface asked for"},
    {static_cast<std::uint32_t>(kE_UNEXPECTED), 0, 0, "Unexpected failure"},
    {static_cast<std::uint32_t>(kCO_E_NOTINITIALIZED), 0, 0, "COM has not been initialised on this thread"},
    {static_cast<std::uint32_t>(kRPC_E_CHANGED_MODE), 0, 0,
     "COM is already initialised on this thread with another threading model"},
    {static_cast<std::uint32_t>(kE_ADS_PROPERTY_NOT_FOUND), 0, 0, "The directory property cannot be found"},
};

// Splits the table into two families, as one errno can have a code in each. The upper bound keeps
// 11001 to 11003 in the socket family and the 12xxx web codes out of it.
bool IsSocketCode(std::uint32_t code) { return code >= 10000 && code < 12000; }

const CodeRow* FindCode(std::uint32_t code) {
  for (const CodeRow& row : kRows)
    if (row.code == code) return &row;
  return nullptr;
}

// Finds the first row with this errno in the wanted family. EMFILE gives 4 with sockets false and
// 10024 with sockets true; EINTR has only a socket row, so the Win32 search returns otherwise.
int FromErrno(int err, bool sockets, int otherwise) {
  for (const CodeRow& row : kRows)
    if (row.err == err && IsSocketCode(row.code) == sockets) return static_cast<int>(row.code);
  return otherwise;
}

}  // namespace

int Win32ErrorFromErrno(int err) { return FromErrno(err, false, kErrorInternalError); }

int WinSockErrorFromErrno(int err) { return FromErrno(err, true, kWSANO_RECOVERY); }

// err matters only when eai is EAI_SYSTEM. It must be the errno saved straight after getaddrinfo,
// since later calls may overwrite it.
int WinSockErrorFromAddrInfo(int eai, int err) {
  switch (eai) {
    case 0: return 0;
#ifdef EAI_NODATA
    // Not every set of netdb.h definitions has this constant, hence the guard; it shares the
    // host-not-found answer below.
    case EAI_NODATA:
#endif
    case EAI_NONAME: return kWSAHOST_NOT_FOUND;
    case EAI_AGAIN: return kWSATRY_AGAIN;
    case EAI_FAMILY: return kWSAEAFNOSUPPORT;
    case EAI_MEMORY: return 8;
    case EAI_SERVICE: return 10109;
    case EAI_SOCKTYPE: return 10044;
    case EAI_BADFLAGS: return kWSAEINVAL;
    case EAI_SYSTEM: return WinSockErrorFromErrno(err);
    default: return kWSANO_RECOVERY;
  }
}

std::optional<std::u16string> SystemMessageText(std::uint32_t code) {
  const CodeRow* row = FindCode(code);
  // The full code is tried first, so a row for a whole HRESULT takes precedence. Otherwise
  // 0x80070005 is looked up as 5 and gets the EACCES text.
  if (row == nullptr && (code & 0xFFFF0000u) == 0x80070000u) row = FindCode(code & 0xFFFFu);
  if (row == nullptr) return std::nullopt;
  if (row->text != nullptr) return ToWide(row->text);
  // Tested against 0 rather than for a positive value, because glibc's EAI constants are negative.
  if (row->eai != 0) return ToWide(gai_strerror(row->eai));
  const std::string text = platform::os_error_text(row->err);
  if (text.empty()) return std::nullopt;
  // ToWide is strict: a system text that is not valid UTF-8 makes this throw StrCodeCvtError
  // instead of returning nothing.
  return ToWide(text);
}

}  // namespace PAL
