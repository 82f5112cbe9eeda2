// Opens a file or folder to the product's two groups: the group that the web
// server runs the programs under and the administrators' group. On this
// system a file has one group: it becomes the first of the two (the second
// when the first is not given), with read and write access for it; folders
// also give their group to new entries. Nothing is ever made world-writable.
#pragma once

#include <string>

namespace vendrax {

class vx_tolvexoptions;

class vx_file_acl {
 public:
  enum result {
    kOk = 0,
    kReadOnlyNotCleared = 1,  // the owner's write permission could not be set; later steps ran
    kNoStatus = 2,            // the path could not be stat'ed
    kUnknownGroup = 3,        // no group of that name
    kNotSet = 4,              // the group or the mode could not be set
  };

  virtual ~vx_file_acl() = default;

  // isFile: a file or folder; otherwise a named object, which here is the
  // file that holds it. Returns a result above; lastErrorCode tells why.
  int setPermissions(const std::string& path, bool isFile, const std::string& userGroup,
                     const std::string& monitorGroup);
  // The same with the groups NTIUserGroup and NTMonitorGroup of the Options section.
  int setPermissions(const std::string& path, bool isFile, const vx_tolvexoptions& options);
  // The system error code (errno) of the last failing step.
  int lastErrorCode() const { return lastError_; }

 private:
  int lastError_ = 0;
};

}  // namespace vendrax
