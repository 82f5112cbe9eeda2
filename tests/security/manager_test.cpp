/*
 * Runs the security manager against user.xml and group.xml on disk and checks what it loads, what
 * it refuses to overwrite and in which order it writes. A test puts the files in place, as literal
 * XML or through the manager's own calls, and then constructs a vx_security, which reads them at
 * once. Changes go through calls that also save, so a second object built afterwards shows what
 * reached the disk. Errors and traces gather in the object's own handler, where the tests look
 * them up by number.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "quorlib/security/vx_security.h"
#include "tests/security/manager_fixture.h"
#include "tests/support/string_false_positives.h"

using namespace vendrax;
using security_test::contains;
using security_test::groupRecord;
using security_test::groupsFile;
using security_test::numbers;
using security_test::readFile;
using security_test::userRecord;
using security_test::usersFile;
using security_test::writeFile;

namespace {

// Searches all the numbers the object has gathered, so a message is found even when later ones
// follow it; lastErrorNumber() sees the last one alone. A refused addUser, for instance, leaves
// CFG_SEC_FILES_KEPT earlier in the list and CFG_SEC_SAVE_FAILED at its end.
bool has(const vx_errors& e, int number) {
  const std::vector<int> n = numbers(*e.getErrorHandler());
  return std::find(n.begin(), n.end(), number) != n.end();
}

}  // namespace

class ManagerFiles : public security_test::SecurityManager {};

TEST_F(ManagerFiles, EmptyInstallationWrittenChangedAndReadBack) {
  {
    vx_security security;
    EXPECT_TRUE(security.isOk()) << security.lastErrorText();
    EXPECT_TRUE(security.getAllUserIDs().empty());
    EXPECT_GT(security.getAllTasks().getNumberOfTasks(), 0);
    ASSERT_TRUE(security.saveUsersAndGroups());
  }
  EXPECT_TRUE(contains(readFile(config("user.xml")), "<tss:last_userID>1000</tss:last_userID>"));
  EXPECT_TRUE(contains(readFile(config("group.xml")), "<tss:last_groupID>1000</tss:last_groupID>"));
  EXPECT_EQ(security_test::modeOf(config("user.xml")), 0640u);

  {
    vx_security security;
    ASSERT_TRUE(security.addUser("", -1, "jo", "jo-pass1", 0, "Jo Doe", "jo@example.org", USER_NORMAL, true));
    ASSERT_TRUE(security.addGroup("", -1, "lab"));
    vx_security_group lab = security.getGroup("lab");
    EXPECT_EQ(lab.getID(), 1002);  // -1 raises the counter first
    // No value is set on this task: its type makes the manager fill in the ids of the group's
    // members, which is why user 1002 is permitted for task 13 further down.
    vx_security_task members;
    members.setID(13);
    members.setType(TASK_GROUP_MEMBERS);
    lab.addPermittedTask(members);
    lab.addMember(1002);
    // lab is a separate object, so the new task and member reach the manager and the file through
    // this call.
    ASSERT_TRUE(security.updateGroup("", lab)) << security.lastErrorText();
  }
  // Built after the inner object is gone, so what is checked from here on was read from the files.
  vx_security security;
  const vx_security_user jo = security.getUserFromID(1002);
  EXPECT_EQ(jo.getUserName(), "jo");
  EXPECT_EQ(jo.getFullName(), "Jo Doe");
  int code = -1;
  EXPECT_TRUE(jo.checkPassword("jo-pass1", code));
  EXPECT_EQ(security.getGroupFromID(1002).getMemberIDs(), std::vector<int>{1002});
  const vx_security_tasks tasks = security.getPermittedTasksForUser("jo");
  EXPECT_TRUE(tasks.isPermittedIntValue(13, 1002));
  // The highest id in use, 1002, lifts the counter that was loaded. Asking for -1 raises it to
  // 1003, which is what gets saved, and the new user takes the number after it, 1004.
  EXPECT_TRUE(security.addUser("", -1, "kim", "kim-pass", 0, "", "", USER_NORMAL, true));
  EXPECT_EQ(security.getUser("kim").getUserID(), 1004);
  EXPECT_TRUE(contains(readFile(config("user.xml")), "<tss:last_userID>1003</tss:last_userID>"));
}

// The starting point is the larger of the stored counter and the highest id found, and a new user
// gets that number plus 2. With 1005 stored and 1010 in use the result is 1012; with only 1 and 2
// in use the stored 1005 wins and gives 1007. A counter of 0 leaves the ids to decide: 6 gives 8.
TEST_F(ManagerFiles, IdCountersFromTheFiles) {
  struct row {
    const char* lastID;
    std::vector<int> ids;
    int created;  // by the next addUser with id -1
  } rows[] = {{"1005", {1, 2, 1010}, 1012}, {"1005", {1, 2}, 1007}, {"0", {1, 2, 4, 6}, 8}, {"", {3}, 5}};
  for (const row& r : rows) {
    std::string records;
    TOLVEX_GCC12_STRING_FALSE_POSITIVE_BEGIN
    for (int id : r.ids) records += userRecord(id, "u" + std::to_string(id));
    TOLVEX_GCC12_STRING_FALSE_POSITIVE_END
    writeFile(config("user.xml"), usersFile(r.lastID, records));
    vx_security security;
    ASSERT_TRUE(security.isOk()) << security.lastErrorText();
    EXPECT_EQ(security.getAllUserIDs(), r.ids);
    ASSERT_TRUE(security.addUser("", -1, "new", "new-pass", 0, "", "", USER_NORMAL, true));
    EXPECT_EQ(security.getUser("new").getUserID(), r.created) << r.lastID;
  }
}

// Files that were not read whole are reported and never written over: a
// second record of an id, a record out of bounds, a file that does not parse.
TEST_F(ManagerFiles, FilesNotReadWholeAreKept) {
  const std::string goodUsers = usersFile("1001", userRecord(1001, "ann"));
  const std::string goodGroups = groupsFile("1001", groupRecord(1001, "lab", {1001}));
  // Each row spoils one of the two files and leaves the other good. 2147483647 is the largest
  // 32-bit int, so no counter of that type could be raised past it, and 99999999999 does not fit
  // one at all; the long name has 201 bytes.
  struct row {
    const char* what;
    std::string users;
    std::string groups;
    int message;
  } rows[] = {
      {"second user of an id", usersFile("1001", userRecord(1001, "ann") + userRecord(1001, "bob")), goodGroups,
       CFG_SEC_USER_LOAD_FAILED},
      {"second group of an id", goodUsers,
       groupsFile("1001", groupRecord(1001, "lab", {1001}) + groupRecord(1001, "other", {})), CFG_SEC_GROUP_LOAD_FAILED},
      {"negative user id", usersFile("1001", userRecord(-3, "ann")), goodGroups, CFG_SEC_OUT_OF_BOUNDS},
      {"huge user id", usersFile("1001", userRecord(1001, "ann") + userRecord(2147483647, "big")), goodGroups,
       CFG_SEC_OUT_OF_BOUNDS},
      {"huge counter", usersFile("99999999999", userRecord(1001, "ann")), goodGroups, CFG_SEC_OUT_OF_BOUNDS},
      {"empty user name", usersFile("1001", userRecord(1001, "")), goodGroups, CFG_SEC_OUT_OF_BOUNDS},
      {"tab in a group name", goodUsers, groupsFile("1001", groupRecord(1001, "l\tab", {1001})),
       CFG_SEC_OUT_OF_BOUNDS},
      {"long user name", usersFile("1001", userRecord(1001, std::string(201, 'a'))), goodGroups,
       CFG_SEC_OUT_OF_BOUNDS},
      {"users file that does not parse", "<tss:security_users", goodGroups, CFG_SEC_LOAD_FAILED},
      {"missing counter", security_test::securityDocument("security_users", "<tss:all_users/>"), goodGroups,
       CFG_SEC_LOAD_FAILED},
  };
  for (const row& r : rows) {
    writeFile(config("user.xml"), r.users);
    writeFile(config("group.xml"), r.groups);
    vx_security security;
    EXPECT_TRUE(has(security, r.message)) << r.what << ": " << security.lastErrorText();
    // Whatever the change, the files stay as they were.
    EXPECT_FALSE(security.addUser("", 1500, "new", "new-pass", 0, "", "", USER_NORMAL, true)) << r.what;
    EXPECT_TRUE(has(security, CFG_SEC_FILES_KEPT)) << r.what;
    EXPECT_EQ(security.getErrorHandler()->lastErrorNumber(), CFG_SEC_SAVE_FAILED) << r.what;
    EXPECT_EQ(readFile(config("user.xml")), r.users) << r.what;
    // Both files are compared although one of them was good: a fault in either holds back the
    // writing of both.
    EXPECT_EQ(readFile(config("group.xml")), r.groups) << r.what;
  }
  // Of two records of an id the first is the one in use.
  writeFile(config("user.xml"), rows[0].users);
  vx_security security;
  EXPECT_EQ(security.getUserFromID(1001).getUserName(), "ann");
  EXPECT_EQ(security.getUser("bob").getUserID(), -1);
  EXPECT_EQ(security.getUser("Ann").getUserID(), -1);  // case counts
}

// A users or groups file that is there but cannot be read is a fault that
// names why, like one that does not parse, and is never written over (a
// save would put new records where the link leads); only a file that is not
// there at all holds no records.
TEST_F(ManagerFiles, AFileThatIsThereButCannotBeReadIsAFault) {
  for (const char* file : {"user.xml", "group.xml"}) {
    for (const auto& name : security_test::kUnreadableNames) {
      SCOPED_TRACE(std::string(file) + ", " + name.what);
      ::unlink(config("user.xml").c_str());
      ::unlink(config("group.xml").c_str());
      // Both names are cleared first, so that the round tests one unreadable file beside one that
      // is absent, and an absent file counts as holding no records.
      security_test::makeUnreadable(config(file), name);
      vx_security security;
      EXPECT_TRUE(has(security, CFG_SEC_LOAD_FAILED)) << security.lastErrorText();
      EXPECT_TRUE(contains(security.getErrorHandler()->errorText(1), file + std::string(": cannot open the file: ") +
                                                                       name.reason))
          << security.getErrorHandler()->errorText(1);
      EXPECT_FALSE(security.addUser("", 1500, "new", "new-pass", 0, "", "", USER_NORMAL, true));
      EXPECT_TRUE(has(security, CFG_SEC_FILES_KEPT));
      // Saving through a link would create the file it leads to, so gone.xml must not have
      // appeared; a mode of zero stands for no file.
      EXPECT_FALSE(security_test::modeOf(config("gone.xml")));
    }
  }
}

// A group that names a user the users file lacks loses that membership, so a
// new user given the id inherits nothing.
TEST_F(ManagerFiles, MembershipOfAMissingUserIsDropped) {
  writeFile(config("user.xml"), usersFile("1001", userRecord(1001, "ann")));
  writeFile(config("group.xml"), groupsFile("1001", groupRecord(1001, "lab", {1001, 1009}, {14})));
  vx_security security;
  EXPECT_EQ(security_test::textOf(*security.getErrorHandler(), CFG_SEC_MEMBER_WITHOUT_USER),
            "Group lab names user id 1009, which is no user: the membership is dropped");
  // Takes exactly the id the group had named. Had the membership stayed, eve would hold task 14 as
  // ann does.
  ASSERT_TRUE(security.addUser("", 1009, "eve", "eve-pass", 0, "", "", USER_NORMAL, true));
  EXPECT_EQ(security.getPermittedTasksForUser("eve").getNumberOfTasks(), 0);
  EXPECT_EQ(security.getPermittedTasksForUser("ann").getNumberOfTasks(), 1);
  EXPECT_FALSE(contains(readFile(config("group.xml")), "1009")) << readFile(config("group.xml"));
}

// Deleting a user takes it out of every group, and the groups file is
// written before the users file: a failed write never leaves a group naming
// a user that the users file lacks.
TEST_F(ManagerFiles, DeletedUserLeavesItsGroupsFirst) {
  addUser(1001, "ann", "ann-pass");
  addUser(1002, "bob", "bob-pass");
  {
    vx_security security;
    ASSERT_TRUE(security.addGroup("", 1001, "lab"));
  }
  join(1001, {1001, 1002});
  // Loaded while the files are still good, so bob and his membership are in memory before writing
  // is made to fail.
  vx_security security;
  // The groups file cannot be written: a folder stands in its place.
  ASSERT_EQ(std::rename(config("group.xml").c_str(), config("group.old").c_str()), 0);
  ASSERT_EQ(::mkdir(config("group.xml").c_str(), 0750), 0);
  EXPECT_FALSE(security.deleteUser("", "bob"));
  EXPECT_EQ(security.getErrorHandler()->lastErrorNumber(), CFG_SEC_SAVE_FAILED);
  // The groups file comes first and fails, so the users file is not touched and bob's record stays
  // on disk beside the groups that name him.
  EXPECT_TRUE(contains(readFile(config("user.xml")), "<tss:userName>bob</tss:userName>"));
  // The change stays in memory and reaches both files with the next save.
  ASSERT_EQ(::rmdir(config("group.xml").c_str()), 0);
  ASSERT_EQ(std::rename(config("group.old").c_str(), config("group.xml").c_str()), 0);
  ASSERT_TRUE(security.saveUsersAndGroups());
  EXPECT_FALSE(contains(readFile(config("user.xml")), "<tss:userName>bob</tss:userName>"));
  EXPECT_FALSE(contains(readFile(config("group.xml")), "<tss:user_id>1002</tss:user_id>"));

  vx_security again;
  ASSERT_TRUE(again.deleteUser("", "ann")) << again.lastErrorText();
  EXPECT_TRUE(again.getGroupFromID(1001).getMemberIDs().empty());
  // Reuses the id of the deleted user: ann2 must not end up in lab through an old membership of
  // 1001. The check below loads the files afresh, so it covers what is on disk.
  ASSERT_TRUE(again.addUser("", 1001, "ann2", "ann-pass", 0, "", "", USER_NORMAL, true));
  EXPECT_FALSE(vx_security().getGroupFromID(1001).isMember(1001));
}

TEST_F(ManagerFiles, PermittedTasksOfAUserAndTraces) {
  writeFile(config("user.xml"),
            usersFile("1003", userRecord(1001, "ann") + userRecord(1002, "bob") + userRecord(1003, "cy")));
  // Task 60 has type 12 and no values of its own, so the manager works them out. Task 5 has type 2
  // and a limit, 3 in group a and 8 in group b.
  const std::string mates = security_test::taskXml("60", "12", "");
  const std::string limit = security_test::taskXml("5", "2", "<tss:value>3</tss:value>");
  const std::string bigger = security_test::taskXml("5", "2", "<tss:value>8</tss:value>");
  writeFile(config("group.xml"),
            groupsFile("1002",
                       "<tss:group_data><tss:group_id>1001</tss:group_id><tss:group_name>a</tss:group_name><tss:users>"
                       "<tss:user_id>1001</tss:user_id><tss:user_id>1002</tss:user_id></tss:users>"
                       "<tss:permitted_tasks>" + mates + limit + "</tss:permitted_tasks></tss:group_data>"
                       "<tss:group_data><tss:group_id>1002</tss:group_id><tss:group_name>b</tss:group_name><tss:users>"
                       "<tss:user_id>1001</tss:user_id><tss:user_id>1003</tss:user_id></tss:users>"
                       "<tss:permitted_tasks>" + bigger + "</tss:permitted_tasks></tss:group_data>"));
  enableSecurity(true, 6);
  vx_security security;
  const vx_security_tasks ann = security.getPermittedTasksForUser("ann");
  // ann is in both groups, so the values join the members of a (1001, 1002) and of b (1001, 1003)
  // without repeating 1001, although only a grants task 60. bob is in a alone and gets its two
  // members.
  EXPECT_EQ(ann.getTaskByID(60).getAllIntValues(), (std::vector<int>{1001, 1002, 1003}));
  EXPECT_TRUE(ann.isPermittedIntValue(5, 8));  // the larger limit wins
  EXPECT_EQ(security.getPermittedTasksForUser("bob").getTaskByID(60).getAllIntValues(),
            (std::vector<int>{1001, 1002}));
  EXPECT_EQ(security.getPermittedTasksForUser("nobody").getNumberOfTasks(), 0);
  EXPECT_EQ(security.getAllGroupIDs(), (std::vector<int>{1001, 1002}));
  const vx_error_list& e = *security.getErrorHandler();
  EXPECT_EQ(security_test::textOf(e, CFG_TRACE_PERMITTED_TASKS),
            "Called vx_security::getPermittedTasksForUser('ann') - user name found, 2 tasks returned");
  EXPECT_EQ(security_test::textOf(e, CFG_TRACE_PERMITTED_TASKS_NOT_FOUND),
            "Called vx_security::getPermittedTasksForUser('nobody') - user name  not found");
  EXPECT_EQ(security_test::textOf(e, CFG_TRACE_ALL_GROUP_IDS), "Called vx_security::getAllGroupIDs - list of 2 ids returned");

  // At level 3 the lookups leave no trace messages, unlike at level 6 above, and asking for group
  // 7, which does not exist, is no error either.
  enableSecurity(true, 3);
  vx_security quiet;
  quiet.getUser("ann");
  quiet.getGroupFromID(7);
  EXPECT_EQ(quiet.getErrorHandler()->countErrors(), 0);
}
