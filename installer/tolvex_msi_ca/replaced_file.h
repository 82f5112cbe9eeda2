// A file that a deferred action writes, kept so that the end of the
// installation can keep or undo exactly that change.
//
// Before the write (the scheduled run) an existing file F is copied to F.tmp;
// a file that does not exist yet is marked by an empty F.new, so that the
// rollback knows the action made it. The commit run turns F.tmp into the
// backup F.bak, or F.bak.1, F.bak.2 ... when earlier installations have kept
// theirs (or drops it when no backup is kept), and drops the mark; the rollback run
// moves F.tmp back over F, or removes F when the action made it. A run that
// finds neither (the scheduled run never got to the file) changes nothing.
#pragma once

#include <string>

namespace tolvex_ca {

class ReplacedFile {
 public:
  explicit ReplacedFile(std::u16string path) : path_(std::move(path)) {}

  // Keeps the file as it is before the write; whether it existed.
  bool Prepare() const;
  void Commit(bool keepBackup) const;
  void Rollback() const;
  // Commit or rollback as the run mode of the deferred action says.
  void FinishRun(bool keepBackup) const;

 private:
  std::u16string path_;
};

// Whether anything stands at the name (a link to nothing too), or that
// cannot be told (a folder on the way that cannot be entered): false only
// when the name is missing from a folder that is there, so that a file that
// cannot be read is never taken for one this installation may make or
// remove. Either separator is accepted.
bool PathExists(const std::u16string& path);
// Removes the file; false when it was not there. Other failures throw.
bool RemoveFile(const std::u16string& path);

}  // namespace tolvex_ca
