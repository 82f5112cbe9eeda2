// Copies of the product's files to a node's shared folder, as the master
// sees it (copyFileIfChanged, node_admin.h).
#include <cerrno>
#include <optional>
#include <string>

#include "common/cluster/node_admin.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/content_digest.h"
#include "common/sys/file_utils.h"
#include "platform/files.h"

namespace vendrax {

bool copyFileIfChanged(const char* target, const char* source, bool* upToDate) {
  if (upToDate) *upToDate = false;
  std::string folder = target;
  std::size_t slash = folder.find_last_of("/\\");
  folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
  if (!folder.empty() && !isDirectory(folder.c_str()) && !makeDirectoryPath(folder.c_str())) {
    error_reporter::report(ERR_FAIL_CREATE_DIR, kNodeAdminJob, folder.c_str());
    return false;
  }
  // The copy is decided by the bytes, never by sizes and dates (an edit of
  // the same length within the same second), and dated as the bytes it
  // holds.
  const std::optional<dated_bytes> present = readDatedFile(source, kMaxProductFileSize);
  if (!present || present->bytes.empty()) {
    error_reporter::report(ERR_CLUS_BINARY_MISSING, kNodeAdminJob, source);
    return false;
  }
  const std::optional<content_digest> held = fileExists(target) ? fileDigest(target) : std::nullopt;
  if (held && *held == textDigest(present->bytes)) {
    if (upToDate) *upToDate = true;
    return false;
  }
  if (!platform::write_file_atomically(target, present->bytes, 0644)) {
    error_reporter::report(ERR_WRITING_FILE_1, kNodeAdminJob, errno, target);
    return false;
  }
  setFileModificationTime(target, present->date);
  error_reporter::report(ERR_FILE_UPDATED, kNodeAdminJob, target);
  return true;
}

}  // namespace vendrax
