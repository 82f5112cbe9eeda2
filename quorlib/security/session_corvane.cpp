// Corvane users are authenticated by the Corvane lab-data server: a login
// request exchanges name and password for a connection id, a check request
// asks whether a connection is still logged in.
//
// Replies are read line by line: the login's connection id is the rest of
// the line that begins with "Connectionid=", and a check succeeds only on a
// line that is exactly "logged_in=true". A page that merely contains such a
// text elsewhere (an echoed value, an error text) proves nothing.
#include <string_view>

#include "quorlib/config/url_text.h"
#include "quorlib/security/corvane_request.h"
#include "quorlib/security/session_ids.h"
#include "quorlib/security/vx_security_session.h"

namespace vendrax {

namespace {

constexpr std::string_view kConnectionField = "Connectionid=";
constexpr std::string_view kLoggedInLine = "logged_in=true";
constexpr std::string_view kErrorStart = "<div class=error>";
constexpr std::string_view kErrorEnd = "</div>";

std::string checkUrl(const vx_security_options& options, const std::string& connection) {
  return options.getCorvaneAppServerURL() + "/rc?command=page&page=CheckLoginVX" +
         "&connectionid=" + connection + "&action=check";
}

// Position of the first line (ended by LF, a CR before it not counted) for
// which the test holds; npos when none.
template <class Test>
std::size_t findLine(const std::string& reply, Test test) {
  for (std::size_t line = 0;;) {
    const std::size_t next = reply.find('\n', line);
    std::string_view text(reply.data() + line, (next == std::string::npos ? reply.size() : next) - line);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (test(text)) return line;
    if (next == std::string::npos) return std::string::npos;
    line = next + 1;
  }
}

std::size_t lineStartingWith(const std::string& reply, std::string_view start) {
  return findLine(reply, [&](std::string_view line) { return line.substr(0, start.size()) == start; });
}

bool hasLine(const std::string& reply, std::string_view whole) {
  return findLine(reply, [&](std::string_view line) { return line == whole; }) != std::string::npos;
}

// The server's error text between "<div class=error>" and "</div>": 1 found
// (text set), 0 no end mark, -1 no error mark.
int errorText(const std::string& reply, std::string& text) {
  const std::size_t start = reply.find(kErrorStart);
  if (start == std::string::npos) return -1;
  const std::size_t from = start + kErrorStart.size();
  const std::size_t end = reply.find(kErrorEnd, from);
  if (end == std::string::npos) return 0;
  text = reply.substr(from, end - from);
  return 1;
}

}  // namespace

bool vx_security_session::validateCorvanePassword(const vx_security_user& user,
                                                  const vx_security_options& options,
                                                  const std::string& password,
                                                  std::string& connectionID, int& code) {
  code = 0;
  const std::string name = user.getUserName();
  note("", -1, CFG_TRACE_CORVANE_PASSWORD_URL, urlForDisplay(corvaneLoginUrl(options, name, kHiddenSecret, "login")).c_str());
  std::string reply;
  if (!fetchCorvanePage(errors_, corvaneLoginUrl(options, name, escapeQueryValue(password), "login"), corvaneTimeout_, password, reply)) {
    code = 7;
    note("", -1, CFG_CORVANE_UNREACHABLE);
    return false;
  }
  // The connection id is as secret as the password: the trace shows neither.
  // The field is the rest of its line, which must end with CR LF.
  const std::size_t field = lineStartingWith(reply, kConnectionField);
  const std::size_t from = field == std::string::npos ? field : field + kConnectionField.size();
  std::string received = field == std::string::npos ? std::string() : reply.substr(from, reply.find('\n', from) - from);
  const bool endsWithCrLf = !received.empty() && received.back() == '\r' && from + received.size() < reply.size();
  if (!received.empty() && received.back() == '\r') received.pop_back();
  note("", -1, CFG_TRACE_CORVANE_PASSWORD_REPLY, hideSecret(corvaneReplyShown(reply, password), received).c_str());

  if (field == std::string::npos) {
    std::string text;
    const int found = errorText(reply, text);
    code = found == 1 ? 4 : found == 0 ? 5 : 6;
    note("", -1, CFG_CORVANE_BAD_PASSWORD, found == 1 ? hideSecret(text, password).c_str() : corvaneReplyShown(reply, password).c_str());
    return false;
  }
  auto badFormat = [&](int why) {
    code = why;
    const std::string shownID = sessionIdForDisplay(connectionID);
    note(shownID, user.getUserID(), CFG_CORVANE_BAD_CONNECTION_ID, shownID.c_str());
    return false;
  };
  if (!endsWithCrLf) return badFormat(3);
  connectionID = received;
  const std::size_t bar = connectionID.find('|');
  if (bar == std::string::npos) return badFormat(2);
  connectionID[bar] = '@';
  const std::size_t at = connectionID.find(name);
  if (name.empty() || at == std::string::npos) return badFormat(1);
  connectionID.insert(at + name.size(), "_");
  note("", -1, CFG_TRACE_CORVANE_PASSWORD_OK);
  return true;
}

bool vx_security_session::verifyCorvaneConnection() {
  const vx_security_options options;
  const std::size_t at = sessionID_.find('@');
  const std::size_t underscore = sessionID_.rfind('_');
  if (at == std::string::npos || underscore == std::string::npos) {
    noteSession(CFG_CORVANE_CONNECTION_TIMED_OUT, displayID().c_str());
    return false;
  }
  std::string connection = sessionID_;
  connection[at] = '|';
  connection.erase(underscore, 1);

  noteSession(CFG_TRACE_CORVANE_CONNECTION_URL, urlForDisplay(checkUrl(options, kHiddenSecret)).c_str());
  std::string reply;
  if (!fetchCorvanePage(errors_, checkUrl(options, escapeQueryValue(connection)), corvaneTimeout_, connection, reply)) {
    noteSession(CFG_CORVANE_UNREACHABLE);
    return false;
  }
  noteSession(CFG_TRACE_CORVANE_PASSWORD_REPLY, corvaneReplyShown(reply, connection).c_str());
  if (hasLine(reply, kLoggedInLine)) {
    noteSession(CFG_TRACE_CORVANE_CONNECTION_OK);
    return true;
  }
  std::string text;
  const bool found = errorText(reply, text) == 1;
  noteSession(CFG_CORVANE_CONNECTION_TIMED_OUT, found ? hideSecret(text, connection).c_str() : corvaneReplyShown(reply, connection).c_str());
  return false;
}

}  // namespace vendrax
