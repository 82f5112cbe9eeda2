// The folder of a search's results file, and the files the search makes in
// it, all named after the results file: "<name>" + a suffix.
//
// The folder may be written by other searches and other accounts of the
// product's group, so:
// - it is opened once, and every file is then created, opened, renamed and
//   removed relative to that descriptor (platform/own_files.h);
// - the results file is written to "<name>.part", its claim: created
//   exclusively and locked for as long as the search holds it, so that two
//   searches never write one results file; the claim of a search that ended
//   without removing it (killed, crashed) is taken over;
// - every other file is created exclusively: a link, a folder or another
//   account's file that stands at its name is never written through; a
//   stale file of our own (from a search of the same name that crashed) is
//   replaced;
// - the complete results file becomes "<name>" by renaming the claim over
//   that name, which replaces whatever stands there (a link itself, never
//   its target);
// - the folder remembers what this search made, and removes only that: a
//   file of another search, or a results file this search never wrote, is
//   never removed by this search's clean-up.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <sys/types.h>

#include "platform/own_files.h"

namespace vendrax {

class results_folder {
 public:
  enum claim_result { kClaimed, kTaken, kFailed };
  // The claim's suffix, and the mode of every file the search makes.
  static constexpr const char* kClaimSuffix = ".part";
  static constexpr mode_t kFileMode = 0660;

  results_folder() = default;
  results_folder(const results_folder&) = delete;
  results_folder& operator=(const results_folder&) = delete;
  ~results_folder() { close(); }

  // Opens the folder of the results file path (kept when it is the folder
  // already open) for the files named after the file, forgetting what was
  // made for another file. False with errno set.
  bool open(const std::string& path);
  // Opens the folder as open does and claims the results file: creates
  // "<name>.part" for writing and locks it. kTaken when another search holds
  // the claim or something not ours stands at that name; kFailed (errno set)
  // when the folder cannot be opened or the file not be created.
  claim_result claim(const std::string& path);
  // Whether the folder is open for the results file path.
  bool isFor(const std::string& path) const;

  // A descriptor of the claim for writing the results file into (a copy:
  // the lock lasts until release). -1 without a claim.
  int claimForWriting() const;
  // Whether something (of anyone's, a link too) stands at "<name><suffix>".
  bool exists(const std::string& suffix) const;
  // Creates "<name><suffix>" as this search's file (create_own_file, mode
  // 0660). -1 with errno set.
  int createFile(const std::string& suffix, int flags);
  // Opens the existing file "<name><suffix>" of our own (open_own_file).
  int openFile(const std::string& suffix, int flags) const;
  // Opens for reading another search's results file of this folder by its
  // file name alone: a name with '/', '\\', "..", or a control character,
  // something that is not a regular file, or a link at the name fails
  // (EINVAL, EPERM, ELOOP). -1 with errno set.
  int openNeighbour(const std::string& fileName) const;
  // Renames this search's "<name><from>" to "<name><to>"; a stale file of
  // our own at the new name is replaced, anything else there stays and the
  // rename fails (EEXIST). False with errno set.
  bool renameFile(const std::string& from, const std::string& to);
  // Removes "<name><suffix>" when this search made it (the claim too).
  void removeFile(const std::string& suffix);
  // Removes every file this search made whose suffix matches the wild-card
  // pattern.
  void removeMatching(const std::string& pattern);
  // Renames the claim to "<name>", made durable in the folder; the file
  // then counts as this search's. False with errno set.
  bool install();
  // Ends the claim (its lock); what was made stays.
  void release();
  void close();

 private:
  bool openLocked(const std::string& path);
  void removeLocked(const std::string& suffix);
  void releaseLocked();

  // The search driver, its job-control thread (a kill) and the search's
  // main thread may all reach the folder.
  mutable std::mutex mutex_;
  platform::own_folder folder_;
  std::string name_;
  int claim_ = -1;
  std::set<std::string> made_;  // suffixes
};

// Opens for reading a results file of any day's folder beneath the results
// root folder rootPath (a configured path, either separator), by its place relative to the root, resolved beneath
// the root (platform/beneath.h): a link at the place, a path that leads out
// of the root (EXDEV, or ELOOP) and something that is not a regular file
// (EPERM) fail. -1 with errno set.
int openResultsBeneath(const std::string& rootPath, const std::string& place);

// Removes the temporary files of a search from its results folder when it
// ends: with searchCompleted
// the results file stays and its ".inp" copy of the request goes; without,
// the results file goes together with its ".flg" flag file and the ".part"
// file the results file is written to until it is complete. Then the
// section files ("<path>.sumque", ".sumqued", ".etsumque", ".pepres",
// ".pepresd", ".etpepres", ".queries", ".tmp", ".tmp.unsort", ".rep", and
// ".inp.tmp", the request's copy before it is whole) and every
// query file "<path>.que.*". Only files this search made in the results
// folder (results_folder.h) are removed: nothing when the path is not the
// results file of this search, never a results or flag file that this
// search did not write, never a file of another search. Nothing happens for
// an empty path, nor, unless the results file was named with -f (nameGiven),
// for a path that does not end in ".dat" (any case). Failures to remove are
// not reported.
void deleteTempFiles(results_folder& folder, bool searchCompleted, const std::string& resultsFile, bool nameGiven);

// Removes from the folder at folderPath what searches that ended without
// their clean-up (killed with SIGKILL, crashed) left there: for every claim
// "<name>.part" that no search holds any more, the claim and the temporary
// files named after it that deleteTempFiles removes ("<name>.tmp",
// ".que.*", the section files ...). The ".inp" copy of the request, the
// results file and its flag file stay; so does everything of a claim that
// its search still holds, and every file that is not a regular file of
// this account. The claim is held while its files go, so that no search
// starts on the name meanwhile. With resultsName only the claim of that
// results file is looked at (a folder that -f names may hold other
// programs' files), else only the claims of results files named "*.dat"
// (any case). Failures are not reported: what cannot be removed is tried
// again by the next search.
void removeAbandonedFiles(const std::string& folderPath, const std::string& resultsName = {});

}  // namespace vendrax
