/*
 * Converts between the text line of a database entry and its typed fields, and manages the list of
 * entries. parseLine scans a line into local variables and stores them only when enough fields
 * were read, keeping the original text as the entry's line. The setters go the other way: through
 * assign they change one field and have rebuildLine write the line anew, in the same column order
 * that parseLine reads. The list owns each entry through a unique_ptr and stores copies of what
 * callers pass in. Operations by name find an index with findDatabase and then use the operations
 * by number.
 */
#include "quorlib/config/vx_databases.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "quorlib/config/line_values.h"

namespace vendrax {

namespace {

// Reads the fields of a database line the way "%19s %255s %2s %d..." does:
// a text field takes at most its width of non-blank characters, a number is
// an optionally signed run of digits; the first field that cannot be read
// ends the scan. A name or path longer than its width is not cut into the
// next field: the scanner says so (overLong) and the line is not read.
class line_scanner {
 public:
  // The scanner points into the caller's string, which must outlive it and stay unchanged.
  explicit line_scanner(const std::string& text) : p_(text.c_str()) {}

  bool word(std::size_t width, std::string& out) {
    skipBlanks();
    if (!*p_) return false;
    const char* start = p_;
    while (*p_ && !std::isspace(static_cast<unsigned char>(*p_)) &&
           static_cast<std::size_t>(p_ - start) < width)
      ++p_;
    // At most width characters are taken, and p_ stops right behind them, which is what overLong
    // relies on.
    out.assign(start, p_);
    return true;
  }

  // Whether the word just read goes on past its width.
  bool overLong() const { return *p_ && !std::isspace(static_cast<unsigned char>(*p_)); }

  // A number too large for an int is taken as the nearest int.
  bool number(int& out) {
    skipBlanks();
    auto value = line_values::leadingInteger(p_, 10, &p_);
    // On failure out keeps its value, so columns that were not read stay at the zero parseLine
    // gave them.
    if (!value) return false;
    out = static_cast<int>(std::clamp<std::int64_t>(*value, INT_MIN, INT_MAX));
    return true;
  }

