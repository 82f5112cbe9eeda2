#include "common/cluster/mail.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "common/bridge/common_config.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/messages/message_catalogue.h"
#include "common/messages/message_format.h"
#include "common/seqdb/scramble.h"
#include "common/sys/string_utils.h"
#include "common/sys/sys_utils.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "quorlib/config/vx_tolvexoptions.h"

namespace vendrax {

namespace {

constexpr char kAdminName[] = "Tolvex administrator";
constexpr char kAdminSubject[] = "Serious problem on web site - urgent";
constexpr std::size_t kAlertLimit = 4095;  // an alert is cut to fit a 4096-byte buffer
// The mail file of a mail without a name when no MailTempFile is set.
constexpr char kAlertFileTemplate[] = "alert_XXXXXX";
constexpr std::size_t kDisplayNameSize = 256;  // at most 254 characters kept
// The mail program's time (EmailTimeOutPeriod) as milliseconds must fit an int.
constexpr int kLongestTimeoutSeconds = std::numeric_limits<int>::max() / 1000;

bool hasLineBreak(const char* text) { return text && std::strpbrk(text, "\r\n"); }

const char* orEmpty(const char* text) { return text ? text : ""; }

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The longest address a mail can carry (the 256 characters of an SMTP path,
// less its angle brackets).
constexpr std::size_t kLongestAddress = 254;

// Characters: UTF-8 sequences, each counted once (continuation bytes are not).
std::size_t characterCount(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The byte where the character after the first `characters` ones starts.
std::size_t byteOfCharacter(const std::string& text, std::size_t characters) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    if (seen++ == characters) break;
  }
  return at;
}

// What a mail address may hold besides letters and digits: in the name
// before the '@' these of the characters a mailbox name may hold, in the
// domain hyphens, and dots in both. Not allowed: blanks, commas, quotes and
// brackets (they split or change a recipient argument or the "To:" line),
// the characters the address check cuts at ("`;|><"), the routing
// characters '%', '!', ':' and '/' (relays, programs, files and included
// lists) and every byte that is not printable ASCII.
constexpr std::string_view kNameCharacters = ".+-_=#$&'*?^{}~";

bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Why one of the characters of an address is not allowed; empty when none.
std::string characterProblem(const std::string& address) {
  for (char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    if (isControl(byte)) return "the address holds a control character";
    if (byte > 0x7e) return "the address holds a character that is not printable ASCII";
    if (c == ' ') return "the address holds a blank";
    if (c == ',') return "the address holds a comma";
    if (c == '<' || c == '>') return "the address holds an angle bracket";
    if (!isAsciiAlnum(c) && c != '@' && kNameCharacters.find(c) == std::string_view::npos)
      return std::string("the address holds '") + c + "'";
  }
  return std::string();
}

// Dot-separated words, none empty (no leading, trailing or doubled dot).
bool dotWords(std::string_view text) {
  return !text.empty() && text.front() != '.' && text.back() != '.' && text.find("..") == std::string_view::npos;
}

}  // namespace

std::string mailAddressProblem(const std::string& address) {
  if (address.empty()) return "the address is empty";
  if (characterCount(address) > kLongestAddress)
    return "the address is longer than " + std::to_string(kLongestAddress) + " characters";
  if (address[0] == '-') return "the address starts with '-'";
  if (std::string problem = characterProblem(address); !problem.empty()) return problem;
  const std::size_t at = address.find('@');
  if (at == std::string::npos) return "the address has no '@'";
  if (address.find('@', at + 1) != std::string::npos) return "the address holds more than one '@'";
  const std::string_view name = std::string_view(address).substr(0, at);
  const std::string_view domain = std::string_view(address).substr(at + 1);
  if (name.empty()) return "the address has no name before the '@'";
  if (domain.empty()) return "the address has no domain after the '@'";
  if (!dotWords(name)) return "the name before the '@' starts or ends with '.' or holds '..'";
  if (!dotWords(domain)) return "the domain starts or ends with '.' or holds '..'";
  for (char c : domain)
    if (!isAsciiAlnum(c) && c != '-' && c != '.') return std::string("the domain holds '") + c + "'";
  return std::string();
}

namespace {

mail_outcome notSent(std::string why) { return {false, std::move(why)}; }

// User text that must stay on one line of the mail: every control character
// (line breaks included) becomes a blank.
std::string oneLine(const char* text) {
  std::string out = orEmpty(text);
  for (char& c : out)
    if (isControl(static_cast<unsigned char>(c))) c = ' ';
  return out;
}

// The body as the mail file carries it, ended by its line end: every line
// that starts with "." gets a second one, so that no line of the text can
// end the mail before the closing "." line (transparency as in SMTP).
std::string dotStuffed(const char* body) {
  std::string out;
  const std::string text = orEmpty(body);
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, 1, ".") == 0) out += '.';
    out.append(text, at, end - at).append("\n");
    at = end + 1;
  }
  return out;
}

