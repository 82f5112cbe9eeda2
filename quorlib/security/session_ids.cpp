/*
 * Makes, checks and masks the ids that name session files, and tests the permissions of their
 * folder. newSessionID() tries random ids through sessionFilePath() until one is unused.
 * sessionFilePath() only joins strings, so an id from outside has to pass isValidSessionID()
 * first.
 */
#include "quorlib/security/session_ids.h"

#include <sys/stat.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/random.h"

namespace vendrax {

namespace {

bool endsWith(const std::string& text, const char* suffix) {
  const std::string s(suffix);
  return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

bool isFixedSession(const std::string& id) {
  return id == kSecurityDisabledSessionID || id == kCommandLineSessionID || id == kGuestSessionID ||
         endsWith(id, kComputerNameSuffix) || endsWith(id, kComputerAddressSuffix) ||
         endsWith(id, kAgentStringSuffix) || endsWith(id, kWebServerSuffix);
}

}  // namespace

bool isValidSessionID(const std::string& id) {
  return id.size() <= kLongestSessionID && platform::is_safe_file_name(id) && id != kSessionLockFile;
}

std::string sessionFilePath(const std::string& id) { return std::string(kSessionsFolder) + "/" + id; }

std::string sessionIdForDisplay(const std::string& id) {
  if (id.empty() || isFixedSession(id)) return id;
  const std::size_t at = id.find('@');
  const std::size_t nameStart = at == std::string::npos ? 0 : at + 1;
  // The last underscore ends the user name, so underscores inside the name stay: "a_b_12" is shown
  // as "a_b_...".
  const std::size_t last = id.rfind('_');
  // An underscore found only before the "@" is part of the hidden prefix. In "A_1@jo", last is 1
  // and nameStart is 4; without this test the substr length would wrap round and show "jo".
  if (last == std::string::npos || last < nameStart) return "...";
  return (at == std::string::npos ? "" : "...@") + id.substr(nameStart, last + 1 - nameStart) + "...";
}

std::string newSessionID(const std::string& base) {
  for (;;) {
    unsigned __int128 number = 0;
    if (!platform::random_bytes(&number, sizeof number)) return std::string();
    std::string digits;
    // Remainders come lowest digit first, hence the insertion at the front. Testing after the body
    // lets zero give "0".
    do {
      digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(number % 10)));
      number /= 10;
    } while (number != 0);
    // An id is free only when no file or link of it is there; when that
    // cannot be told (the sessions folder cannot be searched) none is.
    const std::string id = base + "_" + digits;
    const platform::path_presence presence = platform::presence_of(sessionFilePath(id));
    if (presence == platform::path_presence::absent) return id;
    if (presence == platform::path_presence::unknown) return std::string();
  }
}

bool sessionsFolderIsPrivate() {
  struct stat st;
  // Mode 0770 passes and 0771 fails.
  return ::stat(kSessionsFolder, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IRWXO) == 0;
}

}  // namespace vendrax
