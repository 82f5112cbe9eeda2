/*
 * Tests a security group through its member ids, its permitted tasks and its XML form. The member
 * list is the source for tasks of type TASK_GROUP_MEMBERS: their values are replaced by the
 * current members, whatever values came with the task. One test changes a group through calls; the
 * other parses a fragment, then writes the group out again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorlib/security/security_xml.h"
#include "quorlib/security/vx_security_group.h"
#include "tests/security/security_fixture.h"

using namespace vendrax;
using security_test::taskXml;

namespace {

vx_security_task task(int id, int type, const std::vector<int>& values = {}) {
  vx_security_task t;
  t.setID(id);
  t.setType(type);
  for (int v : values) t.addIntValue(v);
  return t;
}

// A "tss:group_data" element given as its children, parsed without a schema.
struct parsed_group {
  vx_error_list errors;
  vx_security_group group;
  bool ok = false;
  explicit parsed_group(const std::string& children) {
    const std::string text = std::string("<tss:group_data xmlns:tss=\"") + kSecurityNamespace + "\">" + children +
                             "</tss:group_data>";
    // The document ends with this constructor while the group and the error list live on, so the
    // tests read the group after its XML is gone.
    vx_xml_document doc(errors);
    // The group is read only after a successful parse; a failure of either step leaves ok false,
    // with the reason in errors.
    ok = doc.parseBuffer("group", text.data(), text.size()) && group.readXml(doc, doc.getRootElement());
  }
};

}  // namespace

TEST(SecurityGroup, MemberListTasksFollowTheMembers) {
  vx_security_group g(7, "lab");
  EXPECT_FALSE(g.addMember(-1));
  EXPECT_TRUE(g.addMember(3));
  EXPECT_TRUE(g.addMember(5));
  EXPECT_FALSE(g.addMember(5));
  // The value 99 is discarded at once in favour of the members 3 and 5. After 3 leaves and 7
  // joins, the same task holds 5 and 7 without being added again.
  g.addPermittedTask(task(13, TASK_GROUP_MEMBERS, {99}));
  g.addPermittedTask(task(4, TASK_INT_LIST, {99}));  // another type keeps its values
  g.addPermittedTask(task(-1, TASK_PLAIN));           // ignored
  EXPECT_EQ(g.getPermittedTasks().getTaskByID(13).getAllIntValues(), (std::vector<int>{3, 5}));
  EXPECT_TRUE(g.removeMember(3));
  EXPECT_FALSE(g.removeMember(3));
  EXPECT_TRUE(g.addMember(7));
  EXPECT_EQ(g.getPermittedTasks().getTaskByID(13).getAllIntValues(), (std::vector<int>{5, 7}));
  EXPECT_EQ(g.getPermittedTasks().getTaskByID(4).getAllIntValues(), (std::vector<int>{99}));
  EXPECT_EQ(g.getPermittedTasks().getNumberOfTasks(), 2);
  EXPECT_FALSE(g.removePermittedTask(30));
  EXPECT_TRUE(g.removePermittedTask(4));
  EXPECT_EQ(g.getMemberIDs(), (std::vector<int>{5, 7}));
}

TEST(SecurityGroup, ReadAndWriteBack) {
  // Of the ids 5, 3, 5 and -2 the group keeps 3 and 5: sorted, without the duplicate and the
  // negative one. The task's stored value 40 gives way to these members too.
  parsed_group read(
      "<tss:group_id>7</tss:group_id><tss:group_name>lab</tss:group_name>"
      "<tss:users><tss:user_id>5</tss:user_id><tss:user_id>3</tss:user_id><tss:user_id>5</tss:user_id>"
      "<tss:user_id>-2</tss:user_id></tss:users><tss:permitted_tasks>" +
      taskXml("13", "11", "<tss:value>40</tss:value>") + "</tss:permitted_tasks>");
  ASSERT_TRUE(read.ok) << read.errors.lastErrorText();
  EXPECT_EQ(read.group.getID(), 7);
  EXPECT_EQ(read.group.getName(), "lab");
  EXPECT_EQ(read.group.getMemberIDs(), (std::vector<int>{3, 5}));
  EXPECT_EQ(read.group.getPermittedTasks().getTaskByID(13).getAllIntValues(), (std::vector<int>{3, 5}));

  vx_error_list errors;
  vx_xml_document doc(errors);
  vx_xml_node root = createSecurityDocument(doc, "security_groups");
  ASSERT_TRUE(read.group.writeXml(doc, doc.addChildElement(root, "tss:group_data")));
  std::string text;
  ASSERT_EQ(doc.getXmlString(text), "");
  EXPECT_TRUE(security_test::contains(
      text, "<tss:users>\r\n      <tss:user_id>3</tss:user_id>\r\n      <tss:user_id>5</tss:user_id>\r\n    </tss:users>"))
      << text;

  // An empty user list is no obstacle here; the missing task element is, and the message has to
  // name it.
  parsed_group missing("<tss:group_id>7</tss:group_id><tss:group_name>lab</tss:group_name><tss:users/>");
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(security_test::contains(missing.errors.lastErrorText(), "tss:permitted_tasks"))
      << missing.errors.lastErrorText();
}
