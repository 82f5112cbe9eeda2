/*
 * Carries one installation from the command line to an exit code. Launch does the work in a fixed
 * order: parse the assignments, read the settings beside the executable, open the log, check the
 * package, ask the user, then call the service. Settings, service state and properties are local
 * to that call. Failures travel as exceptions, some of them plain wide strings, up to
 * launcherMain, which shows a message and returns -1.
 */
#include "installer/pkglaunch/launcher.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <new>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "installer/atl_utils/com_runtime.h"
#include "installer/atl_utils/metabase.h"
#include "installer/model/com.h"
#include "installer/pkglaunch/codecvt_utf8.h"
#include "installer/pkglaunch/inifile.h"
#include "installer/pkglaunch/installer_service.h"
#include "installer/pkglaunch/message_box.h"
#include "installer/msiu/files.h"
#include "installer/msiu/msi_error.h"
#include "installer/pal/string.h"
#include "installer/pal/utf.h"
#include "installer/pal/windows_error.h"
#include "platform/files.h"

namespace pkglaunch {

namespace {

constexpr char16_t kSection[] = u"LaunchMSI";
constexpr char16_t kCaption[] = u"Launch MSI";
constexpr int kDefaultLogMode = 8159;
constexpr PAL::HRESULT kFileNotFound = static_cast<PAL::HRESULT>(0x80070002);
constexpr PAL::HRESULT kOpenFailed = static_cast<PAL::HRESULT>(0x8007006E);
// Together with 0, these three results are handed back as the exit code instead of being shown as
// errors.
constexpr unsigned kResultUserExit = 1602;
constexpr unsigned kResultRebootInitiated = 1641;
constexpr unsigned kResultRebootRequired = 3010;

// Relies on errno still belonging to the call that failed; when it is 0, the fallback is used.
PAL::HRESULT LastError(PAL::HRESULT fallback) {
  return errno > 0 ? PAL::HResultFromWin32(PAL::Win32ErrorFromErrno(errno)) : fallback;
}

std::u16string Hex(PAL::HRESULT code) { return PAL::Format(u"%x", static_cast<std::uint32_t>(code)); }

void ShowError(const std::u16string& text) { ShowMessageBox(text, kCaption, kMbOk | kMbIconError); }

void ShowComErrorBox(PAL::HRESULT code) {
  ShowError(atlutils::GetComErrorText(installer_model::ComError(code)) + u" (0x" + Hex(code) + u")");
}

void ShowMsiErrorBox(const msiu::MSIError& error) {
  const PAL::HRESULT code = error.GetCode();
  ShowError(error.GetMessage() + u" (0x" + Hex(code) + u": " +
            atlutils::GetComErrorText(installer_model::ComError(code)) + u")");
}

std::u16string ProgramPath() {
  // The link names the running executable itself, however it was started, so a start through a
  // symbolic link still finds the INI file beside the real program.
  const std::optional<std::string> path = platform::link_text("/proc/self/exe");
  if (!path || path->empty()) throw msiu::MSIError(LastError(PAL::kE_FAIL), u"Can't get module name.");
  return PAL::ToWide(*path);
}

// "/opt/kit/setup" gives "/opt/kit"; a path without a slash, or directly under the root, gives an
// empty text.
std::u16string FolderOf(const std::u16string& path) {
  const auto slash = path.rfind(u'/');
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

// A dot counts only after the last slash: "/opt/setup.bin" becomes "/opt/setup", but
// "/opt/v1.2/setup" is kept whole instead of being cut to "/opt/v1".
std::u16string WithoutExtension(const std::u16string& path) {
  const auto slash = path.rfind(u'/');
  const auto dot = path.rfind(u'.');
  return dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash) ? path : path.substr(0, dot);
}

// Only the path is lower-cased, so the extension has to be passed in lower case. A path that is
// nothing but the extension does not match.
bool HasExtension(const std::u16string& path, const std::u16string& extension) {
  const std::u16string lower = PAL::ToLower(path, std::locale::classic());
  return lower.size() > extension.size() && lower.compare(lower.size() - extension.size(), extension.size(), extension) == 0;
}

// Puts exactly one slash between the parts: "/opt/" and "/logs" give "/opt/logs". An empty part
// returns the folder unchanged, which CopyLog needs when no subfolder is configured.
std::u16string AppendPath(std::u16string folder, const std::u16string& part) {
  if (part.empty()) return folder;
  if (!folder.empty() && folder.back() != u'/') folder += u'/';
  return folder + (part.front() == u'/' ? part.substr(1) : part);
}

// The user's default locale; the classic one when the environment names a
// locale this system does not have.
std::locale UserLocale() {
  try {
    return std::locale("");
  } catch (const std::runtime_error&) {
    return std::locale::classic();
  }
}

bool Exists(const std::u16string& path) { return platform::file_exists(PAL::ToNarrow(path)); }

void ReadSettings(const std::u16string& iniPath, PAL::IniFile& ini) {
  if (!Exists(iniPath)) msiu::ThrowError(kFileNotFound, u"Config file missing: %s", iniPath);
  // Cleared so that an older error is not reported for this open; if the stream leaves errno at 0,
  // kOpenFailed is used.
  errno = 0;
  std::ifstream in(PAL::ToNarrow(iniPath), std::ios::binary);
  if (!in) msiu::ThrowError(LastError(kOpenFailed), u"Failed to open config file: %s", iniPath);
  // Has to come before Read, which takes its conversion from the stream's locale.
  in.imbue(std::locale(std::locale::classic(), new PAL::CodeCvtUTF8));
  ini.Read(in);
}

std::u16string Required(const PAL::IniFile& ini, const char16_t* name, const char16_t* missing,
                        const std::u16string& iniPath) {
  std::u16string value = ini.GetValue(kSection, name, {});
  // A missing entry and an empty one look the same here, because the default is empty. The thrown
  // text is shown to the user as it stands.
  if (value.empty()) throw std::u16string(missing) + iniPath;
  return value;
}

// Copies the verbose log into the installed product's folder. The copy may
// only be read by this user: the log holds the values of the installation's
// properties. Failures are ignored.
void CopyLog(InstallerService& service, const std::u16string& productCode, const std::u16string& subFolder,
             const std::u16string& logPath) {
  std::u16string location;
  if (service.GetProductInfo(productCode, u"InstallLocation", location) != 0 || location.empty()) return;
  // "/opt/app", "logs" and "/tmp/install_1.log" give "/opt/app/logs/install_1.log". For a path
  // without a slash, npos + 1 wraps to 0 and the whole path is taken as the name.
  const std::u16string target = AppendPath(AppendPath(location, subFolder), logPath.substr(logPath.rfind(u'/') + 1));
  std::ifstream in(PAL::ToNarrow(logPath), std::ios::binary);
  if (!in) return;
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string nativeTarget = PAL::ToNarrow(target);
  if (platform::write_file_atomically(nativeTarget, content, 0600)) ::chmod(nativeTarget.c_str(), 0600);
}

int Launch(const std::vector<std::string>& rawArgs) {
  atlutils::ComRuntime com(installer_model::kCoInitApartmentThreaded);

  std::vector<std::u16string> args;
  for (const std::string& arg : rawArgs) args.push_back(PAL::ToWide(arg));
  PropertyMap properties;
  // Done first, so a bad argument ends the run before any settings are read or a log file is
  // created.
  ParseAssignments(args, properties);

  const std::u16string programPath = ProgramPath();
  const std::u16string programFolder = FolderOf(programPath);
  const std::u16string iniPath = WithoutExtension(programPath) + u".ini";
  PAL::IniFile ini;
  ReadSettings(iniPath, ini);

  const std::u16string productName = Required(ini, u"ProductName", u"Product name not specified in: ", iniPath);
  const std::u16string productCode = Required(ini, u"ProductCode", u"Product code not specified in: ", iniPath);
  const std::u16string logPrefix = ini.GetValue(kSection, u"LogPrefix", {});
  const bool copyLog = ini.GetBool(kSection, u"CopyLogToInstallDir");
  const std::u16string logSubFolder = copyLog ? ini.GetValue(kSection, u"InstallSubDirForLog", {}) : u"";
  // Built once and kept: the service, the error text and CopyLog must all name the same file, and
  // a second call could get a later time stamp.
  const std::u16string logPath = makeLogFilePath(logPrefix, std::time(nullptr));

  InstallerService service;
  const int logMode = ini.GetInt(kSection, u"LogMode", kDefaultLogMode);
  if (const unsigned result = service.EnableLog(static_cast<unsigned>(logMode), logPath))
    msiu::ThrowError(PAL::HResultFromWin32(result), u"Failed to enable MSI logging to: %s", logPath);

  std::u16string package = Required(ini, u"Package", u"Package file not specified in: ", iniPath);
  // A relative package is looked for beside the program, not in the current directory: with
  // "/opt/kit/setup", "app.msi" becomes "/opt/kit/app.msi". Calling front() needs a non-empty
  // value, which Required guarantees.
  if (package.front() != u'/') package = AppendPath(programFolder, package);
  if (!Exists(package)) msiu::ThrowError(kFileNotFound, u"Package file missing: %s", package);
  const bool isPatch = HasExtension(package, u".msp");
  if (!isPatch && !HasExtension(package, u".msi")) throw u"Invalid package type: " + package;

  std::u16string question;
  // A patch always asks. A package asks only when the product is reported as installed; an unknown
  // state goes on without a question, like a new installation.
  if (isPatch) {
    question = u"This patch will be applied to " + productName + u".";
    if (!ini.GetBool(kSection, u"PatchRemovable"))
      question += u" The patch cannot be removed except by uninstalling the product.";
    question += u" Continue?";
  } else if (service.QueryProductState(productCode) == kInstallStateDefault) {
    question = u"The existing " + productName + u" installation will be updated. Continue?";
  }
  if (!question.empty()) {
    if (ShowMessageBox(question, u"Upgrade", kMbYesNo | kMbIconQuestion) != kIdYes) return 0;
    // try_emplace keeps what the user gave: REINSTALL=Docs on the command line stays. The keys
    // match because ParseAssignments upper-cases names.
    properties.try_emplace(u"REINSTALL", u"ALL");
    properties.try_emplace(u"REINSTALLMODE", isPatch ? u"omus" : u"vomus");
  }
  // Plain assignment, unlike the two above, so a value from the command line is overwritten.
  properties[u"SETUP_INVOKED"] = u"1";

  service.SetInternalUI(ini.GetInt(kSection, u"UILevel", isPatch ? 3 : 5));
  const std::u16string commandLine = MakeCommandLine(properties);
  const unsigned result =
      isPatch ? service.ApplyPatch(package, commandLine) : service.InstallProduct(package, commandLine);

  // Runs before the result is judged, so the log of a failed installation is copied too if the
  // service can still name the product's folder.
  if (copyLog && Exists(logPath)) CopyLog(service, productCode, logSubFolder, logPath);

  if (result == 0 || result == kResultUserExit || result == kResultRebootInitiated || result == kResultRebootRequired)
    return static_cast<int>(result);
  // Every other code ends in an error box: 1603 becomes 0x80070643 and launcherMain returns -1.
  throw installer_model::ComError(PAL::HResultFromWin32(result));
}

}  // namespace

void ParseAssignments(const std::vector<std::u16string>& args, PropertyMap& properties) {
  for (const std::u16string& arg : args) {
    if (arg.empty()) continue;
    if (arg.front() == u'/' || arg.front() == u'-') {
      // Both branches refuse the option; the map only decides the message. It counts as an earlier
      // assignment whatever the map already holds, so callers start with an empty one.
      if (!properties.empty()) throw std::u16string(u"Options must appear before property assignments.");
      throw u"Unknown option: " + arg;
    }
    // Only the first '=' separates, so "A=b=c" gives the name "A" and the value "b=c".
    const auto equals = arg.find(u'=');
    if (equals == std::u16string::npos) throw u"Invalid property assignment: " + arg;
    const std::u16string name = PAL::ToUpper(PAL::Trim(arg.substr(0, equals)), UserLocale());
    properties[name] = PAL::Trim(arg.substr(equals + 1));
  }
}

std::u16string MakeCommandLine(const PropertyMap& properties) {
  std::u16string line;
  for (const auto& [name, value] : properties) {
    if (!line.empty()) line += u' ';
    line += name + u"=\"";
    for (char16_t c : value) {
      // The value 5" of SIZE is written as SIZE="5""": the first two quotes after the 5 stand for
      // one, the last closes the value.
      if (c == u'"') line += u'"';
      line += c;
    }
    line += u'"';
  }
  return line;
}

std::u16string formatTimeStamp(std::time_t when) {
  std::tm local{};
  char text[32];
  // strftime returns 0 when the text does not fit, and the buffer may not be used then; the
  // fourteen digits and the terminator fit well within 32.
  if (::localtime_r(&when, &local) == nullptr || std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local) == 0)
    return {};
  return PAL::ToWide(text);
}

