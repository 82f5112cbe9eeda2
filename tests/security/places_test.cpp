// The files and the folder a search reads while security is on: only users
// and groups files that are not there at all pass without being read; one
// that is there and cannot be read, or a sessions folder that cannot be
// read, is named with why.
#include "quorlib/security/security_places.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/security/security_fixture.h"

namespace vendrax {
namespace {

class SecurityPlaces : public security_test::Installation {};

TEST_F(SecurityPlaces, AbsentUsersAndGroupsFilesPass) {
  EXPECT_FALSE(firstUnreadableSecurityPlace().has_value());
  security_test::writeFile(config("user.xml"), "<x/>");
  security_test::writeFile(config("group.xml"), "<x/>");
  EXPECT_FALSE(firstUnreadableSecurityPlace().has_value());
}

TEST_F(SecurityPlaces, EachUnreadablePlaceIsNamedWithWhy) {
  for (const char* file : {"user.xml", "group.xml"}) {
    for (const auto& name : security_test::kUnreadableNames) {
      SCOPED_TRACE(std::string(file) + ", " + name.what);
      security_test::makeUnreadable(config(file), name);
      const std::optional<unreadable_place> place = firstUnreadableSecurityPlace();
      ASSERT_TRUE(place.has_value());
      EXPECT_EQ(place->name, std::string("../config/") + file);
      EXPECT_EQ(place->reason, name.fileReason);
      ::unlink(config(file).c_str());
    }
  }
  for (const auto& name : security_test::kUnreadableNames) {
    SCOPED_TRACE(std::string("sessions, ") + name.what);
    ASSERT_EQ(::rmdir(sessions().c_str()), 0);
    security_test::makeUnreadable(sessions(), name);
    const std::optional<unreadable_place> place = firstUnreadableSecurityPlace();
    ASSERT_TRUE(place.has_value());
    EXPECT_EQ(place->name, "../sessions");
    EXPECT_EQ(place->reason, name.reason);
    ::unlink(sessions().c_str());
    ASSERT_EQ(::mkdir(sessions().c_str(), 0750), 0);
  }
}

}  // namespace
}  // namespace vendrax
