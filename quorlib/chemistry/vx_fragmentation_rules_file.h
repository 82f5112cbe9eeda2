// The fragmentation rules file "../config/fragmentation_rules": the
// instruments a search can choose and the fragment ion series each one
// produces. An instrument is a block of lines ended by a line "*":
//
//   # comment
//   title:ESI-TRAP
//   1 # singly charged fragments
//   8 # b series
//   13 # y series
//   maxInternalMass 700.0
//   *
//
// Every instrument is checked and repaired as it is read. The file is read
// locally or fetched from the web server; comments stay with the instrument
// they precede when the file is changed and written back.
#pragma once

#include <string>

#include "quorlib/chemistry/record_file.h"
#include "quorlib/chemistry/vx_definition_file.h"
#include "quorlib/chemistry/vx_instrument_rules.h"

namespace vendrax {

class vx_filesource;

class vx_fragmentation_rules_file : public vx_definition_file {
 public:
  static constexpr const char* kDefaultFileName = "../config/fragmentation_rules";
  static constexpr int kFirstInternalSeries = 17;

  vx_fragmentation_rules_file();
  // Stores the name and the settings (null: the defaults) and reads the file.
  explicit vx_fragmentation_rules_file(const std::string& fileName,
                                       const vx_connection_settings* settings = nullptr);
  // Copies everything but the errors.
  vx_fragmentation_rules_file(const vx_fragmentation_rules_file& other);
  vx_fragmentation_rules_file& operator=(const vx_fragmentation_rules_file& other);
  ~vx_fragmentation_rules_file() override = default;
  void assignFrom(const vx_fragmentation_rules_file& other) { *this = other; }

  // Clears the errors, the instruments and the comments; default file name.
  void setDefaults();

  // Empties the object and reads the named file (local or from the web
  // server); the findings are in the error list. A read that stopped early
  // or could not place a line leaves the object unsaveable.
  bool readFile();
  // Writes the file atomically.
  bool saveToFile();

  // The first series number of the internal fragments (17, "internal yb <
  // 700 Da"; 18 is the other one).
  static int getFirstInternalSeries() { return kFirstInternalSeries; }

  int getNumberOfInstruments() const { return instruments_.count(); }
  // The title of instrument index, or "" when out of range.
  std::string getInstrumentName(int index) const;
  // Null when out of range.
  const vx_instrument_rules* getInstrument(int index) const { return instruments_.get(index); }
  // The first instrument whose title equals the name ignoring case, or null.
  const vx_instrument_rules* getInstrumentByName(const std::string& name) const;
  // Appends a copy (the title is not checked).
  void addInstrument(const vx_instrument_rules& instrument);
  // Replace or delete by index or by title (ignoring case); false when
  // nothing matches. A deleted instrument's comments join the next one's.
  bool updateInstrumentByNumber(int index, const vx_instrument_rules& instrument);
  bool updateInstrumentByName(const std::string& name, const vx_instrument_rules& instrument);
  bool deleteInstrumentByNumber(int index);
  bool deleteInstrumentByName(const std::string& name);

 private:
  class reader;

  record_file::commented_records<vx_instrument_rules> instruments_;
};

}  // namespace vendrax