std::u16string makeLogFilePath(const std::u16string& prefix, std::time_t when) {
  std::u16string name = prefix.empty() ? u"" : prefix + u"_";
  // The folder is joined without a separator, so GetTempDirectory has to supply the final slash.
  return msiu::GetTempDirectory() + name + u"install_" + formatTimeStamp(when) + u".log";
}

int launcherMain(const std::vector<std::string>& args) {
  try {
    return Launch(args);
  } catch (const msiu::MSIError& error) {
    ShowMsiErrorBox(error);
  } catch (const PAL::WindowsError& error) {
    ShowComErrorBox(PAL::HResultFromWin32(error.GetCode()));
  } catch (const installer_model::ComError& error) {
    ShowComErrorBox(error.Error());
  } catch (const installer_model::AtlException& error) {
    ShowComErrorBox(error.Code());
  } catch (const PAL::IniFileError& error) {
    // IniFileError derives from PAL::Exception, so its handler has to stand before that one, or
    // this prefix would be lost.
    ShowError(u"Config file error: " + error.GetMessage());
  } catch (const PAL::Exception& error) {
    ShowError(error.GetMessage());
  } catch (const std::bad_alloc&) {
    ShowComErrorBox(PAL::kE_OUTOFMEMORY);
  } catch (const std::u16string& text) {
    // Receives the ready-made texts thrown by ParseAssignments, Required and Launch.
    ShowError(text);
  } catch (...) {
    ShowError(u"Unhandled exception");
  }
  return -1;
}

}  // namespace pkglaunch
