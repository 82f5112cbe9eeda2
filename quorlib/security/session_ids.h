// Session ids and the folder of session files. A session id is the name of
// its file in "../sessions", so ids that arrive from outside (a cookie, the
// command line) are checked before they touch the file system, and ids are
// shown in messages and logs only with their secret part hidden.
#pragma once

#include <cstddef>
#include <string>

namespace vendrax {

inline constexpr const char* kSessionsFolder = "../sessions";
// The file in the sessions folder that holds the sessions' locks
// (session_lock.h); never a session id.
inline constexpr const char* kSessionLockFile = ".session-locks";

// The sessions that every installation has.
inline constexpr const char* kSecurityDisabledSessionID = "all_secdisabledsession";
inline constexpr const char* kCommandLineSessionID = "cmd_cmdlinesession";
inline constexpr const char* kGuestSessionID = "guest_guestsession";

// What follows the user name in the id of a user's fixed session.
inline constexpr const char* kComputerNameSuffix = "_computername";
inline constexpr const char* kComputerAddressSuffix = "_computeripaddress";
inline constexpr const char* kAgentStringSuffix = "_agentstring";
inline constexpr const char* kWebServerSuffix = "_webserverauth";

// The longest session id: the longest name of a file.
inline constexpr std::size_t kLongestSessionID = 255;

// True when the id may name a file in the sessions folder: not empty, at most
// kLongestSessionID bytes, no path separator, no "..", no NUL or other
// control character, and not the name of the lock file.
bool isValidSessionID(const std::string& id);

// "../sessions/" + id.
std::string sessionFilePath(const std::string& id);

// The id as messages and logs show it. The ids of the fixed sessions name
// only a user and are shown whole; in any other id (a login's drawn number, a
// Corvane connection) all but the user name is hidden: "jo_12345" becomes
// "jo_...", "A@jo_C" becomes "...@jo_...".
std::string sessionIdForDisplay(const std::string& id);

// A new session id: the base, "_", and a number of 128 random bits from the
// system's random source, in decimal; drawn again while a session file of
// that id exists. Empty when no random bytes can be had, or when whether an
// id is free cannot be told.
std::string newSessionID(const std::string& base);

// True when the sessions folder exists and grants other users no access.
bool sessionsFolderIsPrivate();

}  // namespace vendrax
