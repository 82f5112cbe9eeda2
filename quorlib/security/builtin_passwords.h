// The passwords built into the product: the initial passwords of the
// administrator and the daemon, which restoring the default users sets, and
// the password of the fixed login with which the Corvane user list is asked
// for. Each is a setting of the settings store whose default is the built-in
// value, so that every installation can (and should) change it:
//   file  "../config/registry.dat" (readable by its owner only)
//   key   "Software\Vendrax\Tolvex\1.00\Security"
//   names "AdministratorPassword", "DaemonPassword", "CorvaneSystemPassword"
#pragma once

#include <string>

namespace vendrax {

enum class builtin_account { administrator, daemon, corvane_system };

inline constexpr const char* kSettingsStoreFile = "../config/registry.dat";
inline constexpr const char* kSecuritySettingsKey = "Software\\Vendrax\\Tolvex\\1.00\\Security";

// The setting's value, or the built-in default when it is not set.
std::string builtinPassword(builtin_account account, const std::string& storeFile = kSettingsStoreFile);

}  // namespace vendrax
