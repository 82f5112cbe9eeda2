// The enzymes file "../config/enzymes": the enzymes a search may name. Each
// definition is a block of lines ended by a line "*":
//
//   # comment
//   Title:Trypsin
//   Cleavage:KR
//   Restrict:P
//   Cterm
//   *
//
// or with indexed rules (at most five, index 0 to 4) such as Cleavage[0]:D,
// Nterm[0], Cleavage[1]:K, Cterm[1]; and the optional lines Independent:1
// and SemiSpecific:1. The file is read locally or fetched from the web
// server; comments stay with the definition they precede when the file is
// changed and written back.
#pragma once

#include <string>

#include "quorlib/chemistry/record_file.h"
#include "quorlib/chemistry/vx_definition_file.h"
#include "quorlib/chemistry/vx_enzyme.h"

namespace vendrax {

class vx_filesource;

class vx_enzymes_file : public vx_definition_file {
 public:
  static constexpr const char* kDefaultFileName = "../config/enzymes";

  vx_enzymes_file();
  // Stores the name and the settings (null: the defaults) and reads the file.
  vx_enzymes_file(const std::string& fileName, const vx_connection_settings* settings);
  // Copies everything but the errors.
  vx_enzymes_file(const vx_enzymes_file& other);
  vx_enzymes_file& operator=(const vx_enzymes_file& other);
  ~vx_enzymes_file() override = default;
  void copyFrom(const vx_enzymes_file& other) { *this = other; }

  // Empties the object and reads the named file (local or from the web
  // server) or the text; the errors are in the list afterwards. A read
  // stopped by an error keeps the enzymes completed before it, and the
  // object then refuses to be saved.
  bool readFile();
  bool readFromText(const std::string& text);
  // Writes the file atomically.
  bool saveFile();
  // Deletes every enzyme and comment; file name back to the default.
  void setDefaults();

  int countEnzymes() const { return enzymes_.count(); }
  // Null when the index is out of range.
  vx_enzyme* getEnzyme(int index) { return enzymes_.get(index); }
  const vx_enzyme* getEnzyme(int index) const { return enzymes_.get(index); }
  // The first enzyme whose title equals the name ignoring case; null for
  // "NONE" in any case, even when such an enzyme exists.
  const vx_enzyme* getEnzymeByName(const std::string& title) const;
  // Appends a copy.
  void addEnzyme(const vx_enzyme& enzyme);
  // Replace or delete by index or by title (ignoring case); false when
  // nothing matches. A deleted enzyme's comments join the next record's.
  bool updateEnzyme(int index, const vx_enzyme& enzyme);
  bool updateEnzymeByName(const std::string& title, const vx_enzyme& enzyme);
  bool deleteEnzyme(int index);
  bool deleteEnzymeByName(const std::string& title);
  // True when a "Title:" line naming NONE (any case) was read or an enzyme
  // of that title was added.
  bool isNoneEnzymeDefined() const { return noneDefined_; }


 private:
  class reader;
  void clearForRead();
  bool read(vx_filesource& source);

  record_file::commented_records<vx_enzyme> enzymes_;
  bool noneDefined_ = false;
};

}  // namespace vendrax
