// Mail delivery: administrator alerts and the results mail, through the
// transport the Options section chooses (MailTransport): 0 CMC and 1 Simple
// MAPI (whose library does not exist on this platform: they fail as when it
// cannot be loaded), 2 an external mail program reading the mail from its
// standard input, 3 an external mail program given the mail file and
// options. The mail program is started without a shell, its standard
// output apart from the caller's, and is ended with every process it
// started when it outlives EmailTimeOutPeriod seconds. A program that ends
// in time keeps what it started, such as a background deliverer; under
// transport 3, which names the mail file, the file is kept and the
// deliverer waited for until that time is up, then ended with the mail
// counted as not sent. The recipient
// address is a single argument, and an address that mailAddressProblem
// refuses, or header fields holding CR or LF, are refused, so nothing from
// outside can add recipients or commands. The mail file holds
// the headers, a blank line, the body (each line starting with "." given a
// second one) and a closing "." line, so no text of the body can add
// headers or end the mail early.
#pragma once

#include <string>

namespace vendrax {

struct dispatched_report;

// Sends the text to ErrMessageEmailTo when EmailErrorsEnabled is true and
// that address is not empty. True when the transport reported success; an
// alert that was not sent is message 534 in the error log, with the reason.
// Without a MailTempFile the mail file is made in InterFileBasePath, where
// the results mail writes its own.
bool adminAlert(const char* text);

// The reporter's alert sink: for a message whose class is mailed, sends
// adminAlert the text
//   "Error [M0%4d - Job %d - X%4d:%s] - <ctime>\n\n<text>\n\n"
// (number and line as '0' and a blank-filled field of width 4, the text
// unescaped), cut to 4095 characters to fit a 4096-byte buffer. True when the
// alert was handed over.
bool mailAlertSink(const dispatched_report& report);

bool sendMailCmc(const char* recipientName, const char* recipientAddress, const char* body, const char* subject);
bool sendMailMapi(const char* recipientName, const char* recipientAddress, const char* body, const char* subject);
// mailName: names the mail file "<InterFileBasePath>/<mailName>.mail"; null
// or empty: a unique file from the MailTempFile template ("alert_XXXXXX" in
// InterFileBasePath when MailTempFile is empty). True when the mail
// program ran and ended with exit status 0.
bool sendMailByProgram(const char* mailName, const char* recipientName, const char* recipientAddress,
                       const char* body, const char* subject);
bool sendMailByProgramWithOptions(const char* mailName, const char* recipientName, const char* recipientAddress,
                                  const char* body, const char* subject);

// The name as it may stand in a mail header: unchanged when plain, else an
// RFC 2047 encoded word "=?iso-8859-1?Q?...?=".
std::string encodeMailName(const std::string& name);

// What became of a mail.
struct mail_outcome {
  bool sent = false;
  std::string failure;  // why it was not sent, for the message that says so
};

// The results mail of one search.
struct results_mail {
  std::string userName;
  std::string userAddress;
  std::string searchTitle;
  std::string databaseName;
  std::string resultsFileName;
  // The search page did not reach the browser to its end: the mail says
  // the user went away before the results were there.
  bool browserGone = false;
};

// Why no mail can go to the address; empty when one can. One rule for every
// mail and for the address check: one mailbox "name@domain" of at most 254
// characters, all printable ASCII: the name of letters, digits and
// ".+-_=#$&'*?^{}~", not starting with '-', the domain of letters, digits,
// '-' and '.', neither with a leading, trailing or doubled dot. So no blank,
// comma, quote, bracket or control character can split the recipient or
// change the "To:" line, none of "`;|><" is cut off by the address check,
// and no routing character ('%', '!', ':', '/') can send the mail to a
// relay, a program, a file or an included list.
std::string mailAddressProblem(const std::string& address);

// Why the results mail cannot be sent to the address through the
// configured transport (an address the mail program would not take as one
// recipient, or a transport this computer does not have); empty when it
// can.
std::string resultsMailRefusal(const std::string& address);

// The address as messages quote it: at most the longest address a mail
// can carry (254 characters), then "...".
std::string quotedMailAddress(const std::string& address);

// Mails the user the link to finished results (the user name, the title
// and the database name each on one line, their control characters made
// blanks). The mail program runs at most EmailTimeOutPeriod seconds.
mail_outcome mailSearchResults(const results_mail& mail);

}  // namespace vendrax