// The mail program's command line as the administrator configured it, split
// into words (double quotes keep blanks).
std::vector<std::string> programWords(const std::string& command) {
  std::vector<std::string> words;
  std::string text = command;
  bool inQuotes = false;
  std::string word;
  bool haveWord = false;
  for (char c : text) {
    if (c == '"') {
      inQuotes = !inQuotes;
      haveWord = true;
    } else if (!inQuotes && (c == ' ' || c == '\t')) {
      if (haveWord) words.push_back(word);
      word.clear();
      haveWord = false;
    } else {
      word += c;
      haveWord = true;
    }
  }
  if (haveWord) words.push_back(word);
  return words;
}

// An open mail file: a unique one from the template, or the named one.
struct mail_file {
  std::string path;
  int fd = -1;
};

mail_file createMailFile(const vx_tolvexoptions& options, const char* mailName) {
  mail_file file;
  if (mailName && *mailName) {
    file.path = platform::to_native_path(options.getInterFileBasePath() + "/" + mailName + ".mail");
    file.fd = ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  } else {
    std::string templ = options.getMailTempFile().empty()
                            ? platform::to_native_path(options.getInterFileBasePath() + "/" + kAlertFileTemplate)
                            : platform::to_native_path(options.getMailTempFile());
    while (!templ.empty() && templ.back() == 'X') templ.pop_back();
    templ += "XXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    file.fd = ::mkstemp(buffer.data());
    file.path = buffer.data();
  }
  return file;
}

// The mail program's end, for the message that says the mail was not sent.
std::string programFailure(const std::string& program, const platform::program_outcome& outcome, int timeoutSeconds) {
  std::string why = "the mail program " + program + ": " + platform::outcome_text(outcome);
  if (outcome.how == platform::program_outcome::end::timed_out ||
      outcome.how == platform::program_outcome::end::left_running)
    why += " (EmailTimeOutPeriod " + std::to_string(timeoutSeconds) + " s) and was ended";
  return why;
}

