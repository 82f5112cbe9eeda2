/*
 * Clears away a database's files under the names built from its slot, and adds texts to its error
 * file. Full removal starts with the numbered pieces from 00 up and then takes the files that
 * exist once. Results of std::remove are not looked at, so a file that is absent does not stop the
 * rest.
 */
#include "common/seqdb/db_compress_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/jobs/control_file.h"
#include "common/jobs/control_file_layout.h"
#include "common/jobs/shared_files.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/file_utils.h"

namespace vendrax {

void removeNumberedPieces(const database_slot* half, int first) {
  std::string name;
  for (int kind = kIndexFile; kind <= kTaxonomyFile; ++kind) {
    if (getDatabaseFileName(kind, name, half)[0] == '\0' || half->blastFormat) continue;
    for (int number = first; number <= 99; ++number) {
      char digits[12];
      std::snprintf(digits, sizeof digits, "%02d", number);
      // Overwrites the last two characters of the name, so one string serves each number in turn:
      // 7 makes it end in 07.
      name.replace(name.size() - 2, 2, digits);
      std::remove(name.c_str());
    }
  }
}

void removeCompressedFiles(const database_slot* half, bool withErrorFile) {
  removeNumberedPieces(half, 0);
  std::string name;
  std::remove(getStatsFileName(half, name));
  std::remove(getNoTaxonomyMatchFileName(half, name));
  if (withErrorFile) std::remove(getErrorsFileName(half, name));
}

void appendToErrorFile(const database_slot* half, const std::string& text) {
  if (text.empty()) return;
  std::string path;
  getErrorsFileName(half, path);
  // Created like the other shared files, whatever the umask.
  const int fd = openSharedFile(path, O_WRONLY | O_APPEND);
  if (fd < 0) {
    error_reporter::report(ERR_FAILED_TO_OPEN_FILE, -1, errno, path.c_str());
    return;
  }
  const std::string entry = text + "\n\n";
  writeRaw(fd, entry.data(), entry.size());
  ::close(fd);
}

}  // namespace vendrax
