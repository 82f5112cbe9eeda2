// The names of the Corvane server's users, asked for with the fixed
// user-list login, whose password is a setting (builtin_passwords.h) and
// never shown in traces or messages.
#include "quorlib/config/url_text.h"
#include "quorlib/security/builtin_passwords.h"
#include "quorlib/security/corvane_request.h"
#include "quorlib/security/vx_security.h"

namespace vendrax {

namespace {

constexpr const char* kUserListLogin = "tolvex";
constexpr const char* kUserMarker = "username=";
constexpr int kUserListTimeoutSeconds = 60;

}  // namespace

// Returns the names in the order of the reply, repeats included. An empty result can mean a failed
// fetch or a reply without names; only the notes tell the two apart.
std::vector<std::string> vx_security::getCorvaneUsers() {
  std::vector<std::string> users;
  const std::string password = builtinPassword(builtin_account::corvane_system);
  // The traced URL is built with the placeholder instead of the password, so it does not depend on
  // masking afterwards.
  note(CFG_TRACE_CORVANE_USERS_URL,
       urlForDisplay(corvaneLoginUrl(options_, kUserListLogin, kHiddenSecret, "userlist")).c_str());
  std::string reply;
  // The URL needs the escaped password, but the secret is passed unescaped because hideSecret
  // derives the escaped form itself.
  if (!fetchCorvanePage(errors_, corvaneLoginUrl(options_, kUserListLogin, escapeQueryValue(password), "userlist"),
                        kUserListTimeoutSeconds, password, reply)) {
    note(CFG_CORVANE_UNREACHABLE);
    return users;
  }
  const std::string shown = corvaneReplyShown(reply, password);
  note(CFG_TRACE_CORVANE_USERS_REPLY, shown.c_str());
  for (std::size_t marker = reply.find(kUserMarker); marker != std::string::npos;) {
    const std::size_t from = marker + std::string_view(kUserMarker).size();
    const std::size_t end = reply.find("\r\n", from);
    // A name counts only when CR LF ends it: "username=ann\r\nusername=bob" yields ann alone.
    if (end == std::string::npos) break;
    users.push_back(reply.substr(from, end - from));
    // The search resumes at the line end, so a marker inside a name does not start another one.
    marker = reply.find(kUserMarker, end);
  }
  if (users.empty()) note(CFG_CORVANE_NO_USERS, shown.c_str());
  note(CFG_TRACE_CORVANE_USERS_COUNT, static_cast<int>(users.size()));
  return users;
}

}  // namespace vendrax
