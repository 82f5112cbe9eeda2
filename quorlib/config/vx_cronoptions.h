// The Cron section of the main configuration file: the switch "CronEnable"
// and up to 256 scheduled jobs, each a crontab-style schedule
// (minutes, hours, days of month, months, days of week) and a command.
#pragma once

#include <bitset>
#include <memory>
#include <string>
#include <vector>

#include "quorlib/config/vx_error_list.h"
#include "quorlib/config/vx_sectionproperty.h"

namespace vendrax {

class vx_cronjob {
 public:
  vx_cronjob() = default;
  vx_cronjob(const vx_cronjob&) = default;
  vx_cronjob& operator=(const vx_cronjob&) = default;
  virtual ~vx_cronjob() = default;

  void clear() { *this = vx_cronjob(); }

  // Index ranges: minutes 0-59, hours 0-23, days of month 1-31, months 1-12,
  // days of week 0-6 (0 is Sunday); staying inside is the caller's duty. No
  // day of month or day of week set means no restriction.
  bool isMinute(int i) const { return minutes_[i]; }
  bool isHour(int i) const { return hours_[i]; }
  bool isDayOfMonth(int i) const { return daysOfMonth_[i]; }
  bool isMonth(int i) const { return months_[i]; }
  bool isDayOfWeek(int i) const { return daysOfWeek_[i]; }

  // Each setter rebuilds the line text.
  void setMinute(int i, bool flag);
  void setHour(int i, bool flag);
  void setDayOfMonth(int i, bool flag);
  void setMonth(int i, bool flag);
  void setDayOfWeek(int i, bool flag);
  void setCommand(const std::string& text);

  std::string getCommand() const { return command_; }
  std::string getLine() const { return line_; }

  // The five fields and the command joined by tabs; empty without a command.
  void rebuildLine();

  // One job from a line of the Cron section: five fields, then the command
  // after the fifth field's one separating character; the line is kept as
  // the job's line. False, with the job unchanged, when a field is missing
  // or fails or there is no command; only a failing field records a message
  // into errors, with fileName as the configuration file's name.
  bool readLine(const std::string& line, vx_error_list& errors, const std::string& fileName);

 private:
  std::bitset<60> minutes_;
  std::bitset<24> hours_;
  std::bitset<32> daysOfMonth_;
  std::bitset<13> months_;
  std::bitset<7> daysOfWeek_;
  std::string command_;
  std::string line_;
};

class vx_cronoptions : public vx_sectionproperty {
 public:
  static constexpr int kMaxCronJobs = 256;

  vx_cronoptions() : vx_sectionproperty(" ") { setDefaults(); }
  vx_cronoptions(const vx_cronoptions& other);
  vx_cronoptions& operator=(const vx_cronoptions& other);
  ~vx_cronoptions() override = default;

  // Also clears CronEnable and deletes every job.
  void setDefaults() override;

  bool getCronEnable() const { return cronEnable_; }
  // Sets the CronEnable line to "1" or "0".
  void setCronEnable(bool flag);

  int countCronJobs() const { return static_cast<int>(jobs_.size()); }
  // i below the count is the caller's duty.
  const vx_cronjob* getCronJob(int i) const { return jobs_[i].get(); }
  // Appends a copy and appends the job's line as a new stored line.
  void addCronJob(const vx_cronjob& job);
  // Deletes every job and every stored line (comments too), then writes the
  // CronEnable line with the current switch.
  void removeAllCronJobs();

  // Reads one stored line of the section that is neither comment nor blank
  // (trailing blanks removed): the CronEnable switch, or a job appended when
  // the line holds one and there is room (CFG_CRON_TOO_MANY_JOBS when there
  // is none). The stored lines are not touched.
  void readLine(const std::string& line, vx_error_list& errors, const std::string& fileName);

 private:
  bool cronEnable_ = false;
  std::vector<std::unique_ptr<vx_cronjob>> jobs_;
};

// The written form of one field, flags from first to last. Mode 0: all clear
// is "*" (days, where no flag means no restriction); mode 1: all set is "*";
// mode 2: never "*". Else the set flags as "a-b" runs and single numbers
// joined by ","; empty when no flag is set.
template <std::size_t N>
std::string formatCronField(const std::bitset<N>& flags, int first, int last, int mode);

}  // namespace vendrax
