/*
 * Looks up an account's password in the settings store and falls back to a compiled-in default.
 */
#include "quorlib/security/builtin_passwords.h"

#include "platform/kv_store.h"

namespace vendrax {

namespace {

struct builtin {
  const char* setting;
  const char* defaultValue;
};

// In the order of builtin_account.
constexpr builtin kBuiltins[] = {
    {"AdministratorPassword", "qelvo"},
    {"DaemonPassword", "pirtax"},
    {"CorvaneSystemPassword", "brindl"},
};

}  // namespace

std::string builtinPassword(builtin_account account, const std::string& storeFile) {
  // The enumerator's value is the row index, so enum and table must change together:
  // corvane_system is 2, the third row.
  const builtin& b = kBuiltins[static_cast<int>(account)];
  std::string value;
  if (platform::kv_store(storeFile).get(kSecuritySettingsKey, b.setting, value)) return value;
  return b.defaultValue;
}

}  // namespace vendrax
