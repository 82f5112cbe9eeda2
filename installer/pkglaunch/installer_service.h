// The product installation functions the launcher calls, over the
// installer service of this system: a program named by the environment
// variable TOLVEX_INSTALLER_SERVICE, run once per request with an argument
// vector (no shell sees them):
//
//   query-state PRODUCTCODE                  answer: the installed state
//   product-info PRODUCTCODE PROPERTY        answer: result code, then value
//   install [options] PACKAGE                answer: result code
//   patch [options] PATCH                    answer: result code
//
// Options: --log-mode N --log-file PATH (verbose log, when enabled),
// --ui-level N, --command-line-file PATH (the property assignments, in a
// file only this user may read, so that no other process sees the values
// in the argument list). The answer is what the program writes to its
// standard output, one item per line. A service that cannot be run, or
// answers nothing readable, gives ERROR_INSTALL_SERVICE_FAILURE (1601).
#pragma once

#include <string>
#include <vector>

namespace pkglaunch {

inline constexpr unsigned kErrorInstallServiceFailure = 1601;
inline constexpr int kInstallStateUnknown = -1;
inline constexpr int kInstallStateDefault = 5;

class InstallerService {
 public:
  // Verbose logging of the next install or patch into the file; 0.
  unsigned EnableLog(unsigned mode, const std::u16string& logFile);
  void SetInternalUI(int level) { uiLevel_ = level; }

  // The product's installed state; kInstallStateUnknown when the service
  // cannot say.
  int QueryProductState(const std::u16string& productCode);
  // A property of an installed product ("InstallLocation"); the result code.
  unsigned GetProductInfo(const std::u16string& productCode, const std::u16string& property, std::u16string& value);
  unsigned InstallProduct(const std::u16string& package, const std::u16string& commandLine);
  unsigned ApplyPatch(const std::u16string& patch, const std::u16string& commandLine);

 private:
  unsigned RunInstall(const char* request, const std::u16string& package, const std::u16string& commandLine);
  // Runs the service with the arguments; false when it could not be run.
  bool Ask(std::vector<std::string> args, std::vector<std::string>& answer) const;

  unsigned logMode_ = 0;
  std::u16string logFile_;
  int uiLevel_ = 5;
};

}  // namespace pkglaunch
