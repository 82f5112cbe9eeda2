/*
 * These tests cover permission tasks at two levels: one task holding values of the kind its type
 * allows, and the list that keeps one task per id and answers what is permitted. Most tests build
 * tasks with makeTask and walk a table of rows, so a new case is usually a new row. readTasks and
 * written carry a list between XML text and memory without touching the disk. The TaskListFile
 * tests do the same through real files in an installation folder, where the file's mode and the
 * error left by a failed load or save count too.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quorlib/security/security_xml.h"
#include "quorlib/security/vx_security_tasks.h"
#include "tests/security/security_fixture.h"

using namespace vendrax;
using security_test::contains;
using security_test::taskXml;

namespace {

// Builds a task from short text, so that a table row can describe it. An empty name becomes "task"
// plus the id: id 30 gives "task30". Empty values are still passed on to setValuesFromString, so a
// test that needs a task without values calls clearValues afterwards.
vx_security_task makeTask(int id, int type, const std::string& values = "", const std::string& name = "") {
  vx_security_task t;
  t.setID(id);
  // The type has to be set before the values, because it decides how they are taken: the text "1
  // 2" fills a list of integers but leaves a plain permission empty.
  t.setType(type);
  t.setName(name.empty() ? "task" + std::to_string(id) : name);
  if (type == TASK_GROUP_MEMBERS || type == TASK_SHARED_GROUPS) {
    // Text values are not read for these types: their ids are given one by one.
    std::istringstream in(values);
    // Extraction stops at the first thing that is no number, so these ids must be parted by
    // blanks: "4 5" gives 4 and 5, while "4,5" would give 4 alone.
    for (int v; in >> v;) t.addIntValue(v);
  } else {
    t.setValuesFromString(values);
  }
  return t;
}

// Reads the tasks of a "tss:tasks" element given as text (parsed without a
// schema, so that the readers' own checks show).
bool readTasks(const std::string& inner, vx_security_tasks& tasks) {
  // The wrapper declares the tss prefix, which the inner text uses without declaring it itself.
  std::string text = std::string("<tss:tasks xmlns:tss=\"") + kSecurityNamespace + "\">" + inner +
                     "</tss:tasks>";
  // The document reports into the list's own error handler, so a caller finds parse errors and
  // reader errors alike through tasks. When the parse fails, readXml is not reached.
  vx_xml_document doc(*tasks.getErrorHandler());
  if (!doc.parseBuffer("tasks", text.data(), text.size())) return false;
  return tasks.readXml(doc, doc.getRootElement());
}

// The written form of a list.
std::string written(const vx_security_tasks& tasks) {
  // The document gets an error list of its own, since the tasks are const here and must not
  // collect errors from being written.
  vx_error_list errors;
  vx_xml_document doc(errors);
  vx_xml_node root = createSecurityDocument(doc, "security_tasks");
  // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
  // function that returns a string.
  EXPECT_TRUE(tasks.writeXml(doc, doc.addChildElement(root, "tss:tasks")));
  std::string out;
  // The text arrives in out; the returned string is expected to be empty.
  EXPECT_EQ(doc.getXmlString(out), "");
  return out;
}

}  // namespace

TEST(SecurityTask, DefaultAndValueKinds) {
  vx_security_task t;
  EXPECT_EQ(t.getID(), -1);
  EXPECT_EQ(t.getType(), 0);
  EXPECT_TRUE(t.isPlainPermission());
  EXPECT_FALSE(t.addIntValue(1));  // type 0 holds no values
  EXPECT_FALSE(t.isIntValuePermitted(0));

  // A single-value type replaces, a list type adds.
  vx_security_task one = makeTask(1, TASK_INT_EQUAL, "3");
  EXPECT_TRUE(one.addIntValue(5));
  EXPECT_EQ(one.getAllIntValues(), std::vector<int>{5});
  vx_security_task list = makeTask(1, TASK_INT_LIST, "3");
  EXPECT_TRUE(list.addIntValue(5));
  // Adding a value already held succeeds but does not store it twice: 3, 5, 5 leaves 3 and 5.
  EXPECT_TRUE(list.addIntValue(5));
  EXPECT_EQ(list.getAllIntValues(), (std::vector<int>{3, 5}));
  // The list holds integers, so values of another kind are refused rather than converted.
  EXPECT_FALSE(list.addDoubleValue(1.0));
  EXPECT_FALSE(list.addStringValue("x"));
}

// Each row fills a task from text and asks for one value. The limits include their own value: a
// maximum of 100 permits 100 and refuses 101, and a minimum of 100 refuses 99.
TEST(SecurityTask, ValueChecksByType) {
  struct row {
    int type;
    const char* values;
    char kind;  // i int, d double, s text
    const char* asked;
    bool permitted;
  } rows[] = {
      {TASK_INT_EQUAL, "7", 'i', "7", true},        {TASK_INT_EQUAL, "7", 'i', "8", false},
      {TASK_INT_MAXIMUM, "100", 'i', "100", true},  {TASK_INT_MAXIMUM, "100", 'i', "101", false},
      {TASK_INT_MINIMUM, "100", 'i', "100", true},  {TASK_INT_MINIMUM, "100", 'i', "99", false},
      {TASK_INT_LIST, "1,2 3", 'i', "3", true},     {TASK_INT_LIST, "1,2 3", 'i', "4", false},
      {TASK_GROUP_MEMBERS, "4 5", 'i', "5", true},  {TASK_SHARED_GROUPS, "4 5", 'i', "6", false},
      {TASK_DOUBLE_EQUAL, "2.5", 'd', "2.5", true}, {TASK_DOUBLE_MAXIMUM, "2.5", 'd', "2.6", false},
      {TASK_DOUBLE_MINIMUM, "2.5", 'd', "2.6", true}, {TASK_DOUBLE_LIST, "1.5, 2.5", 'd', "2.5", true},
      {TASK_TEXT_EQUAL, "SwissProt", 's', "SwissProt", true},
      {TASK_TEXT_EQUAL, "SwissProt", 's', "swissprot", false},
      {TASK_TEXT_LIST, "NCBInr, SwissProt", 's', "NCBInr", true},
      {TASK_TEXT_LIST, "NCBInr, SwissProt", 's', "Other", false},
      // A value of the wrong kind, an unknown type or type 0 permits nothing.
      {TASK_INT_MAXIMUM, "100", 'd', "1", false},   {TASK_DOUBLE_MAXIMUM, "100", 'i', "1", false},
      {TASK_TEXT_LIST, "1", 'i', "1", false},       {13, "1", 'i', "1", false},
      {TASK_PLAIN, "", 'i', "0", false},
  };
  for (const row& r : rows) {
    vx_security_task t = makeTask(1, r.type, r.values);
    // The asked value is kept as text in the row and converted here according to kind, so one
    // table can serve all three checks.
    bool got = r.kind == 'i'   ? t.isIntValuePermitted(std::stoi(r.asked))
               : r.kind == 'd' ? t.isDoubleValuePermitted(std::stod(r.asked))
                               : t.isStringValuePermitted(r.asked);
    EXPECT_EQ(got, r.permitted) << "type " << r.type << " values " << r.values << " asked " << r.asked;
  }
  // A limit without its value permits nothing.
  vx_security_task empty = makeTask(1, TASK_INT_MAXIMUM);
  // Clearing makes sure that no limit is left, whatever the empty text stored. The value asked
  // next is -1000 because a limit of 0 would let it pass, so only a truly absent limit refuses it.
  empty.clearValues();
  EXPECT_FALSE(empty.isIntValuePermitted(-1000));
}

// Commas and blanks both part the values of a list, and empty pieces are dropped: " 3,1  2,," is
// read as 3, 1 and 2 and comes back sorted as "1, 2, 3". A single text value is not split, so "two
// words" stays whole.
TEST(SecurityTask, ValuesAsTextBothWays) {
  struct row {
    int type;
    const char* in;
    const char* out;
  } rows[] = {
      {TASK_INT_LIST, " 3,1  2,,", "1, 2, 3"},
      {TASK_INT_MAXIMUM, "42abc", "42"},
      {TASK_DOUBLE_LIST, "2.5 0.125", "0.125, 2.5"},
      {TASK_DOUBLE_EQUAL, "3.14159265", "3.14159"},  // six significant digits
      {TASK_TEXT_LIST, "b a,c", "a, b, c"},
      {TASK_TEXT_EQUAL, "two words", "two words"},
      {TASK_PLAIN, "1 2", ""},
      {TASK_SHARED_GROUPS, "1 2", ""},  // filled by the security code, never from text
      {99, "1", ""},
  };
  for (const row& r : rows) {
    vx_security_task t;
    t.setType(r.type);
    t.setValuesFromString(r.in);
    EXPECT_EQ(t.getValuesAsString(), r.out) << r.in;
  }
}

TEST(SecurityTasks, MergeOfTheSameIdByType) {
  struct row {
    int type;
    const char* stored;
    const char* incoming;
    const char* merged;
  } rows[] = {
      {TASK_INT_EQUAL, "3", "5", "5"},
      {TASK_INT_EQUAL, "3", "", "3"},
      {TASK_INT_MAXIMUM, "100", "200", "200"},  // the larger limit wins
      {TASK_INT_MAXIMUM, "200", "100", "200"},
      {TASK_INT_MINIMUM, "100", "50", "50"},    // the smaller limit wins
      {TASK_INT_MINIMUM, "50", "100", "50"},
      {TASK_DOUBLE_MAXIMUM, "1.5", "2.5", "2.5"},
      {TASK_DOUBLE_MINIMUM, "1.5", "2.5", "1.5"},
      {TASK_TEXT_EQUAL, "a", "b", "b"},
      // Lists are joined.
      {TASK_INT_LIST, "1 3", "2 4", "1, 2, 3, 4"},
      {TASK_TEXT_LIST, "SwissProt", "NCBInr", "NCBInr, SwissProt"},
      {TASK_SHARED_GROUPS, "1", "7", "1, 7"},
  };
  for (const row& r : rows) {
    vx_security_tasks tasks;
    ASSERT_TRUE(tasks.addTask(makeTask(4, r.type, r.stored, "kept")));
    vx_security_task incoming = makeTask(4, r.type, r.incoming, "other");
    // An empty text in a row stands for no value at all. Clearing the task keeps that meaning, and
    // the stored 3 is then expected to survive the merge.
    if (*r.incoming == 0) incoming.clearValues();
    ASSERT_TRUE(tasks.addTask(incoming));
    EXPECT_EQ(tasks.getNumberOfTasks(), 1);
    EXPECT_EQ(tasks.getTaskByID(4).getValuesAsString(), r.merged) << "type " << r.type;
    // The merge takes over values only; the name of the task that was there first stays.
    EXPECT_EQ(tasks.getTaskByID(4).getName(), "kept");
  }
  vx_security_tasks tasks;
  // An id of -1 is what a default task has and what a failed lookup returns, so it cannot be
  // stored as a task.
  EXPECT_FALSE(tasks.addTask(makeTask(-1, TASK_PLAIN)));
  EXPECT_EQ(tasks.getNumberOfTasks(), 0);
}

TEST(SecurityTasks, LookupsUpdatesAndPermissions) {
  vx_security_tasks tasks;
  tasks.addTask(makeTask(30, TASK_PLAIN));
  tasks.addTask(makeTask(7, TASK_INT_MAXIMUM, "100"));
  tasks.addTask(makeTask(10, TASK_TEXT_LIST, "SwissProt"));
  EXPECT_EQ(tasks.getTaskByIndex(0).getID(), 7);  // ascending ids
  EXPECT_EQ(tasks.getTaskByIndex(2).getID(), 30);
  // An index outside the list, or an id it does not hold, gives a task with id -1 instead of an
  // error, so callers must check the id.
  EXPECT_EQ(tasks.getTaskByIndex(3).getID(), -1);
  EXPECT_EQ(tasks.getTaskByIndex(-1).getID(), -1);
  EXPECT_EQ(tasks.getTaskByID(8).getID(), -1);

  EXPECT_TRUE(tasks.isPermittedTask(30));
  EXPECT_FALSE(tasks.isPermittedTask(10));  // held, but a task with values
  EXPECT_FALSE(tasks.isPermittedTask(31));
  EXPECT_TRUE(tasks.isPermittedIntValue(7, 100));
  EXPECT_FALSE(tasks.isPermittedIntValue(7, 101));
  EXPECT_FALSE(tasks.isPermittedIntValue(8, 1));
  EXPECT_TRUE(tasks.isPermittedStringValue(10, "SwissProt"));
  EXPECT_FALSE(tasks.isPermittedDoubleValue(7, 1.0));

  // An update replaces where addTask would merge: adding a maximum of 5 to one of 100 would keep
  // 100 and still permit 6. The refusal of 6 below shows the difference.
  EXPECT_TRUE(tasks.updateTask(makeTask(7, TASK_INT_MAXIMUM, "5")));
  EXPECT_FALSE(tasks.isPermittedIntValue(7, 6));
  // An update never adds: id 8 is not in the list, and the count of 2 further down confirms it
  // stayed out.
  EXPECT_FALSE(tasks.updateTask(makeTask(8, TASK_PLAIN)));
  EXPECT_TRUE(tasks.removeTask(30));
  EXPECT_FALSE(tasks.removeTask(30));
  EXPECT_EQ(tasks.getNumberOfTasks(), 2);

  // A copy has its own tasks, so adding to it must leave the original's count at 2.
  vx_security_tasks copy = tasks;
  copy.addTask(makeTask(1, TASK_PLAIN));
  EXPECT_EQ(tasks.getNumberOfTasks(), 2);
  EXPECT_EQ(copy.getNumberOfTasks(), 3);
}

// Task 10 changes its meaning with task 9. Held together, the list names the databases that are
// shut out; held alone, it names the only ones allowed. With neither task, nothing can be
// searched.
TEST(SecurityTasks, DatabaseRule) {
  struct row {
    bool all;          // task 9 held
    const char* list;  // task 10 values, null when not held
    const char* name;
    bool allowed;
  } rows[] = {
      {true, "SwissProt", "SwissProt", false},  // task 10 excludes with task 9
      {true, "SwissProt", "NCBInr", true},
      {true, "SwissProt", "swissprot", true},   // case counts
      {false, "SwissProt", "SwissProt", true},  // task 10 allows without task 9
      {false, "SwissProt", "NCBInr", false},
      {false, "SwissProt", "SWISSPROT", false},
      {true, nullptr, "Anything", true},
      {false, nullptr, "Anything", false},
  };
  for (const row& r : rows) {
    vx_security_tasks tasks;
    if (r.all) tasks.addTask(makeTask(kTaskSearchAllDatabases, TASK_PLAIN));
    // A null list leaves task 10 out altogether, which is the state the last two rows need.
    if (r.list) tasks.addTask(makeTask(kTaskDatabaseList, TASK_TEXT_LIST, r.list));
    EXPECT_EQ(tasks.canSearchDatabase(r.name), r.allowed) << r.all << " " << (r.list ? r.list : "-") << " " << r.name;
  }
}

// Both tasks start with group 1, but only the one of type TASK_SHARED_GROUPS takes in 4 and 9. The
// type decides this, not the id.
TEST(SecurityTasks, GroupMemberIdsReachOnlySharedGroupTasks) {
  vx_security_tasks tasks;
  tasks.addTask(makeTask(60, TASK_SHARED_GROUPS, "1"));
  tasks.addTask(makeTask(13, TASK_GROUP_MEMBERS, "1"));
  tasks.addGroupMemberIds({4, 9});
  EXPECT_EQ(tasks.getTaskByID(60).getValuesAsString(), "1, 4, 9");
  EXPECT_EQ(tasks.getTaskByID(13).getValuesAsString(), "1");
}

TEST(SecurityTasks, DescribeChanges) {
  vx_security_tasks before, after;
  before.addTask(makeTask(1, TASK_INT_LIST, "1 2", "listed"));
  before.addTask(makeTask(2, TASK_PLAIN, "", "gone"));
  after.addTask(makeTask(1, TASK_INT_LIST, "1 2", "renamed"));  // a new name alone is no change
  // The call is made on the newer list and given the older one, so a task found only in the
  // argument counts as deleted.
  EXPECT_EQ(after.describeChanges(before), "Deleted task 'gone'");
  after.addTask(makeTask(2, TASK_PLAIN, "", "gone"));
  EXPECT_EQ(after.describeChanges(before), "");

  vx_security_tasks changed;
  changed.addTask(makeTask(1, TASK_INT_LIST, "1 2 3"));
  changed.addTask(makeTask(3, TASK_PLAIN, "", "new"));
  // The changed task is called 'listed', its name in the older list, although the newer one names
  // it "task1".
  EXPECT_EQ(changed.describeChanges(before),
            "Task 'listed' paramaters changed from '1, 2' to '1, 2, 3', Deleted task 'gone', "
            "Added task 'new'");
}

TEST(SecurityTasks, XmlFormByType) {
  vx_security_tasks tasks;
  tasks.addTask(makeTask(1, TASK_PLAIN));
  tasks.addTask(makeTask(2, TASK_DOUBLE_MAXIMUM, "2.5"));
  tasks.addTask(makeTask(3, TASK_INT_LIST, "7 3"));
  tasks.addTask(makeTask(4, TASK_TEXT_LIST, "b & c, a<"));
  tasks.addTask(makeTask(5, 99));
  std::string xml = written(tasks);
  // A plain permission has no values in memory but is written with the single value "true". The
  // expected text spans several lines, so it also fixes the indentation and the CRLF line ends.
  EXPECT_TRUE(contains(xml, "<tss:type>0</tss:type>\r\n      <tss:values_array>\r\n        <tss:value>true</tss:value>"))
      << xml;
  EXPECT_TRUE(contains(xml, "<tss:value>2.500000</tss:value>")) << xml;
  EXPECT_TRUE(contains(xml, "<tss:value>3</tss:value>\r\n        <tss:value>7</tss:value>")) << xml;
  EXPECT_TRUE(contains(xml, "<tss:values_array/>")) << xml;  // unknown type: no value

  // Read back through a parse, every type keeps its values.
  vx_security_tasks back;
  vx_xml_document doc(*back.getErrorHandler());
  ASSERT_TRUE(doc.parseBuffer("written", xml.data(), xml.size()));
  // written puts the tasks element inside a root element, so the reader is handed the root's first
  // tss:tasks child, whereas readTasks passes its root directly.
  ASSERT_TRUE(back.readXml(doc, doc.getChildElement(doc.getRootElement(), "tss:tasks", 0)));
  EXPECT_EQ(back.getNumberOfTasks(), 5);
  EXPECT_EQ(back.describeChanges(tasks), "");
  EXPECT_TRUE(back.getTaskByID(1).getAllIntValues().empty());  // the "true" is not a value
  // The blanks around the ampersand part values as well, so "b & c, a<" holds four of them, and
  // all come back unescaped and in sorted order.
  EXPECT_EQ(back.getTaskByID(4).getValuesAsString(), "&, a<, b, c");
}

TEST(SecurityTasks, ReadingTolerantNumbersAndStrictChildren) {
  vx_security_tasks tasks;
  // No value for a single-value type stores 0; the children may come in any
  // order; doubles pass through single precision; a repeated id merges.
  ASSERT_TRUE(readTasks(taskXml("1", "1", "") +
                            "<tss:task><tss:type>2</tss:type><tss:task_id>2</tss:task_id>"
                            "<tss:values_array><tss:value>100</tss:value></tss:values_array>"
                            "<tss:task_name>n</tss:task_name><tss:long_desc/><tss:short_desc/></tss:task>" +
                            taskXml("2", "2", "<tss:value>300</tss:value>") +
                            taskXml("3", "5", "<tss:value>0.1</tss:value>") +
                            taskXml("4", "1", "<tss:value>x</tss:value>"),
                        tasks))
      << tasks.lastErrorText();
  EXPECT_EQ(tasks.getTaskByID(1).getAllIntValues(), std::vector<int>{0});
  EXPECT_TRUE(tasks.isPermittedIntValue(1, 0));
  // Id 2 occurs twice, with 100 and then 300. The entries merge as addTask would merge them, and
  // the larger limit remains.
  EXPECT_EQ(tasks.getTaskByID(2).getAllIntValues(), std::vector<int>{300});
  // 0.1f widened to double differs from the double 0.1, so the expected value has to take the same
  // way through float.
  EXPECT_EQ(tasks.getTaskByID(3).getAllDoubleValues().at(0), static_cast<double>(0.1f));
  // Text that is no number does not fail the read; "x" is stored as 0.
  EXPECT_EQ(tasks.getTaskByID(4).getAllIntValues(), std::vector<int>{0});

  vx_security_tasks broken;
  EXPECT_FALSE(readTasks(taskXml("1", "0", "") + "<tss:task><tss:task_id>2</tss:task_id></tss:task>", broken));
  EXPECT_EQ(broken.getErrorHandler()->lastErrorNumber(), CFG_XML_ELEMENT_NOT_FOUND);
  // The second task has only its id. The missing child is an error even though bad numbers are
  // tolerated, and the message names the element that was looked for.
  EXPECT_EQ(broken.lastErrorText(), "Cannot find tss:short_desc element");
  EXPECT_EQ(broken.getNumberOfTasks(), 1);  // what was read before the failure stays
}

class TaskListFile : public security_test::Installation {};

TEST_F(TaskListFile, ShippedListLoadsAndRoundTrips) {
  security_test::writeFile(config("security_tasks.xml"), security_test::shipped("security_tasks.xml"));
  vx_security_tasks tasks("../config/security_tasks.xml");
  // The list is opened by a path relative to the working directory, while config() gave the place
  // it was written to. Both must lead to the same file for this test to mean anything.
  ASSERT_TRUE(tasks.isOk()) << tasks.lastErrorText();
  EXPECT_EQ(tasks.getErrorHandler()->countErrors(), 0);
  EXPECT_TRUE(tasks.isPermittedTask(kTaskSearchAllDatabases));
  EXPECT_EQ(tasks.getTaskByID(kTaskDatabaseList).getType(), TASK_TEXT_LIST);
  EXPECT_TRUE(tasks.isPermittedTask(30));
  EXPECT_EQ(tasks.getTaskByID(60).getType(), TASK_SHARED_GROUPS);
  for (int i = 0; i < tasks.getNumberOfTasks(); ++i) {
    vx_security_task t = tasks.getTaskByIndex(i);
    EXPECT_FALSE(t.getName().empty()) << t.getID();
    EXPECT_FALSE(t.getShortDesc().empty()) << t.getID();
  }

  ASSERT_TRUE(tasks.saveFile("../config/saved_tasks.xml")) << tasks.lastErrorText();
  EXPECT_EQ(security_test::modeOf(config("saved_tasks.xml")), 0640u);
  vx_security_tasks back("../config/saved_tasks.xml");
  ASSERT_TRUE(back.isOk()) << back.lastErrorText();
  ASSERT_EQ(back.getNumberOfTasks(), tasks.getNumberOfTasks());
  EXPECT_EQ(back.describeChanges(tasks), "");
  // An empty describeChanges does not prove that names match, since a new name alone is no change
  // to it. Names and long descriptions are therefore compared one by one; ids come in ascending
  // order, so equal indexes mean the same task.
  for (int i = 0; i < tasks.getNumberOfTasks(); ++i) {
    EXPECT_EQ(back.getTaskByIndex(i).getName(), tasks.getTaskByIndex(i).getName());
    EXPECT_EQ(back.getTaskByIndex(i).getLongDesc(), tasks.getTaskByIndex(i).getLongDesc());
    EXPECT_EQ(back.getTaskByIndex(i).getType(), tasks.getTaskByIndex(i).getType());
  }
  // A second save of what was read gives the same bytes.
  ASSERT_TRUE(back.saveFile("../config/saved_again.xml"));
  EXPECT_EQ(security_test::readFile(config("saved_again.xml")), security_test::readFile(config("saved_tasks.xml")));
}

TEST_F(TaskListFile, FilesThatDoNotLoad) {
  const std::string head = std::string("<tss:security_tasks xmlns:tss=\"") + kSecurityNamespace +
                           "\" majorVersion=\"1\" minorVersion=\"0\">";
  struct row {
    const char* what;
    std::string content;  // empty: no file
  } rows[] = {
      {"missing file", ""},
      {"no task", head + "<tss:tasks/></tss:security_tasks>"},
      {"no tasks element", head + "</tss:security_tasks>"},
      {"not valid", head + "<tss:tasks><tss:other/></tss:tasks></tss:security_tasks>"},
      {"truncated", head + "<tss:tasks>" + taskXml("1", "0", "")},
      {"task without a child", head + "<tss:tasks><tss:task><tss:task_id>1</tss:task_id></tss:task></tss:tasks></tss:security_tasks>"},
  };
  for (const row& r : rows) {
    ::unlink(config("t.xml").c_str());
    // The file of the row before has been removed by now, so an empty content really means that no
    // file is there.
    if (!r.content.empty()) security_test::writeFile(config("t.xml"), r.content);
    vx_security_tasks tasks("../config/t.xml");
    // The last error is the same for each kind of failure, so a caller can test for one number but
    // cannot tell the cause from it.
    EXPECT_EQ(tasks.getErrorHandler()->lastErrorNumber(), CFG_SEC_LOAD_FAILED) << r.what;
    EXPECT_EQ(tasks.lastErrorText(), "Failed to load the main security configuration files");
  }
}

TEST_F(TaskListFile, SaveRefusedAfterAFatalEntryAndIntoAMissingFolder) {
  vx_security_tasks tasks;
  tasks.addTask(makeTask(1, TASK_PLAIN));
  // Saving does not create the missing folder; it fails and says so.
  EXPECT_FALSE(tasks.saveFile("../nowhere/tasks.xml"));
  EXPECT_EQ(tasks.getErrorHandler()->lastErrorNumber(), CFG_SEC_SAVE_FAILED);

  vx_security_tasks failed("../config/missing.xml");
  failed.addTask(makeTask(1, TASK_PLAIN));
  // An entry in the error list is enough to block the save, even though the list holds a task that
  // could be written.
  failed.getErrorHandler()->addError(CFG_XML_ELEMENT_NOT_FOUND, "x");
  EXPECT_FALSE(failed.saveFile("../config/out.xml"));
  // A mode of 0 stands for no file: the refused save must not leave even an empty one behind.
  EXPECT_FALSE(security_test::modeOf(config("out.xml")));
  // Clearing the errors lifts the refusal, and the same list can then be saved.
  failed.clearAllErrors();
  EXPECT_TRUE(failed.saveFile("../config/out.xml"));
}
