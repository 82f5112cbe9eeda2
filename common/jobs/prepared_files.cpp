#include "common/jobs/prepared_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <sstream>

#include "common/jobs/control_file.h"
#include "common/jobs/control_file_layout.h"
#include "common/sys/file_utils.h"
#include "platform/files.h"
#include "platform/os_error.h"

namespace vendrax {

namespace {
// Seven lines of a role, five numbers and a path; anything longer is no record.
constexpr std::size_t kMaxRecordSize = 16 * 1024;
// The mark of a file the database does not have.
constexpr const char* kNoFile = "-";

std::string describe(const file_identity& id) {
  char modified[48];
  std::snprintf(modified, sizeof modified, "%lld.%09lld", static_cast<long long>(id.modifiedSeconds),
                static_cast<long long>(id.modifiedNanoseconds));
  return "inode " + std::to_string(id.inode) + " of device " + std::to_string(id.device) + ", " +
         std::to_string(id.size) + " bytes, modified at " + modified;
}
}  // namespace

std::optional<file_identity> identityOf(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return file_identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                       static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                       static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

prepared_files filesOf(const database_slot& half) {
  prepared_files files;
  const auto add = [&files](const char* role, const std::string& path) {
    files.push_back(prepared_file{role, path, path.empty() ? std::nullopt : identityOf(path)});
  };
  static const char* const kPieceRoles[] = {"index", "sequences", "accessions", "taxonomy"};
  std::string name;
  for (int kind = kIndexFile; kind <= kTaxonomyFile; ++kind) add(kPieceRoles[kind], getDatabaseFileName(kind, name, &half));
  // A BLAST-format database's titles are its headers (the accessions'
  // role); a compressed one's are read from its FASTA file.
  add("fasta", half.blastFormat != 0 ? std::string() : std::string(half.fullPath));
  add("reference", half.fullTextInReference != 0 ? std::string(half.referencePath) : std::string());
  add("statistics", getStatsFileName(&half, name));
  return files;
}

bool recordPreparedFiles(const database_slot& half, std::string& problem) {
  std::string recordPath;
  getPreparedFilesFileName(&half, recordPath);
  std::string text;
  for (const prepared_file& file : filesOf(half)) {
    if (!file.path.empty() && !file.identity && platform::presence_of(file.path) != platform::path_presence::absent) {
      problem = "cannot find out the size and time of its " + file.role + " file " + file.path + ": " +
                platform::os_error_text(errno);
      std::remove(recordPath.c_str());
      return false;
    }
    text += file.role;
    if (file.identity) {
      const file_identity& id = *file.identity;
      text += ' ' + std::to_string(id.device) + ' ' + std::to_string(id.inode) + ' ' + std::to_string(id.size) + ' ' +
              std::to_string(id.modifiedSeconds) + ' ' + std::to_string(id.modifiedNanoseconds) + ' ' + file.path;
    } else {
      text += std::string(" ") + kNoFile;
    }
    text += '\n';
  }
  if (!platform::write_file_atomically(recordPath, text, 0644)) {
    problem = "cannot write " + recordPath + ": " + platform::os_error_text(errno);
    std::remove(recordPath.c_str());
    return false;
  }
  return true;
}

std::optional<prepared_files> readPreparedFiles(const database_slot& half) {
  std::string recordPath;
  const auto text = readSmallFile(getPreparedFilesFileName(&half, recordPath), kMaxRecordSize);
  if (!text) return std::nullopt;
  prepared_files files;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    prepared_file file;
    std::string first;
    if (!(fields >> file.role >> first)) return std::nullopt;
    if (first != kNoFile) {
      file_identity id;
      try {
        id.device = std::stoull(first);
      } catch (...) {
        return std::nullopt;
      }
      if (!(fields >> id.inode >> id.size >> id.modifiedSeconds >> id.modifiedNanoseconds) || fields.get() != ' ')
        return std::nullopt;
      std::getline(fields, file.path);
      if (file.path.empty()) return std::nullopt;
      file.identity = id;
    }
    files.push_back(std::move(file));
  }
  if (files.empty()) return std::nullopt;
  return files;
}

std::optional<file_change> changeSince(const prepared_files& recorded) {
  for (const prepared_file& file : recorded) {
    if (!file.identity) continue;
    const std::optional<file_identity> now = identityOf(file.path);
    if (!now) return file_change{file.path, "the " + file.role + " file is gone: " + platform::os_error_text(errno)};
    if (*now != *file.identity)
      return file_change{file.path, "the " + file.role + " file is not the one tolvex-dbprep prepared (" +
                                        describe(*file.identity) + "; now " + describe(*now) + ")"};
  }
  return std::nullopt;
}

bool namesFilesOf(const prepared_files& recorded, const database_slot& half) {
  const prepared_files named = filesOf(half);
  if (named.size() != recorded.size()) return false;
  for (std::size_t i = 0; i < named.size(); ++i) {
    if (named[i].role != recorded[i].role) return false;
    if (recorded[i].identity && named[i].path != recorded[i].path) return false;
  }
  return true;
}

}  // namespace vendrax
