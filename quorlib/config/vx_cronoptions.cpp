/*
 * Turns schedule flags into crontab text and keeps the jobs together with the section's stored
 * lines. The job setters call rebuildLine, which formats the five fields with formatCronField and
 * joins them to the command. addCronJob then copies the finished job and stores its line. Jobs are
 * held by unique_ptr, so copying the options has to copy each job.
 */
#include "quorlib/config/vx_cronoptions.h"

namespace vendrax {

template <std::size_t N>
std::string formatCronField(const std::bitset<N>& flags, int first, int last, int mode) {
  bool allEqual = true;
  for (int i = first + 1; i <= last; ++i)
    if (flags[i] != flags[first]) allEqual = false;
  if (allEqual && ((mode == 0 && !flags[first]) || (mode == 1 && flags[first]))) return "*";

  std::string text;
  // Minutes 0, 1, 2 and 30 give "0-2,30": each run is written once and the loop goes on after its
  // end.
  for (int i = first; i <= last; ++i) {
    if (!flags[i]) continue;
    int runEnd = i;
    while (runEnd < last && flags[runEnd + 1]) ++runEnd;
    if (!text.empty()) text += ",";
    text += std::to_string(i);
    if (runEnd > i) text += "-" + std::to_string(runEnd);
    i = runEnd;
  }
  return text;
}

// The template's body stands in this source, so a field of another size needs its own
// instantiation here.
template std::string formatCronField(const std::bitset<60>&, int, int, int);
template std::string formatCronField(const std::bitset<24>&, int, int, int);
template std::string formatCronField(const std::bitset<32>&, int, int, int);
template std::string formatCronField(const std::bitset<13>&, int, int, int);
template std::string formatCronField(const std::bitset<7>&, int, int, int);

void vx_cronjob::setMinute(int i, bool flag) {
  minutes_[i] = flag;
  rebuildLine();
}

void vx_cronjob::setHour(int i, bool flag) {
  hours_[i] = flag;
  rebuildLine();
}

void vx_cronjob::setDayOfMonth(int i, bool flag) {
  daysOfMonth_[i] = flag;
  rebuildLine();
}

void vx_cronjob::setMonth(int i, bool flag) {
  months_[i] = flag;
  rebuildLine();
}

void vx_cronjob::setDayOfWeek(int i, bool flag) {
  daysOfWeek_[i] = flag;
  rebuildLine();
}

void vx_cronjob::setCommand(const std::string& text) {
  command_ = text;
  rebuildLine();
}

void vx_cronjob::rebuildLine() {
  if (command_.empty()) {
    line_.clear();
    return;
  }
  // Ranges and modes must match the table in vx_cronjob::readLine, or a written line would read
  // back differently.
  line_ = formatCronField(minutes_, 0, 59, 2) + "\t" + formatCronField(hours_, 0, 23, 1) + "\t" +
          formatCronField(daysOfMonth_, 1, 31, 0) + "\t" + formatCronField(months_, 1, 12, 1) +
          "\t" + formatCronField(daysOfWeek_, 0, 6, 0) + "\t" + command_;
}

vx_cronoptions::vx_cronoptions(const vx_cronoptions& other) : vx_sectionproperty(other) {
  *this = other;
}

vx_cronoptions& vx_cronoptions::operator=(const vx_cronoptions& other) {
  // Without this test, setDefaults would delete the very jobs about to be copied.
  if (this == &other) return *this;
  setDefaults();
  // Has to follow setDefaults, which removes the stored lines.
  vx_sectionproperty::operator=(other);
  cronEnable_ = other.cronEnable_;
  for (const auto& job : other.jobs_) jobs_.push_back(std::make_unique<vx_cronjob>(*job));
  return *this;
}

void vx_cronoptions::setDefaults() {
  vx_sectionproperty::setDefaults();
  cronEnable_ = false;
  jobs_.clear();
}

void vx_cronoptions::setCronEnable(bool flag) {
  cronEnable_ = flag;
  setPropertyValue("CronEnable", flag ? "1" : "0");
}

void vx_cronoptions::addCronJob(const vx_cronjob& job) {
  jobs_.push_back(std::make_unique<vx_cronjob>(job));
  addPropertyLine(job.getLine().c_str());
}

void vx_cronoptions::removeAllCronJobs() {
  jobs_.clear();
  removeAllProperties();
  // Must come last, since removeAllProperties has dropped the CronEnable line too.
  setCronEnable(cronEnable_);
}

}  // namespace vendrax
