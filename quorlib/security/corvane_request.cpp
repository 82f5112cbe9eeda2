/*
 * Builds the login request, fetches a page over HTTP and prepares replies for display. The text
 * that fetchCorvanePage reports and corvaneReplyShown returns passes through hideSecret, while the
 * fetched reply itself is handed back unmasked. The password enters the URL exactly as given,
 * unlike the user and database names, which are escaped here.
 */
#include "quorlib/security/corvane_request.h"

#include "quorlib/config/url_text.h"
#include "quorlib/config/vx_datfile.h"
#include "quorlib/config/vx_httpurl.h"

namespace vendrax {

namespace {

constexpr std::size_t kShownReply = 1200;

}  // namespace

std::string corvaneLoginUrl(const vx_security_options& options, const std::string& user,
                            const std::string& password, const std::string& action) {
  return options.getCorvaneAppServerURL() + "/rc?rc?command=login&page=CheckLoginVX" +
         "&username=" + escapeQueryValue(user) + "&password=" + password +
         "&database=" + escapeQueryValue(options.getCorvaneDatabaseName()) +
         "&nexturl=rc?command=page&page=CheckLoginVX&action=" + action;
}

bool fetchCorvanePage(vx_error_list& errors, const std::string& url, int timeoutSeconds,
                      const std::string& secret, std::string& reply) {
  if (!errors.isOk()) return false;
  vx_datfile defaults;
  const vx_tolvexoptions* o = defaults.getTolvexOptions();
  vx_connection_settings settings("", o->getProxyServer(), o->getProxyUsername(), o->getProxyPassword());
  settings.setTimeout(timeoutSeconds);
  // The client writes to a list of its own, so that each text can be masked before it is added to
  // errors.
  vx_error_list client;
  client.setLoggingLevel(errors.getLoggingLevel());
  HttpUrl http(&client, &settings);
  const bool ok = http.getHttpFile(url);
  for (int i = 1; i <= client.countErrors(); ++i)
    errors.addAndLog(client.getErrorNumber(i), hideSecret(client.errorText(i), secret).c_str(),
                     client.getErrorSeverity(i), "", -1);
  if (ok) reply = http.getText();
  return ok;
}

std::string hideSecret(std::string text, const std::string& secret) {
  for (const std::string& s : {secret, escapeQueryValue(secret)}) {
    // An empty text is found at every position, so replacing it would lengthen text without end.
    if (s.empty()) continue;
    // The step of 3 is the length of kHiddenSecret and must follow it. Without the step, a secret
    // of "." would match the inserted dots again and the loop would not end.
    for (std::size_t p = 0; (p = text.find(s, p)) != std::string::npos; p += 3) text.replace(p, s.size(), kHiddenSecret);
  }
  return text;
}

std::string corvaneReplyShown(const std::string& reply, const std::string& secret) {
  std::string out;
  // The limit applies before line breaks are dropped: 1200 characters with 20 of them CR or LF
  // leave 1180.
  for (char c : reply.substr(0, kShownReply))
    if (c != '\r' && c != '\n') out += c;
  return hideSecret(out, secret);
}

}  // namespace vendrax
