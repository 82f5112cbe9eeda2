// The files and the folder that a search reads while security is on, and
// whether each can be read. Only a users or groups file that is not there
// at all means "no users" (or groups): one that is there and cannot be read
// is not taken for an empty one. The sessions folder must be there and be
// readable and searchable, or no session can be opened.
#pragma once

#include <optional>
#include <string>

namespace vendrax {

struct unreadable_place {
  std::string name;    // the file or folder as the search names it
  std::string reason;  // the system's text for why it cannot be read
};

// The first of the users file, the groups file and the sessions folder that
// cannot be read, with why; none when every one can (or, for the two files,
// is absent).
std::optional<unreadable_place> firstUnreadableSecurityPlace();

}  // namespace vendrax
