// The Processors, UniGene and Cron sections: reading through the main file,
// the typed members, the section setters and the written form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io_test_support.h"
#include "quorlib/config/vx_datfile.h"

namespace vendrax {
namespace {

// SwissProt is active with 2 threads, TrEMBL inactive with 1.
const char* const kDatabases =
    "Databases\n"
    "SwissProt\t../sequence/SwissProt/current/SwissProt_*.fasta\tAA\t1234\t1\t1\t1\t2\t0\t0\t1\t1\t0\t0\n"
    "# TrEMBL\t../sequence/TrEMBL/current/TrEMBL_*.fasta\tAA\t1234\t1\t1\t1\t1\t0\t0\t1\t1\t0\t0\n"
    "end\n"
    "PARSE\nRULE_1\t\"\\(.*\\)\"\nend\n";

// Holds one main file through write, read and save; comparing saved() with text_ shows that
// nothing was lost on the way. read() may be called again on the same object, as the two table
// tests do. Their expected error lists hold just the messages of the latest file, so readFile()
// has to start from an empty list.
class SectionFile : public ::testing::Test {
 protected:
  // Reads the databases and the given sections; the file stays for a save.
  vx_datfile& read(const std::string& sections) {
    // The databases come along because the Processors lines are checked against them: a set has to
    // name one of them, and for an active one its length is held to the thread count.
    text_ = std::string(kDatabases) + sections;
    path_ = folder_.write("tolvex.dat", text_);
    file_.setFileName(path_);
    file_.readFile();
    return file_;
  }
  std::vector<int> errorNumbers() const {
    std::vector<int> numbers;
    const vx_error_list& list = *file_.getErrorHandler();
    for (int i = 1; i <= list.countErrors(); ++i) numbers.push_back(list.getErrorNumber(i));
    return numbers;
  }
  // Saves and returns what was written.
  std::string saved() {
    // ASSERT_TRUE would not compile here, since it returns without a value and this method returns
    // a string. After a failed save the test goes on and compares whatever the file holds.
    EXPECT_TRUE(file_.save());
    return folder_.read("tolvex.dat");
  }