 private:
  void skipBlanks() {
    while (std::isspace(static_cast<unsigned char>(*p_))) ++p_;
  }
  const char* p_;
};

constexpr int kColumns = 11;  // columns 4 to 14

}  // namespace

bool vx_databaseoptions::parseLine(const std::string& text, std::string& nameRead, std::string& tooLong) {
  line_scanner scan(text);
  std::string name, path, type;
  int columns[kColumns] = {};
  int read = 0;
  nameRead.clear();
  tooLong.clear();
  if (scan.word(kMaxNameLength, name)) {
    ++read;
    nameRead = name;
    // A name of 19 characters followed by a blank passes; with 20, word stops before the last one
    // and overLong sees it.
    if (scan.overLong()) {
      tooLong = "name";
      return false;
    }
    if (scan.word(kMaxPathLength, path)) {
      ++read;
      if (scan.overLong()) {
        tooLong = "path";
        return false;
      }
      if (scan.word(2, type)) {
        // After the three text fields read is 3, so read - 3 is the index of the next number. At
        // 14 the index would be 11, and the bound ends the loop before columns is overrun.
        ++read;
        while (read - 3 < kColumns && scan.number(columns[read - 3])) ++read;
      }
    }
  }
  // Thirteen means three texts and ten numbers; only the last column, the taxonomy rule, may be
  // absent. Returning here leaves the entry's fields untouched.
  if (read < 13) return false;

  name_ = name;
  path_ = path;
  // Only the first letter decides, and anything that does not start with "A" counts as nucleic
  // acid.
  type_ = (type[0] == 'A' || type[0] == 'a') ? 0 : 1;
  column4_ = columns[0];
  column5_ = columns[1];
  memoryMapped_ = columns[2] == 1;
  // This flag is stored inverted: 0 in the file means BLAST format, and rebuildLine writes it back
  // the same way.
  blastFormat_ = columns[3] == 0;
  threads_ = columns[4];
  lockedInMemory_ = columns[5] == 1;
  referenceFile_ = columns[6] == 1;
  accessionRule_ = columns[7];
  descriptionRule_ = columns[8];
  referenceAccessionRule_ = columns[9];
  taxonomyRule_ = read == 14 ? columns[10] : -1;
  if (blastFormat_) {  // a BLAST-format database has no reference file and no taxonomy
    referenceFile_ = false;
    taxonomyRule_ = -1;
  }
  // The text is kept exactly as read, even where the fields above were adjusted; the next setter
  // call replaces it with a rebuilt line.
  line_ = text;
  return true;
}

void vx_databaseoptions::rebuildLine() {
  // An entry without a name has no line. Fields may be set before the name, since setName then
  // builds the line from all of them.
  if (name_.empty()) {
    line_.clear();
    return;
  }
  // The order must match columns[0] to columns[10] in parseLine. A default entry that has been
  // given a name yields 1234 1 1 1 1 0 0 0 0 0 0 after its type.
  const int numbers[] = {column4_,
                         column5_,
                         memoryMapped_ ? 1 : 0,
                         blastFormat_ ? 0 : 1,
                         threads_,
                         lockedInMemory_ ? 1 : 0,
                         referenceFile_ ? 1 : 0,
                         accessionRule_,
                         descriptionRule_,
                         referenceAccessionRule_,
                         taxonomyRule_};
  line_ = name_ + "\t" + path_ + "\t" + (type_ == 0 ? "AA" : "NA");
  for (int n : numbers) line_ += "\t" + std::to_string(n);
}

// Length and blanks are not checked here; the caller keeps to kMaxNameLength and uses no white
// space, or parseLine will not read the rebuilt line back as the same entry.
void vx_databaseoptions::setName(const std::string& value) { assign(name_, value); }
void vx_databaseoptions::setPath(const std::string& value) { assign(path_, value); }
void vx_databaseoptions::setType(int value) { assign(type_, value); }
void vx_databaseoptions::setMemoryMapped(bool value) { assign(memoryMapped_, value); }
void vx_databaseoptions::setBlastFormat(bool value) { assign(blastFormat_, value); }
void vx_databaseoptions::setThreads(int value) { assign(threads_, value); }
void vx_databaseoptions::setLockedInMemory(bool value) { assign(lockedInMemory_, value); }
void vx_databaseoptions::setReferenceFile(bool value) { assign(referenceFile_, value); }
void vx_databaseoptions::setAccessionRule(int value) { assign(accessionRule_, value); }
void vx_databaseoptions::setDescriptionRule(int value) { assign(descriptionRule_, value); }
void vx_databaseoptions::setReferenceAccessionRule(int value) { assign(referenceAccessionRule_, value); }
void vx_databaseoptions::setTaxonomyRule(int value) { assign(taxonomyRule_, value); }

vx_databases::vx_databases(const vx_databases& other) { *this = other; }

vx_databases& vx_databases::operator=(const vx_databases& other) {
  // Needed because clearing entries_ below would also empty the source when both are the same
  // object.
  if (this == &other) return *this;
  present_ = other.present_;
  entries_.clear();
  // Entries are cloned, as unique_ptr cannot be copied; pointers obtained earlier from the
  // target's getDatabase are no longer valid.
  for (const auto& entry : other.entries_) addDatabase(*entry);
  return *this;
}

int vx_databases::findDatabase(const std::string& name, bool includeInactive) const {
  if (name.empty()) return -1;
  for (int i = 0; i < countDatabases(); ++i)
    if ((includeInactive || entries_[i]->isActive()) && entries_[i]->getName() == name) return i;
  return -1;
}

void vx_databases::addDatabase(const vx_databaseoptions& entry) {
  // Each entry has its own heap object, so pointers from getDatabase survive when the vector
  // grows.
  entries_.push_back(std::make_unique<vx_databaseoptions>(entry));
}

bool vx_databases::replaceDatabaseByNumber(int i, const vx_databaseoptions& entry) {
  if (i < 0 || i >= countDatabases()) return false;
  *entries_[i] = entry;
  return true;
}

bool vx_databases::replaceDatabaseByName(const std::string& name, const vx_databaseoptions& entry) {
  // An unknown name gives -1, which the range check turns into false. With duplicates only the
  // first entry is replaced, active or not.
  return replaceDatabaseByNumber(findDatabase(name, true), entry);
}

bool vx_databases::removeDatabaseByNumber(int i) {
  if (i < 0 || i >= countDatabases()) return false;
  // Later entries move down by one, so indexes held by a caller must be looked up again.
  entries_.erase(entries_.begin() + i);
  return true;
}

bool vx_databases::removeDatabaseByName(const std::string& name) {
  bool removed = false;
  // The search starts over after each removal because the indexes have shifted, and it ends once
  // findDatabase returns -1.
  for (int i = findDatabase(name, true); i >= 0; i = findDatabase(name, true)) {
    removeDatabaseByNumber(i);
    removed = true;
  }
  return removed;
}

void vx_databases::clear() {
  entries_.clear();
  comments_.clear();
  present_ = false;
}

}  // namespace vendrax
