// The Databases section: one entry per sequence database (name, path, type,
// file handling, threads, parse rules, taxonomy), inactive entries (commented
// out with one "#") included, and the comments that stand between entries.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vendrax {

// One line of the Databases section.
class vx_databaseoptions {
 public:
  static constexpr int kMaxNameLength = 19;
  static constexpr int kMaxPathLength = 255;

  vx_databaseoptions() = default;
  vx_databaseoptions(const vx_databaseoptions&) = default;
  vx_databaseoptions& operator=(const vx_databaseoptions&) = default;
  virtual ~vx_databaseoptions() = default;

  // Reads a line (the text after the "#" of a commented line) as name, path,
  // type and columns 4 to 14. False when fewer than 13 values can be read,
  // or when the name or the path is longer than its room (kMaxNameLength,
  // kMaxPathLength): tooLong then names that field ("name" or "path"), and
  // the line is not read at all rather than cut. nameRead holds the name
  // read, if any. On success the line text is kept as the entry's line and
  // the active flag is left to the caller.
  bool parseLine(const std::string& text, std::string& nameRead, std::string& tooLong);

  bool isActive() const { return active_; }
  const std::string& getName() const { return name_; }
  const std::string& getPath() const { return path_; }
  int getType() const { return type_; }  // 0 amino acid ("AA"), 1 nucleic acid ("NA")
  bool isMemoryMapped() const { return memoryMapped_; }
  bool isBlastFormat() const { return blastFormat_; }
  int getThreads() const { return threads_; }
  bool isLockedInMemory() const { return lockedInMemory_; }
  bool hasReferenceFile() const { return referenceFile_; }
  int getAccessionRule() const { return accessionRule_; }
  int getDescriptionRule() const { return descriptionRule_; }
  int getReferenceAccessionRule() const { return referenceAccessionRule_; }
  int getTaxonomyRule() const { return taxonomyRule_; }  // -1 for none
  const std::string& getLine() const { return line_; }

  // Changes the flag alone; the line stays.
  void setActive(bool flag) { active_ = flag; }
  // Each setter changes its field and rebuilds the line from all fields.
  void setName(const std::string& name);
  void setPath(const std::string& path);
  void setType(int type);
  void setMemoryMapped(bool flag);
  void setBlastFormat(bool flag);
  void setThreads(int threads);
  void setLockedInMemory(bool flag);
  void setReferenceFile(bool flag);
  void setAccessionRule(int rule);
  void setDescriptionRule(int rule);
  void setReferenceAccessionRule(int rule);
  void setTaxonomyRule(int section);

 private:
  void rebuildLine();
  template <typename T, typename V>
  void assign(T& field, const V& value) {
    field = value;
    rebuildLine();
  }

  bool active_ = false;
  std::string name_;
  std::string path_;
  int type_ = 0;
  int column4_ = 1234;
  int column5_ = 1;
  bool memoryMapped_ = true;
  bool blastFormat_ = false;
  int threads_ = 1;
  bool lockedInMemory_ = false;
  bool referenceFile_ = false;
  int accessionRule_ = 0;
  int descriptionRule_ = 0;
  int referenceAccessionRule_ = 0;
  int taxonomyRule_ = 0;
  std::string line_;
};

class vx_databases {
 public:
  vx_databases() = default;
  // Copies the present flag and the entries; the target's comment blocks stay.
  vx_databases(const vx_databases& other);
  vx_databases& operator=(const vx_databases& other);
  virtual ~vx_databases() = default;

  int countDatabases() const { return static_cast<int>(entries_.size()); }
  // Entry i; i below the count is the caller's duty.
  vx_databaseoptions* getDatabase(int i) { return entries_[i].get(); }
  const vx_databaseoptions* getDatabase(int i) const { return entries_[i].get(); }
  // Index of the first entry with exactly this name (case counts); inactive
  // entries only when includeInactive is set; -1 for none or an empty name.
  int findDatabase(const std::string& name, bool includeInactive) const;

  void addDatabase(const vx_databaseoptions& entry);
  bool replaceDatabaseByNumber(int i, const vx_databaseoptions& entry);
  bool replaceDatabaseByName(const std::string& name, const vx_databaseoptions& entry);
  bool removeDatabaseByNumber(int i);
  // Removes every entry with that name; true when one was removed.
  bool removeDatabaseByName(const std::string& name);
  // Removes every entry and comment block and clears the present flag.
  void clear();

  bool isPresent() const { return present_; }
  void setPresent(bool flag) { present_ = flag; }

  // Comment block i holds the comment text before entry i; a block after the
  // last entry holds the comments before the section's end line.
  int countCommentBlocks() const { return static_cast<int>(comments_.size()); }
  const std::string& getCommentBlock(int i) const { return comments_[i]; }
  void addCommentBlock(const std::string& text) { comments_.push_back(text); }

 private:
  bool present_ = false;
  std::vector<std::unique_ptr<vx_databaseoptions>> entries_;
  std::vector<std::string> comments_;
};

}  // namespace vendrax
