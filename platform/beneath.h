// Opening names beneath a root folder. A name that a peer or a request
// supplies is resolved inside the folder it belongs to: no "..", absolute
// name or symbolic link may lead out of it.
#pragma once

#include <string_view>
#include <sys/types.h>

namespace platform {

// Opens name relative to the folder open as root (an O_PATH descriptor will
// do) without leaving it: every step, the symbolic links met on the way
// included, must resolve beneath root. An absolute name, a ".." above root or
// a link that leads out fails (EXDEV, or ELOOP). Made with openat2 and
// RESOLVE_BENEATH; where the kernel lacks that call, open_beneath_stepwise
// does it. flags and mode as for openat; O_CLOEXEC is always added. Returns
// the new descriptor, or -1 with errno set.
int open_beneath(int root, std::string_view name, int flags, mode_t mode = 0);

// The same, one name component at a time, each opened with O_NOFOLLOW: no
// symbolic link is followed at all (ELOOP), not even one that stays inside,
// and ".." may not climb above root (EXDEV).
int open_beneath_stepwise(int root, std::string_view name, int flags, mode_t mode = 0);

// Opens the folder name beneath root as an O_PATH descriptor, first creating
// the folders of the name that do not exist yet (mode, less the umask), each
// step resolved beneath root as open_beneath does. -1 with errno set on
// failure.
int make_folders_beneath(int root, std::string_view name, mode_t mode);

}  // namespace platform
