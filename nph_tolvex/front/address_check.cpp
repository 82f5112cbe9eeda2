#include "nph_tolvex/front/address_check.h"

#include <cerrno>
#include <fstream>
#include <random>
#include <vector>

#include "common/cluster/mail.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "nph_tolvex/front/program_arguments.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/process.h"

namespace vendrax {

namespace {

template <class... Args>
void report(int job, message_site number, Args... args) {
  error_reporter::report(number, job, args...);
}

// The advert file's lines are shown without their line ends (a message shows
// a line end inside its text escaped); longer lines are cut to this many
// characters.
constexpr std::size_t kAdvertLineRoom = 1023;

bool isEmptyLine(const std::string& line) { return line.find_first_not_of('\r') == std::string::npos; }

// A check that could not give an answer: the script and why (message 350,
// for the administrator), then the refusal the user sees (message 379).
bool refuseUnchecked(const verify_request& request, const std::string& why) {
  report(request.job, ERR_FAIL_SYSTEM_COMMAND, request.script.c_str(), why.c_str());
  report(request.job, ERR_INVALID_EMAIL_8, request.email.c_str());
  return false;
}

}  // namespace

bool runVerifyScript(const verify_request& request) {
  // Only a script missing from a folder that is there switches the check
  // off: one that cannot be reached (a folder on the way that cannot be
  // entered) refuses, and so does one that is there but cannot be run.
  const platform::path_presence presence = platform::presence_in_tree(request.script);
  const int presenceError = errno;
  if (presence == platform::path_presence::absent) return true;
  if (request.clusterNode) return true;
  if (monitorTestMode(request.mode)) return true;
  if (presence == platform::path_presence::unknown)
    return refuseUnchecked(request, platform::os_error_text(presenceError));
  if (request.email.empty()) {
    report(request.job, ERR_INVALID_EMAIL_9);
    return false;
  }
  // No mail can go to an address the mail rule refuses, and the script is
  // never given one: the request is refused, saying why (message 523).
  if (const std::string problem = mailAddressProblem(request.email); !problem.empty()) {
    report(request.job, ERR_RESULTS_MAIL_REFUSED, quotedMailAddress(request.email).c_str(), problem.c_str());
    report(request.job, ERR_INVALID_EMAIL_8, request.email.c_str());
    return false;
  }
  const std::string address = request.email.substr(0, request.email.find_first_of("`;|><"));
  const platform::program_outcome outcome = platform::run_checked_program({request.script, address}, request.timeoutMs);
  if (outcome.succeeded()) return true;
  const int status = outcome.value;
  if (outcome.how == platform::program_outcome::end::exited && status >= 1 && status <= 8) {
    report(request.job, ERR_INVALID_EMAIL_1 + status - 1, request.email.c_str());
    return false;
  }
  // A script that cannot be started is named by the system's error, as one
  // that cannot be reached.
  return refuseUnchecked(request, outcome.how == platform::program_outcome::end::not_started
                                      ? platform::os_error_text(outcome.value)
                                      : platform::outcome_text(outcome));
}

void showAdvert(int job, const std::string& path) {
  if (platform::presence_in_tree(path) == platform::path_presence::absent) return;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    report(job, ERR_ADVERT_CORRUPT, path.c_str());
    return;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (isEmptyLine(line)) continue;
    if (line.back() == '\r') line.pop_back();
    if (line.size() > kAdvertLineRoom) line.resize(kAdvertLineRoom);
    lines.push_back(std::move(line));
  }
  if (in.bad()) {
    report(job, ERR_ADVERT_CORRUPT, path.c_str());
    return;
  }
  if (lines.empty()) return;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<std::size_t> pick(0, lines.size() - 1);
  report(job, ERR_ADVERT_OK, lines[pick(random)].c_str());
}

}  // namespace vendrax
