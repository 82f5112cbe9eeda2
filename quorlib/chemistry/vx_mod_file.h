// The modifications file "../config/mod_file" (and the amino-acid
// substitutions file of the same format): modification definitions, one
// record each, ended by a line "*":
//
//   # comment
//   Title:Oxidation (M)
//   Residues:M 147.035400 147.1955
//   NeutralLoss:63.998285 64.1069
//   *
//
// The values of the residue and terminal lines are the modified masses; the
// deltas are computed against the file's masses file. Read locally or from
// the web server, kept sorted by title, changed, and written back with every
// comment beside the record it precedes.
#pragma once

#include <memory>
#include <string>

#include "quorlib/chemistry/record_file.h"
#include "quorlib/chemistry/vx_definition_file.h"
#include "quorlib/chemistry/vx_modification.h"

namespace vendrax {

class vx_filesource;
class vx_masses_file;
class vx_unimod_file;

class vx_mod_file : public vx_definition_file {
 public:
  static constexpr const char* kDefaultFileName = "../config/mod_file";

  vx_mod_file();
  // Reads the file; masses null: the built-in masses; settings null: the
  // defaults. The substitutions flag fetches the substitutions file from the
  // web server.
  vx_mod_file(const std::string& fileName, const vx_masses_file* masses, bool substitutions,
              const vx_connection_settings* settings);
  // Built from the unimod document (setFromUnimod).
  vx_mod_file(const vx_unimod_file& unimod, int flags);
  // Copies everything but the errors; the copy uses the same masses file.
  vx_mod_file(const vx_mod_file& other);
  vx_mod_file& operator=(const vx_mod_file& other);
  ~vx_mod_file() override;

  // Clears the errors, the definitions and the comments; the default file
  // name when there is none.
  void setDefaults();

  // Reads the file (a local path or a web address, not an XML file) and
  // sorts the definitions by title. A read stopped by an error keeps the
  // definitions read before it, in file order, and leaves the object
  // unsaveable.
  bool readFile();
  // Writes the file atomically (a local path that is not an XML file).
  bool saveToFile();
  // Every definition of the unimod document that the flags admit, sorted by
  // title, computed against masses built from the same document: 1 the
  // ordinary definitions that are not hidden, 2 the hidden ones, 4 the
  // amino-acid substitutions.
  void setFromUnimod(const vx_unimod_file& unimod, int flags);

  // The masses file the definitions are computed against (not owned).
  const vx_masses_file* getMassesFile() const { return masses_; }
  void setMassesFile(const vx_masses_file* masses);
  void setSubstitutionsFile(bool flag) { substitutions_ = flag; }

  int countModifications() const { return modifications_.count(); }
  // Null when out of range.
  const vx_modification* getModificationByNumber(int index) const { return modifications_.get(index); }
  // The first definition whose title equals the name ignoring case, or null.
  const vx_modification* getModificationByName(const std::string& name) const;
  // Appends a copy (no check for a duplicate title).
  void addModification(const vx_modification& modification);
  // Replace or delete by index or by title (ignoring case); false when
  // nothing matches. A deleted record's comments join the next record's.
  bool updateModificationByNumber(int index, const vx_modification& modification);
  bool updateModificationByName(const std::string& name, const vx_modification& modification);
  bool deleteModificationByNumber(int index);
  bool deleteModificationByName(const std::string& name);
  // Deletes every definition; the comments that stood before them stay.
  void clearModifications();
  // By title ignoring case; equal titles keep their order.
  void sortModifications() { modifications_.sortByTitle(); }

 private:
  class reader;
  bool read(vx_filesource& source);
  // A definition computed against this file's masses.
  std::unique_ptr<vx_modification> newDefinition() const;

  record_file::commented_records<vx_modification> modifications_;
  const vx_masses_file* masses_ = nullptr;
  std::shared_ptr<const vx_masses_file> ownMasses_;  // null when the owner supplies the masses
  bool substitutions_ = false;
};

}  // namespace vendrax
