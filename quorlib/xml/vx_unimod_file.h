// The unimod XML file in memory: elements, modifications, amino acids and
// modification bricks as binding objects, read with schema validation,
// looked up by position and name, changed, and written back.
#pragma once

#include <string>
#include <vector>

#include "quorlib/config/vx_connection_settings.h"
#include "quorlib/config/vx_error_list.h"
#include "quorlib/xml/umod_types.h"

namespace vendrax {

// The target namespace of the unimod schema, version 2.
extern const char kUnimodNamespace[];

class vx_unimod_file : public vx_errors {
 public:
  vx_unimod_file();
  vx_unimod_file(const std::string& fileName, const std::string& schemaPath,
                 const vx_connection_settings* settings);
  vx_unimod_file(const vx_unimod_file& other);
  vx_unimod_file& operator=(const vx_unimod_file& other);
  ~vx_unimod_file() override;
  void assignFrom(const vx_unimod_file& other);
  virtual void setDefaults();

  void setFileName(const std::string& name) { fileName_ = name; }
  std::string getFileName() const { return fileName_; }
  void setSchemaFileName(const std::string& name) { schemaFileName_ = name; }
  std::string getSchemaFileName() const { return schemaFileName_; }
  vx_connection_settings getConnectionSettings() const { return settings_; }

  bool readFile();
  bool readFromXmlString(const std::string& text);
  bool saveToFile();
  std::string getXmlString();
  std::string validate() const;

  // Elements.
  int getNumberOfElements() const { return elements_.count(); }
  int countElements() const { return elements_.count(); }
  umod_elem_t* getElementByNumber(int index) const { return elements_.get(index); }
  umod_elem_t* getElementByName(const std::string& name) const;
  bool replaceElementByNumber(int index, const umod_elem_t& entry) { return elements_.set(index, entry); }
  bool replaceElementByName(const std::string& name, const umod_elem_t& entry);
  void addElement(const umod_elem_t& entry) { elements_.add(entry); }
  bool deleteElementByNumber(int index) { return elements_.remove(index); }
  bool deleteElementByName(const std::string& name);
  void clearElements() { elements_.clear(); }

  // Modifications.
  int getNumberOfModifications() const { return mods_.count(); }
  int countModifications() const { return mods_.count(); }
  umod_mod_t* getModificationByNumber(int index) const { return mods_.get(index); }
  umod_mod_t* getModificationByName(const std::string& name) const;
  bool replaceModificationByNumber(int index, const umod_mod_t& entry) { return mods_.set(index, entry); }
  bool replaceModificationByName(const std::string& name, const umod_mod_t& entry);
  void addModification(const umod_mod_t& entry) { mods_.add(entry); }
  bool deleteModificationByNumber(int index) { return mods_.remove(index); }
  bool deleteModificationByName(const std::string& name);
  void clearModifications() { mods_.clear(); }

  // Amino acids.
  int getNumberOfAminoAcids() const { return aminoAcids_.count(); }
  int countAminoAcids() const { return aminoAcids_.count(); }
  umod_aa_t* getAminoAcidByNumber(int index) const { return aminoAcids_.get(index); }
  umod_aa_t* getAminoAcidByName(const std::string& name) const;
  bool replaceAminoAcidByNumber(int index, const umod_aa_t& entry) { return aminoAcids_.set(index, entry); }
  bool replaceAminoAcidByName(const std::string& name, const umod_aa_t& entry);
  void addAminoAcid(const umod_aa_t& entry) { aminoAcids_.add(entry); }
  bool deleteAminoAcidByNumber(int index) { return aminoAcids_.remove(index); }
  bool deleteAminoAcidByName(const std::string& name);
  void clearAminoAcids() { aminoAcids_.clear(); }

  // Modification bricks.
  int getNumberOfModBricks() const { return bricks_.count(); }
  int countModBricks() const { return bricks_.count(); }
  umod_brick_t* getModBrickByNumber(int index) const { return bricks_.get(index); }
  umod_brick_t* getModBrickByName(const std::string& name) const;
  bool replaceModBrickByNumber(int index, const umod_brick_t& entry) { return bricks_.set(index, entry); }
  bool replaceModBrickByName(const std::string& name, const umod_brick_t& entry);
  void addModBrick(const umod_brick_t& entry) { bricks_.add(entry); }
  bool deleteModBrickByNumber(int index) { return bricks_.remove(index); }
  bool deleteModBrickByName(const std::string& name);
  void clearModBricks() { bricks_.clear(); }

  int getModificationIndexByName(const std::string& title) const;
  int getModificationIndexByFullName(const std::string& fullName) const;
  std::vector<std::string> listModificationFullNames(int kinds) const;

  void replaceMassesFromElements();

 private:
  std::string schemaLocation(const std::string& schemaFile) const;
  bool build(vx_xml_document& doc, const std::string& location, bool allSections) const;
  bool readSections(vx_xml_document& doc, bool requireAll);

  std::string fileName_ = "unimod_2.xml";
  std::string schemaFileName_ = "unimod_2.xsd";
  vx_connection_settings settings_;
  binding::owned_list<umod_elem_t> elements_;
  binding::owned_list<umod_mod_t> mods_;
  binding::owned_list<umod_aa_t> aminoAcids_;
  binding::owned_list<umod_brick_t> bricks_;
};

}  // namespace vendrax