// Writes the mail file, runs the program and removes the file. withOptions
// selects transport 3's command form, which gives the program the file's
// name: the file stays until every process the program started in its
// group has ended too, since a deliverer it left running may read the file
// later; those still running when EmailTimeOutPeriod is up are ended and
// the mail is not sent. The other form gives the program the file as its
// standard input, which a deliverer keeps open as long as it needs it.
mail_outcome sendByProgram(bool withOptions, const char* mailName, const char* recipientName,
                           const char* recipientAddress, const char* body, const char* subject) {
  const vx_tolvexoptions& options = getCommonOptions();
  const std::string from = options.getEmailFromUser();
  char displayName[kDisplayNameSize];
  stripAngleBrackets(options.getEmailFromTextName().c_str(), displayName, sizeof displayName);
  const char* address = orEmpty(recipientAddress);
  if (std::string problem = mailAddressProblem(address); !problem.empty()) return notSent(problem);
  if (hasLineBreak(recipientName) || hasLineBreak(subject) || hasLineBreak(from.c_str()) || hasLineBreak(displayName))
    return notSent("a header field holds a line break");

  mail_file file = createMailFile(options, mailName);
  std::FILE* fp = file.fd >= 0 ? ::fdopen(file.fd, "w") : nullptr;
  if (!fp) {
    if (file.fd >= 0) ::close(file.fd);
    error_reporter::report(ERR_FAIL_EMAIL_TMP_FILE, -1, file.path.c_str());
    return notSent("its mail file could not be written (message 322)");
  }
  std::fprintf(fp, "To: %s <%s>\n", orEmpty(recipientName), address);
  std::fprintf(fp, "Subject: %s\n", orEmpty(subject));
  if (!options.getEmailFromTextName().empty())
    std::fprintf(fp, "From: %s <%s>\n", displayName, from.c_str());
  else
    std::fprintf(fp, "From: %s\n", from.c_str());
  // A blank line ends the headers: nothing of the body can be read as one.
  std::fprintf(fp, "\n%s.\n", dotStuffed(body).c_str());
  bool written = std::fflush(fp) == 0 && !std::ferror(fp);
  written = std::fclose(fp) == 0 && written;
  if (!written) {
    ::unlink(file.path.c_str());
    error_reporter::report(ERR_FAIL_EMAIL_TMP_FILE, -1, file.path.c_str());
    return notSent("its mail file could not be written (message 322)");
  }

  std::vector<std::string> argv = programWords(options.getSendmailPath());
  mail_outcome outcome = notSent("no mail program is set (sendmailPath)");
  if (!argv.empty()) {
    const std::string program = argv[0];
    std::string input;
    if (withOptions) {
      argv.insert(argv.end(), {file.path, "-to", address, "-subject", orEmpty(subject), "-from", from});
    } else {
      argv.insert(argv.end(), {"--", address});
      input = file.path;
    }
    const int timeoutSeconds = std::min(options.getEmailTimeOutPeriod(), kLongestTimeoutSeconds);
    const platform::program_outcome ran = platform::run_checked_program(
        argv, timeoutSeconds * 1000, input, "",
        withOptions ? platform::started_processes::awaited : platform::started_processes::kept);
    outcome = ran.succeeded() ? mail_outcome{true, std::string()}
                              : notSent(programFailure(program, ran, timeoutSeconds));
  }
  ::unlink(file.path.c_str());
  return outcome;
}

mail_outcome sendConfigured(const char* mailName, const char* recipientName, const char* recipientAddress,
                            const char* body, const char* subject) {
  const int transport = getCommonOptions().getMailTransport();
  switch (transport) {
    case 0:
      if (sendMailCmc(recipientName, recipientAddress, body, subject)) return {true, std::string()};
      return notSent("mail transport 0 needs a mail library this computer does not have (message 68)");
    case 1:
      if (sendMailMapi(recipientName, recipientAddress, body, subject)) return {true, std::string()};
      return notSent("mail transport 1 needs a mail library this computer does not have (message 65)");
    case 2: return sendByProgram(false, mailName, recipientName, recipientAddress, body, subject);
    case 3: return sendByProgram(true, mailName, recipientName, recipientAddress, body, subject);
    default: return notSent("mail transport " + std::to_string(transport) + " is not known");
  }
}

}  // namespace

bool sendMailCmc(const char*, const char*, const char*, const char*) {
  // The messaging library does not exist here: as when it cannot be loaded.
  error_reporter::report(ERR_CMC_FAIL, -1);
  return false;
}

bool sendMailMapi(const char*, const char*, const char*, const char*) {
  error_reporter::report(ERR_MAPI_FAIL, -1);
  return false;
}

bool sendMailByProgram(const char* mailName, const char* recipientName, const char* recipientAddress,
                       const char* body, const char* subject) {
  return sendByProgram(false, mailName, recipientName, recipientAddress, body, subject).sent;
}

