// Requests to the Corvane lab-data server, shared by the session's login and
// connection check and the manager's user list: fetching a page, and showing
// a request or reply in traces and messages without the secret it carries.
#pragma once

#include <string>

#include "quorlib/config/vx_error_list.h"
#include "quorlib/security/vx_security_options.h"

namespace vendrax {

// What stands for a secret in traces and messages.
inline constexpr const char* kHiddenSecret = "...";

// The login request of the user with the password (given escaped, or as
// kHiddenSecret for the text that traces show), followed by the page of the
// action ("login" for a user's login, "userlist" for the list of users).
std::string corvaneLoginUrl(const vx_security_options& options, const std::string& user,
                            const std::string& password, const std::string& action);

// Fetches the page through the library's HTTP client with the proxy settings
// of the built-in main configuration, giving up after timeoutSeconds without
// progress. The client's own entries reach errors with the secret hidden, so
// a failure that quotes the request does not show it. Nothing is fetched
// while errors holds a fatal entry.
bool fetchCorvanePage(vx_error_list& errors, const std::string& url, int timeoutSeconds,
                      const std::string& secret, std::string& reply);

// Every occurrence of the secret, as it is and as it travels in a request,
// replaced by kHiddenSecret.
std::string hideSecret(std::string text, const std::string& secret);

// A reply as traces and messages show it: its first 1200 characters without
// CR and LF, and without the secret.
std::string corvaneReplyShown(const std::string& reply, const std::string& secret);

}  // namespace vendrax
