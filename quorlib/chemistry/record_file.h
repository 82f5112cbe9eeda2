// What the chemistry definition files (enzymes, fragmentation rules,
// modifications) share: a file of records, each record a title and its text
// lines ended by a line "*", with the comment and blank lines that stood
// before each record kept with it, so that a file read, changed, sorted and
// written back keeps every comment beside the record it precedes; reading
// lines with a length limit; and writing such a file atomically.
#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorlib/config/text_helpers.h"
#include "quorlib/config/vx_customproperty.h"
#include "quorlib/config/vx_error_list.h"

namespace vendrax {

class vx_filesource;

namespace record_file {

// One line of a definition file: as read (without its line feed and a
// carriage return before it) and without its leading blanks and tabs.
struct line {
  std::string raw;
  std::string text;
  // Longer than the reader's room or holding a NUL character: its text is
  // cut, the input ends after it, and the reader must refuse it rather than
  // keep a part.
  bool unusable = false;
};

// The next line of at most room characters; false at the end of the input.
bool readLine(vx_filesource& source, int room, line& out);

// Whether the text begins with the prefix, ignoring case.
bool startsWith(const std::string& text, const char* prefix);

// True for a comment line ('#' first) and a line of only blanks, tabs and
// the end-of-file mark.
bool isCommentOrBlank(const std::string& text);

// A number of a definition line, written with a decimal point; nothing for
// text that is not wholly a finite number.
std::optional<double> parseNumber(std::string_view word);

// Each line as name, delimiter and value followed by a line feed.
void writeLines(std::FILE* file, const vx_customproperty& lines);

// The records of a file with the comment text before each (lines with their
// line feeds) and the comment text after the last one. Records are owned and
// keep their addresses while others are added or removed.
template <class Record>
class commented_records {
 public:
  commented_records() = default;
  commented_records(const commented_records& other) { *this = other; }
  commented_records& operator=(const commented_records& other) {
    if (this == &other) return *this;
    entries_.clear();
    for (const entry& e : other.entries_) entries_.push_back({std::make_unique<Record>(*e.record), e.comments});
    trailing_ = other.trailing_;
    return *this;
  }

  int count() const { return static_cast<int>(entries_.size()); }
  // Null when i is out of range.
  Record* get(int i) { return valid(i) ? entries_[i].record.get() : nullptr; }
  const Record* get(int i) const { return valid(i) ? entries_[i].record.get() : nullptr; }
  // The first record whose title equals title ignoring case; -1 when none.
  int find(const std::string& title) const {
    for (int i = 0; i < count(); ++i)
      if (compareNoCase(entries_[i].record->getTitle().c_str(), title.c_str()) == 0) return i;
    return -1;
  }

  // Appends a record (taken over) with the comment text before it.
  void add(std::unique_ptr<Record> record, const std::string& comments = std::string()) {
    entries_.push_back({std::move(record), comments});
  }
  // Replaces record i, whose comments stay; false when out of range.
  bool replace(int i, std::unique_ptr<Record> record) {
    if (!valid(i)) return false;
    entries_[i].record = std::move(record);
    return true;
  }
  // Removes record i; its comments are put in front of those of the record
  // after it (or of the text after the last record). False when out of range.
  bool remove(int i) {
    if (!valid(i)) return false;
    std::string& next = i + 1 < count() ? entries_[i + 1].comments : trailing_;
    next.insert(0, entries_[i].comments);
    entries_.erase(entries_.begin() + i);
    return true;
  }
  void clear() {
    entries_.clear();
    trailing_.clear();
  }
  // Sorts by title ignoring case; records of equal titles keep their order,
  // and every record keeps the comments before it.
  void sortByTitle() {
    std::stable_sort(entries_.begin(), entries_.end(), [](const entry& a, const entry& b) {
      return compareNoCase(a.record->getTitle().c_str(), b.record->getTitle().c_str()) < 0;
    });
  }

  const std::string& comments(int i) const { return entries_.at(i).comments; }
  const std::string& trailing() const { return trailing_; }
  void setTrailing(const std::string& text) { trailing_ = text; }

  // Each record's comments, lines and the line "*", then the text after.
  void write(std::FILE* file) const {
    for (const entry& e : entries_) {
      std::fputs(e.comments.c_str(), file);
      writeLines(file, *e.record);
      std::fputs("*\n", file);
    }
    std::fputs(trailing_.c_str(), file);
  }

 private:
  struct entry {
    std::unique_ptr<Record> record;
    std::string comments;
  };
  bool valid(int i) const { return i >= 0 && i < count(); }

  std::vector<entry> entries_;
  std::string trailing_;
};

}  // namespace record_file
}  // namespace vendrax
