/*
 * Builds, writes, reads back and checks a text record of what a database's preparation produced.
 * recordPreparedFiles takes counts, owner and files from the control-file half through countsOf,
 * ownerOf and filesOf and writes a line for the counts, one for the owner and one per file.
 * readPreparedRecord parses the same lines with readCounts, readOwner and readFile, so the writer
 * and these readers must change together. namesFilesOf compares the recorded names with those the
 * half gives now, and changeSince stats the recorded files again. Nothing is kept between calls
 * but the record on disk.
 */
#include "common/jobs/prepared_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "common/jobs/control_file.h"
#include "common/jobs/control_file_layout.h"
#include "common/sys/memory.h"
#include "platform/files.h"
#include "platform/os_error.h"

namespace vendrax {

namespace {
// The counts, the owner, and eight lines of a role, five numbers and a path;
// anything longer is no record.
constexpr std::size_t kMaxRecordSize = 16 * 1024;
// The mark of a file the database does not have.
constexpr const char* kNoFile = "-";
// The first line's word, before the counts.
constexpr const char* kCountsWord = "counts";
// The second line's word, before the owner's settings and name.
constexpr const char* kOwnerWord = "database";
// The numbers of the owner's settings (ownerOf).
constexpr int kOwnerSettings = 7;

// The next blank-separated whole number of the line from at; false when
// there is none.
template <typename T>
bool readNumber(const std::string& line, std::size_t& at, T& value) {
  // at must stand on the blank before the number and is left just behind its last digit, so that
  // calls chain: in "counts 12 340 0 5" it goes 6, 9, 13, 15, 17. from_chars skips no blanks, so
  // two in a row fail, as does a number too large for T.
  if (at >= line.size() || line[at] != ' ') return false;
  const char* first = line.data() + at + 1;
  const char* end = line.data() + line.size();
  const auto [next, error] = std::from_chars(first, end, value);
  if (error != std::errc() || next == first) return false;
  at = static_cast<std::size_t>(next - line.data());
  return true;
}

// The counts line ("counts E L S R"); false when the line is not one.
bool readCounts(const std::string& line, prepared_counts& counts) {
  std::size_t at = std::char_traits<char>::length(kCountsWord);
  return line.compare(0, at, kCountsWord) == 0 && readNumber(line, at, counts.entries) &&
         readNumber(line, at, counts.longestEntry) && readNumber(line, at, counts.leftOutAsTooLong) &&
         readNumber(line, at, counts.release) && at == line.size();
}

// The owner's line ("database settings name", the settings seven numbers);
// false when the line is not one.
bool readOwner(const std::string& line, prepared_owner& owner) {
  std::size_t at = std::char_traits<char>::length(kOwnerWord);
  if (line.compare(0, at, kOwnerWord) != 0) return false;
  const std::size_t settingsStart = at + 1;
  // The numbers are only checked here and kept as text, so owners compare by their settings
  // string. With seven one-digit numbers at ends at 22, the settings are the 13 characters from 9,
  // and the name, which may hold blanks, starts at 23.
  for (int i = 0; i < kOwnerSettings; ++i) {
    std::int64_t value = 0;
    if (!readNumber(line, at, value)) return false;
  }
  if (at + 1 >= line.size() || line[at] != ' ') return false;
  owner.settings = line.substr(settingsStart, at - settingsStart);
  owner.database = line.substr(at + 1);
  return true;
}

// A file's line ("role - " or "role D I S M N path"); false when the line
// is not one.
bool readFile(const std::string& line, prepared_file& file) {
  std::size_t at = line.find(' ');
  if (at == 0 || at == std::string::npos) return false;
  file.role = line.substr(0, at);
  // The path of a missing file is not in the record, so it reads back empty and without identity,
  // which namesFilesOf allows for.
  if (line.compare(at, std::string::npos, std::string(" ") + kNoFile) == 0) return true;
  file_identity id;
  if (!readNumber(line, at, id.device) || !readNumber(line, at, id.inode) || !readNumber(line, at, id.size) ||
      !readNumber(line, at, id.modifiedSeconds) || !readNumber(line, at, id.modifiedNanoseconds) ||
      at + 1 >= line.size() || line[at] != ' ')
    return false;
  file.path = line.substr(at + 1);
  file.identity = id;
  return true;
}

std::string describeIdentity(const file_identity& id) {
  char modified[48];
  // Nine padded digits keep the fraction right: 5 nanoseconds after second 12 print as
  // 12.000000005, not 12.5.
  std::snprintf(modified, sizeof modified, "%lld.%09lld", static_cast<long long>(id.modifiedSeconds),
                static_cast<long long>(id.modifiedNanoseconds));
  return "inode " + std::to_string(id.inode) + " of device " + std::to_string(id.device) + ", " +
         std::to_string(id.size) + " bytes, modified at " + modified;
}
}  // namespace

std::optional<file_identity> identityOf(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so the identity is that of the file a link leads to. When stat
  // fails, errno says why, and changeSince reads it.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return file_identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                       static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                       static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

prepared_files filesOf(const database_slot& half) {
  prepared_files files;
  // A role is added even when its path is empty, so the list has the same roles in the same order
  // for each half; namesFilesOf compares by position.
  const auto add = [&files](const char* role, const std::string& path) {
    files.push_back(prepared_file{role, path, path.empty() ? std::nullopt : identityOf(path)});
  };
  static const char* const kPieceRoles[] = {"index", "sequences", "accessions", "taxonomy"};
  std::string name;
  // kind is also the index into kPieceRoles, so the file kinds must start at 0 and keep the order
  // of that array.
  for (int kind = kIndexFile; kind <= kTaxonomyFile; ++kind) add(kPieceRoles[kind], getDatabaseFileName(kind, name, &half));
  // A BLAST-format database's titles are its headers (the accessions'
  // role); a compressed one's are read from its FASTA file.
  add("fasta", half.blastFormat != 0 ? std::string() : std::string(half.fullPath));
  add("reference", half.fullTextInReference != 0 ? std::string(half.referencePath) : std::string());
  add("statistics", getStatsFileName(&half, name));
  // What a cluster master sends its nodes of the pieces, and a node holds
  // them to.
  add("digests", getPieceDigestsFileName(&half, name));
  return files;
}

std::vector<std::string> writtenFilesOf(const database_slot& half) {
  std::vector<std::string> written;
  std::string name;
  if (half.blastFormat == 0)
    for (int kind = kIndexFile; kind <= kTaxonomyFile; ++kind)
      if (*getDatabaseFileName(kind, name, &half) != '\0') written.push_back(name);
  for (const auto nameOf : {getStatsFileName, getNoTaxonomyMatchFileName, getErrorsFileName, getPieceDigestsFileName,
                            getPreparedFilesFileName})
    written.emplace_back(nameOf(&half, name));
  return written;
}

prepared_owner ownerOf(const database_slot& half) {
  // The order is part of the record's format: describe picks these values by index, and equal
  // settings give equal texts only while the order stays the same.
  const std::int32_t settings[kOwnerSettings] = {half.sequenceType,        half.blastFormat,
                                                 half.fullTextInReference, half.accessionRule,
                                                 half.descriptionRule,     half.referenceAccessionRule,
                                                 half.taxonomyColumn};
  std::string text;
  for (const std::int32_t value : settings) text += (text.empty() ? "" : " ") + std::to_string(value);
  return prepared_owner{half.name[0] != '\0' ? std::string(half.name, strnlen(half.name, sizeof half.name)) : "",
                        text};
}

std::string describe(const prepared_owner& owner) {
  std::int64_t values[kOwnerSettings] = {};
  std::size_t at = 0;
  // The blank in front gives readNumber the separator it expects before the first number too.
  // Settings "1 0 1 2 3 4 0" come out as nucleic acid, accession rule 2, description rule 3,
  // reference rule 4; if a number does not parse, only the name is given.
  const std::string line = " " + owner.settings;
  for (std::int64_t& value : values)
    if (!readNumber(line, at, value)) return "database " + owner.database;
  return "database " + owner.database + " (" + (values[0] == 1 ? "nucleic acid" : "amino acid") +
         (values[1] != 0 ? ", BLAST format" : "") + ", accession rule " + std::to_string(values[3]) +
         ", description rule " + std::to_string(values[4]) +
         (values[2] != 0 ? ", reference rule " + std::to_string(values[5]) : std::string()) +
         (values[6] > 0 ? ", taxonomy rules " + std::to_string(values[6]) : std::string()) + ")";
}

prepared_counts countsOf(const database_slot& half) {
  return prepared_counts{half.entryCount, half.longestSequence, half.skippedTooLong, half.releaseNumber};
}

std::string describe(const prepared_counts& counts) {
  return std::to_string(counts.entries) + " entries, the longest of " + std::to_string(counts.longestEntry) +
         " residues, " + std::to_string(counts.leftOutAsTooLong) + " left out as too long, release " +
         std::to_string(counts.release);
}

// Call this once all that filesOf lists is in its final state, the statistics and digests files
// too: a later write changes a size or time, and changeSince then reports it. The record itself is
// not in that list, so writing it does not disturb the identities.
bool recordPreparedFiles(const database_slot& half, std::string& problem) {
  std::string recordPath;
  getPreparedFilesFileName(&half, recordPath);
  const prepared_counts counts = countsOf(half);
  std::string text = std::string(kCountsWord) + ' ' + std::to_string(counts.entries) + ' ' +
                     std::to_string(counts.longestEntry) + ' ' + std::to_string(counts.leftOutAsTooLong) + ' ' +
                     std::to_string(counts.release) + '\n';
  const prepared_owner owner = ownerOf(half);
  text += std::string(kOwnerWord) + ' ' + owner.settings + ' ' + owner.database + '\n';
  for (const prepared_file& file : filesOf(half)) {
    // A path without identity means that stat failed. Only a file known to be absent is recorded
    // as missing; otherwise a file that merely could not be examined would pass for one the
    // database lacks, and changeSince would skip it.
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
    // The message is built before std::remove, which may change errno.
    problem = "cannot write " + recordPath + ": " + platform::os_error_text(errno);
    std::remove(recordPath.c_str());
    return false;
  }
  return true;
}

record_reading readPreparedRecord(const database_slot& half) {
  std::string recordPath;
  getPreparedFilesFileName(&half, recordPath);
  std::string text;
  const platform::file_access access = platform::read_whole_file(recordPath, kMaxRecordSize, text);
  if (access.state != platform::file_state::readable) return {std::nullopt, "it cannot be read: " + access.why};
  const auto notARecord = [](int line, const char* what) {
    return record_reading{std::nullopt, "it is not a record tolvex-dbprep writes: line " + std::to_string(line) +
                                            " is not " + what};
  };
  prepared_record record;
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || !readCounts(line, record.counts))
    return notARecord(1, "the database's counts (it may be an older tolvex-dbprep's)");
  if (!std::getline(lines, line) || !readOwner(line, record.owner))
    return notARecord(2, "the database's name and settings (it may be an older tolvex-dbprep's)");
  // The number of files and their roles are not checked here: a record cut off after a whole file
  // line still parses, and it is the comparison of sizes and roles in namesFilesOf that tells it
  // apart.
  for (int number = 3; std::getline(lines, line); ++number) {
    prepared_file file;
    if (!readFile(line, file)) return notARecord(number, "a file's role, size and times");
    record.files.push_back(std::move(file));
  }
  if (record.files.empty()) return notARecord(3, "a file's role, size and times");
  return {std::move(record), std::string()};
}

std::optional<file_change> changeSince(const prepared_files& recorded) {
  for (const prepared_file& file : recorded) {
    // A file recorded as missing is not looked at again, even if one has appeared since.
    if (!file.identity) continue;
    const std::optional<file_identity> now = identityOf(file.path);
    if (!now) {
      // errno is copied at once, because the calls and message strings below may change it. A file
      // read from a record with an identity has a path, so the value is stat's.
      const int error = errno;
      throwIfOutOfMemory(error);
      if (error == ENOENT)
        return file_change{file.path, "the " + file.role + " file is gone: " + platform::os_error_text(error)};
      return file_change{file.path, "the " + file.role + " file cannot be examined: " + platform::os_error_text(error),
                         false};
    }
    if (*now != *file.identity)
      return file_change{file.path, "the " + file.role + " file is not the one tolvex-dbprep prepared (" +
                                        describeIdentity(*file.identity) + "; now " + describeIdentity(*now) + ")"};
  }
  return std::nullopt;
}

bool namesFilesOf(const prepared_files& recorded, const database_slot& half) {
  const prepared_files named = filesOf(half);
  if (named.size() != recorded.size()) return false;
  for (std::size_t i = 0; i < named.size(); ++i) {
    if (named[i].role != recorded[i].role) return false;
    // A file recorded as missing has no path to compare, so only its role counts. Identities are
    // left to changeSince.
    if (recorded[i].identity && named[i].path != recorded[i].path) return false;
  }
  return true;
}

}  // namespace vendrax
