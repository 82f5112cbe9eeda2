/*
 * Checks where the passwords of the built-in accounts come from: a setting in the key-value store
 * wins, and a fixed default answers when there is none. The test asks first with no settings made,
 * then stores two and asks again.
 */
#include <gtest/gtest.h>

#include "platform/kv_store.h"
#include "quorlib/security/builtin_passwords.h"
#include "tests/security/security_fixture.h"

using namespace vendrax;

class BuiltinPasswords : public security_test::Installation {};

TEST_F(BuiltinPasswords, SettingsWithTheBuiltInDefaults) {
  EXPECT_EQ(builtinPassword(builtin_account::administrator), "qelvo");
  EXPECT_EQ(builtinPassword(builtin_account::daemon), "pirtax");
  EXPECT_EQ(builtinPassword(builtin_account::corvane_system), "brindl");

  platform::kv_store store(config("registry.dat"));
  ASSERT_EQ(store.set(kSecuritySettingsKey, "AdministratorPassword", "Zr4-new admin"), 0);
  ASSERT_EQ(store.set(kSecuritySettingsKey, "CorvaneSystemPassword", "c0rv"), 0);
  EXPECT_EQ(builtinPassword(builtin_account::administrator), "Zr4-new admin");
  // No setting was stored for the daemon, so its default must survive the change of its two
  // neighbours.
  EXPECT_EQ(builtinPassword(builtin_account::daemon), "pirtax");
  EXPECT_EQ(builtinPassword(builtin_account::corvane_system), "c0rv");
  // The settings hold passwords as plain text, so the file may be open to its owner alone.
  EXPECT_EQ(security_test::modeOf(config("registry.dat")), 0600u);
  EXPECT_EQ(builtinPassword(builtin_account::administrator, config("other.dat")), "qelvo");
}
