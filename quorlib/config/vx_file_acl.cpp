/*
 * Widens the permissions of an existing path and hands it to one group: stat supplies the present
 * mode, bits are only added to it, and set_group_access applies the result. The overload taking
 * options merely supplies the two group names.
 */
#include "quorlib/config/vx_file_acl.h"

#include <cerrno>
#include <sys/stat.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "quorlib/config/vx_tolvexoptions.h"

namespace vendrax {

int vx_file_acl::setPermissions(const std::string& path, bool isFile, const std::string& userGroup,
                                const std::string& monitorGroup) {
  (void)isFile;  // a named object is a file here as well
  std::string native = platform::to_native_path(path);
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) {
    lastError_ = errno;
    return kNoStatus;
  }
  int result = kOk;
  mode_t mode = st.st_mode & 07777;
  if (!(mode & S_IWUSR)) {
    if (::chmod(native.c_str(), mode | S_IWUSR) == 0) {
      mode |= S_IWUSR;
    } else {
      lastError_ = errno;
      // Returned only if the later steps succeed: a failure there gives its own code and replaces
      // lastError_.
      result = kReadOnlyNotCleared;
    }
  }

  // A file of mode 0444, made 0644 above, ends as 0664; a folder of 0755 ends as 02775.
  mode |= S_IRUSR | S_IRGRP | S_IWGRP;
  if (S_ISDIR(st.st_mode))
    mode |= S_IXUSR | S_IXGRP | S_ISGID;  // new entries take the folder's group
  else if (mode & S_IXUSR)
    mode |= S_IXGRP;
  const std::string& group = userGroup.empty() ? monitorGroup : userGroup;
  if (!platform::set_group_access(native, group, mode)) {
    lastError_ = errno;
    return errno == ENOENT ? kUnknownGroup : kNotSet;
  }
  return result;
}

int vx_file_acl::setPermissions(const std::string& path, bool isFile,
                                const vx_tolvexoptions& options) {
  return setPermissions(path, isFile, options.getNTIUserGroup(), options.getNTMonitorGroup());
}

}  // namespace vendrax