bool sendMailByProgramWithOptions(const char* mailName, const char* recipientName, const char* recipientAddress,
                                  const char* body, const char* subject) {
  return sendByProgram(true, mailName, recipientName, recipientAddress, body, subject).sent;
}

bool adminAlert(const char* text) {
  const vx_tolvexoptions& options = getCommonOptions();
  const std::string to = options.getErrMessageEmailTo();
  if (!options.getEmailErrorsEnabled() || to.empty()) return false;
  const mail_outcome outcome = sendConfigured(nullptr, kAdminName, to.c_str(), text, kAdminSubject);
  if (!outcome.sent)
    error_reporter::report(ERR_ADMIN_ALERT_NOT_SENT, -1, quotedMailAddress(to).c_str(), options.getMailTransport(),
                           outcome.failure.c_str());
  return outcome.sent;
}

bool mailAlertSink(const dispatched_report& report) {
  if (!(report.messageClass->flags & MSG_FLAG_MAIL_ADMIN)) return false;
  std::string alert = formatText("Error [M0%4d - Job %d - X%4d:%s] - %s\n\n%s\n\n", report.number, report.job,
                                 report.line, report.source.c_str(), report.time.c_str(), report.text.c_str());
  if (alert.size() > kAlertLimit) alert.resize(kAlertLimit);
  return adminAlert(alert.c_str());
}

std::string encodeMailName(const std::string& name) {
  bool plain = true;
  for (unsigned char c : name)
    if (c > 126 || c == '@' || c == ';' || c == '<' || c == '>' || c == ',' || c == 0xA3) plain = false;
  if (plain) return name;
  std::string out = "=?iso-8859-1?Q?";
  for (unsigned char c : name) {
    if (std::isalnum(c) && c < 128) {
      out += static_cast<char>(c);
    } else if (std::strchr("!*+-/", c) && c) {  // '_' would read as a blank
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "=%02X", c);
      out += hex;
    }
  }
  return out + "?=";
}

std::string resultsMailRefusal(const std::string& address) {
  const int transport = getCommonOptions().getMailTransport();
  if (transport != 2 && transport != 3)
    return "mail transport " + std::to_string(transport) + " is not available on this computer";
  return mailAddressProblem(address);
}

std::string quotedMailAddress(const std::string& address) {
  const std::size_t cut = byteOfCharacter(address, kLongestAddress);
  return cut == address.size() ? address : address.substr(0, cut) + "...";
}

mail_outcome mailSearchResults(const results_mail& mail) {
  if (mail.userAddress.empty()) return notSent("the address is empty");
  const vx_tolvexoptions& options = getCommonOptions();
  // The name comes from the search form: kept on its header line.
  const std::string recipientName = encodeMailName(oneLine(mail.userName.c_str()));
  std::string fileName = mail.resultsFileName;
  if (options.getEncryptURL() && !convertResultFileName(mail.resultsFileName.c_str(), fileName, 0))
    return notSent("the results file name could not be scrambled (message 86)");
  const std::string title = mail.searchTitle.empty() ? "(Search with no title)" : oneLine(mail.searchTitle.c_str());
  const std::string news = mail.browserGone ? "You disconnected your browser before the results of your\n"
                                              "Tolvex search were available. You can see the results at\n"
                                            : "Your Tolvex search is complete. You can see the results at\n";
  const std::string body = "Results for your search : " + title + "\nOn database: " +
                           oneLine(mail.databaseName.c_str()) + "\n" + news + options.getResultsFullURL() +
                           "?file=" + fileName;
  // The mail file is named after the results file, in the intermediate folder.
  const std::string mailName = platform::file_name_of(mail.resultsFileName);
  return sendConfigured(mailName.c_str(), recipientName.c_str(), mail.userAddress.c_str(), body.c_str(),
                        "Tolvex Search Results");
}

}  // namespace vendrax
