#include "nph_tolvex/run/program_run.h"

#include "common/bridge/common_config.h"
#include "common/cluster/mail.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/string_utils.h"
#include "nph_tolvex/model/process_data.h"

namespace vendrax {

// With mailing users on and an address given: true when the results mail
// can go to that address, else the page says at once that no mail will be
// sent and why (message 523). A worker's page goes to its master, which
// mails the user itself. A search run from the command line mails nothing,
// and says so (message 533).
bool program_run::mailWillBeSent() const {
  const std::string& address = request_.fields.value(kFieldUSEREMAIL);
  if (worker_ || isBlankLine(address.c_str())) return false;
  if (commandLine_) {
    error_reporter::report(ERR_NO_MAIL_FROM_COMMAND_LINE, request_.job, quotedMailAddress(address).c_str());
    return false;
  }
  if (!request_.options.EmailUsersEnabled) return false;
  const std::string refusal = resultsMailRefusal(address);
  if (refusal.empty()) return true;
  error_reporter::report(ERR_RESULTS_MAIL_REFUSED, request_.job, quotedMailAddress(address).c_str(), refusal.c_str());
  return false;
}

// The results mail that the search page promised, once the search has
// completed its results file and its page (also when the browser has gone
// and the run goes on in the background); a mail that is not sent goes to
// the error log, as the page can no longer say so.
void program_run::mailResults(bool browserGone) {
  const form_fields& fields = request_.fields;
  results_mail mail;
  mail.userName = fields.value(kFieldUSERNAME);
  mail.userAddress = fields.value(kFieldUSEREMAIL);
  mail.searchTitle = fields.value(kFieldCOM);
  mail.databaseName = fields.value(kFieldDB);
  mail.resultsFileName = processData().resultsFile();
  mail.browserGone = browserGone;
  const mail_outcome outcome = mailSearchResults(mail);
  if (!outcome.sent) {
    error_reporter::report(ERR_RESULTS_MAIL_NOT_SENT, request_.job, quotedMailAddress(mail.userAddress).c_str(),
                           getCommonOptions().getMailTransport(), outcome.failure.c_str());
  }
}

}  // namespace vendrax