  io_test::TempFolder folder_;
  vx_datfile file_;
  std::string path_, text_;
};

TEST_F(SectionFile, ProcessorsSectionLists) {
  // The lines mix the accepted spellings: a key in lower case, "=" or a blank after the key, and
  // lists split by commas, by blanks or by both.
  const std::string section =
      "Processors\n"
      "# CPUs of the search\n"
      "ProcessorSet=0,1\n"
      "processorset= 2, 3\n"
      "SwissProt=0,1,2\n"
      "TrEMBL 4 5 6\n"
      "Unknown=1\n"
      "end\n";
  vx_processoroptions& p = *read(section).getProcessorOptions();
  EXPECT_TRUE(p.isSectionAvailable());
  // Two ProcessorSet lines add up.
  EXPECT_EQ(p.getProcessorSet(), (std::vector<int>{0, 1, 2, 3}));
  ASSERT_EQ(p.countDatabaseProcessorSets(), 2);
  // 2 threads: the third CPU is refused, the set still kept.
  EXPECT_EQ(p.getDatabaseProcessorSet(0)->getDatabaseName(), "SwissProt");
  EXPECT_EQ(p.getDatabaseProcessorSet(0)->getProcessors(), (std::vector<int>{0, 1}));
  // An inactive database is not held to its thread count.
  EXPECT_EQ(p.getDatabaseProcessorSet(1)->getProcessorsText(), "4,5,6");
  // Messages follow the order of the lines: 1565 for CPU 2 on the SwissProt line, which has 3 CPUs
  // for 2 threads, then 1561 for Unknown, which is no database of the file.
  EXPECT_EQ(errorNumbers(), (std::vector<int>{1565, 1561}));
  EXPECT_NE(file_.getErrorHandler()->errorText(1).find("there are 2 threads for database 'SwissProt'"),
            std::string::npos);
  EXPECT_NE(file_.getErrorHandler()->errorText(2).find("starting with: Unknown=1"), std::string::npos);
  // Every line, refused ones too, is written back as read; the header is
  // written "Processor".
  std::string expected = text_;
  expected.replace(expected.find("Processors\n"), 11, "Processor\n");
  EXPECT_EQ(saved(), expected);
}

TEST_F(SectionFile, ProcessorSetters) {
  vx_processoroptions p;
  EXPECT_EQ(p.getDefaultDelimiter(), "=");
  p.addProcessor(3);
  p.addProcessor(1);
  vx_databaseprocessorset set;
  set.setDatabaseName("SwissProt");
  set.addProcessor(2);
  set.addProcessor(7);
  p.addDatabaseProcessorSet(set);
  ASSERT_EQ(p.countProperties(), 2);
  EXPECT_EQ(p.getPropertyName(0) + p.getPropertyDelimiter(0) + p.getPropertyValue(0), "ProcessorSet=3,1");
  EXPECT_EQ(p.getPropertyName(1) + p.getPropertyDelimiter(1) + p.getPropertyValue(1), "SwissProt=2,7");

  vx_processoroptions copy(p);
  p.clearDatabaseProcessorSets();
  EXPECT_EQ(p.countDatabaseProcessorSets(), 0);
  // Clearing a list also removes its line: the SwissProt line has gone here and the ProcessorSet
  // line goes below, so values and lines stay in step.
  EXPECT_EQ(p.countProperties(), 1);
  p.clearProcessorSet();
  EXPECT_EQ(p.countProcessors(), 0);
  EXPECT_EQ(p.countProperties(), 0);
  // The copy is deep and untouched.
  EXPECT_EQ(copy.countProcessors(), 2);
  ASSERT_EQ(copy.countDatabaseProcessorSets(), 1);
  EXPECT_EQ(copy.getDatabaseProcessorSet(0)->getProcessorsText(), "2,7");
}

TEST_F(SectionFile, UniGeneWrittenBackLineForLine) {
  const std::string section =
      "UniGene\n"
      "# species files\n"
      "human\t../unigene/Hs.data\n"
      "\n"
      "mouse   ../unigene/Mm.data\n"
      "end\n";
  EXPECT_TRUE(read(section).getUniGeneOptions()->isSectionAvailable());
  EXPECT_EQ(file_.getUniGeneOptions()->getPropertyValueByName("mouse"), "../unigene/Mm.data");
  EXPECT_EQ(saved(), text_);
}

TEST_F(SectionFile, CronJobFlagsAndLine) {
  vx_cronoptions& c = *read("Cron\nCronEnable 1\n0,30 1-3 * * 1-5\t../bin/cleanup.sh -v  x\nend\n")
                           .getCronOptions();
  EXPECT_TRUE(errorNumbers().empty());
  EXPECT_TRUE(c.getCronEnable());
  ASSERT_EQ(c.countCronJobs(), 1);
  const vx_cronjob& job = *c.getCronJob(0);
  for (int m = 0; m < 60; ++m) EXPECT_EQ(job.isMinute(m), m == 0 || m == 30) << m;
  for (int h = 0; h < 24; ++h) EXPECT_EQ(job.isHour(h), h >= 1 && h <= 3) << h;
  // "*" for the day of the month leaves all bits clear, while "*" for the month sets all twelve.
  // Code that uses these flags must therefore read an empty day set as every day.
  for (int d = 1; d <= 31; ++d) EXPECT_FALSE(job.isDayOfMonth(d));  // no restriction
  for (int m = 1; m <= 12; ++m) EXPECT_TRUE(job.isMonth(m));
  for (int d = 0; d < 7; ++d) EXPECT_EQ(job.isDayOfWeek(d), d >= 1 && d <= 5) << d;
  EXPECT_EQ(job.getCommand(), "../bin/cleanup.sh -v  x");
  EXPECT_EQ(job.getLine(), "0,30 1-3 * * 1-5\t../bin/cleanup.sh -v  x");
  // Reading keeps the line as typed, blanks included; rebuildLine() writes it anew from the flags
  // with tabs between the fields. A copy is rebuilt because the job in the file must still be
  // saved in its old form.
  vx_cronjob rebuilt(job);
  rebuilt.rebuildLine();
  EXPECT_EQ(rebuilt.getLine(), "0,30\t1-3\t*\t*\t1-5\t../bin/cleanup.sh -v  x");
  EXPECT_EQ(saved(), text_);
}

// The second word is read as a whole number; any other word is named (1556).
TEST_F(SectionFile, CronEnableReadsItsSecondWordAsANumber) {
  // A number equal to 1 switches the jobs on, so 1.0 does too; 0, 2 and a missing word leave them
  // off without a message. 1e0 is not taken as a number, although its value would be 1.
  struct {
    const char* line;
    bool enabled;
    int message = 0;
  } cases[] = {
      {"CronEnable 1", true},          {"cronenable\t1", true},       {"CronEnable 1.0", true},
      {"CronEnable 1;", false, 1556},  {"CronEnable 0", false},        {"CronEnable 2", false},
      {"CronEnable yes", false, 1556}, {"CronEnable 1e0", false, 1556}, {"CronEnable", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    read(std::string("Cron\n") + c.line + "\nend\n");
    EXPECT_EQ(file_.getCronOptions()->getCronEnable(), c.enabled);
    EXPECT_EQ(file_.getCronOptions()->countCronJobs(), 0);
    EXPECT_EQ(errorNumbers(), c.message ? std::vector<int>{c.message} : std::vector<int>{});
  }
}

TEST_F(SectionFile, CronLinesThatGiveNoJob) {
  // A field that cannot be read gives one message and no job; a line with too few words gives no
  // job and no message. Neither blocks the save.
  struct {
    const char* line;
    int message;  // 0: none
  } cases[] = {
      {"* * * * * ../bin/every_minute.sh", 1558},  // minutes may not be "*"
      {"0 25 * * * job", 1557},                      // hour out of range
      {"0 0 0 * * job", 1557},                       // day of month 0
      {"0 */2 * * * job", 1556},                     // steps are not understood
      {"0 1,2, * * * job", 1559},                    // item missing after ","
      {"0 1- * * * job", 1560},                      // range missing its end
      {"0 ,2 * * * job", 1559},
      {"0 -2 * * * job", 1560},
      {"0 1 * jan * job", 1556},
      {"0 1 * * 1-5", 0},   // five fields and no command
      {"0 1 * *", 0},       // a field missing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    read(std::string("Cron\n") + c.line + "\nend\n");
    EXPECT_EQ(file_.getCronOptions()->countCronJobs(), 0);
    EXPECT_EQ(errorNumbers(), c.message ? std::vector<int>{c.message} : std::vector<int>{});
    // The line stays and is written back unchanged.
    EXPECT_EQ(saved(), text_);
  }
}

TEST_F(SectionFile, CronRangesAndDescendingRange) {
  // 5-7,59 sets minutes 5, 6, 7 and 59; minute 8 shows that the range stops at its end. Hour 23,
  // day 31 and month 12 are the top values of their fields and guard against an index off by one.
  // The second job, with hours 5-3, still counts and gives no message.
  vx_cronoptions& c = *read("Cron\n5-7,59 23 31 12 0\tjob\n0 5-3 * * *\tother\nend\n").getCronOptions();
  EXPECT_TRUE(errorNumbers().empty());
  ASSERT_EQ(c.countCronJobs(), 2);
  const vx_cronjob& a = *c.getCronJob(0);
  EXPECT_TRUE(a.isMinute(5) && a.isMinute(6) && a.isMinute(7) && a.isMinute(59));
  EXPECT_FALSE(a.isMinute(8));
  EXPECT_TRUE(a.isHour(23) && a.isDayOfMonth(31) && a.isMonth(12) && a.isDayOfWeek(0));
  EXPECT_FALSE(a.isMonth(1));
  // A range whose end is below its start sets nothing.
  for (int h = 0; h < 24; ++h) EXPECT_FALSE(c.getCronJob(1)->isHour(h));
}

TEST_F(SectionFile, TooManyCronJobs) {
  std::string section = "Cron\n";
  // i % 60 keeps each minute legal, so the limit is the one thing wrong: of the 257 lines, job0 to
  // job255 are kept and job256 gives the message.
  for (int i = 0; i < 257; ++i) section += std::to_string(i % 60) + " 1 * * *\tjob" + std::to_string(i) + "\n";
  section += "end\n";
  vx_cronoptions& c = *read(section).getCronOptions();
  EXPECT_EQ(c.countCronJobs(), 256);
  EXPECT_EQ(c.getCronJob(255)->getCommand(), "job255");
  EXPECT_EQ(errorNumbers(), std::vector<int>{1545});
  EXPECT_NE(file_.getErrorHandler()->errorText(1).find("The limit is 256"), std::string::npos);
}

TEST(CronOptions, SettersAndWrittenForm) {
  vx_cronoptions c;
  c.addPropertyLine("# a comment");
  c.setCronEnable(true);
  vx_cronjob job;
  job.setCommand("../bin/report.pl");
  for (int m : {0, 15, 16, 17, 45}) job.setMinute(m, true);
  for (int h = 0; h < 24; ++h) job.setHour(h, true);
  job.setDayOfMonth(1, true);
  job.setMonth(6, true);
  job.setDayOfWeek(6, true);
  // The setters renew the line. Neighbouring values are joined into a run, so 0, 15, 16, 17 and 45
  // give 0,15-17,45, and a full set of hours gives "*".
  EXPECT_EQ(job.getLine(), "0,15-17,45\t*\t1\t6\t6\t../bin/report.pl");
  c.addCronJob(job);
  ASSERT_EQ(c.countProperties(), 3);
  EXPECT_EQ(c.getPropertyName(1) + " " + c.getPropertyValue(1), "CronEnable 1");
  EXPECT_EQ(c.getPropertyName(2) + c.getPropertyDelimiter(2) + c.getPropertyValue(2), job.getLine());

  vx_cronoptions copy = c;
  c.removeAllCronJobs();
  EXPECT_EQ(c.countCronJobs(), 0);
  ASSERT_EQ(c.countProperties(), 1);  // the comment went too
  EXPECT_EQ(c.getPropertyValueByName("CronEnable"), "1");
  EXPECT_EQ(copy.countCronJobs(), 1);
  EXPECT_TRUE(copy.getCronEnable());

  vx_cronjob none;
  none.setMinute(3, true);
  EXPECT_EQ(none.getLine(), "");  // no command, no line
  none.clear();
  EXPECT_FALSE(none.isMinute(3));
}

// The last argument selects how an empty or a full set is written. With 0 an empty set is "*";
// with 1 a full set is "*" and an empty one is ""; with 2 a full set is written as a range.
TEST(CronOptions, FieldFormats) {
  std::bitset<60> minutes;
  EXPECT_EQ(formatCronField(minutes, 0, 59, 2), "");
  minutes.set();
  EXPECT_EQ(formatCronField(minutes, 0, 59, 2), "0-59");  // never "*" in mode 2
  std::bitset<24> hours;
  EXPECT_EQ(formatCronField(hours, 0, 23, 1), "");
  hours.set();
  EXPECT_EQ(formatCronField(hours, 0, 23, 1), "*");
  std::bitset<32> days;
  EXPECT_EQ(formatCronField(days, 1, 31, 0), "*");
  // Days count from 1, so the set has 32 bits and bit 0 stays unused. Two neighbours are already
  // written as a range: 1, 2 and 31 give 1-2,31.
  days[31] = days[1] = days[2] = true;
  EXPECT_EQ(formatCronField(days, 1, 31, 0), "1-2,31");
}

}  // namespace
}  // namespace vendrax
