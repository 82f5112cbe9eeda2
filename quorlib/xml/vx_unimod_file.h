// The unimod XML file in memory: elements, modifications, amino acids and
// modification bricks as binding objects, read with schema validation,
// looked up by position and name, changed, and written back.
#pragma once

#include <string>
#include <vector>

#include "quorlib/xml/umod_types.h"
#include "quorlib/xml/vx_xml_config_file.h"

namespace vendrax {

// The target namespace of the unimod schema, version 2.
extern const char kUnimodNamespace[];

// Keeps the four sections of a unimod document as separate lists of owned entries. Reading from a
// tree, reading from a stream, writing and clearing all go through eachList, which ties each list
// to a position from 0 to 3; the table of section and entry names uses the same positions. Lookups
// by name compare the title of an entry. Masses are recomputed only on request, so
// replaceMassesFromElements() has to be called after a change to the elements.
class vx_unimod_file : public vx_xml_config_file {
 public:
  vx_unimod_file();
  // Reads the file at once. The call sits in this constructor's body because the overrides below
  // are not yet reachable while the base class is being constructed.
  vx_unimod_file(const std::string& fileName, const std::string& schemaPath,
                 const vx_connection_settings* settings);
  vx_unimod_file(const vx_unimod_file& other) = default;
  vx_unimod_file& operator=(const vx_unimod_file& other) = default;
  ~vx_unimod_file() override = default;
  void assignFrom(const vx_unimod_file& other) { *this = other; }

  // Elements.
  int getNumberOfElements() const { return elements_.count(); }
  int countElements() const { return elements_.count(); }
  // Hands out a modifiable entry although the method is const, so changes through the pointer
  // alter the file's content directly.
  umod_elem_t* getElementByNumber(int index) const { return elements_.get(index); }
  // Returns null when no entry has this title.
  umod_elem_t* getElementByName(const std::string& name) const;
  bool replaceElementByNumber(int index, const umod_elem_t& entry) { return elements_.set(index, entry); }
  // An unknown name reaches the list as a negative index, and the list's own result is returned.
  // The other replace and delete methods by name work alike.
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

  // An empty title gives -1 without a search.
  int getModificationIndexByName(const std::string& title) const;
  // Cuts at the last "(" and drops the character before it: in "Oxidation (M)" the bracket is at
  // 10, so the first 9 characters, "Oxidation", are the title. The modification found must also
  // list the exact full name, otherwise the result is -1.
  int getModificationIndexByFullName(const std::string& fullName) const;
  // Sorts without regard to case; names that differ only in case keep the order of the list, and
  // duplicates stay.
  std::vector<std::string> listModificationFullNames(int kinds) const;

  // Sums count times mass over each composition: 2 of mass 1 and 1 of mass 16 give 18. A symbol
  // without an element adds nothing, and among elements with the same title the first one counts.
  void replaceMassesFromElements();

 private:
  // Calls visit(position, list) for the four lists in document order while
  // it returns true.
  template <class Self, class Visit>
  static bool eachList(Self& self, Visit visit) {
    // The first false stops the walk, so later lists are not visited. Changing this order without
    // the section table would pair lists with the wrong names.
    return visit(0, self.elements_) && visit(1, self.mods_) && visit(2, self.aminoAcids_) &&
           visit(3, self.bricks_);
  }
  class stream_reader;
  void clearContent() override;
  // A list that fails to read ends the reading: after a failure in the amino acids the bricks are
  // not read.
  bool readContent(vx_xml_document& doc, bool complete) override;
  // The reader keeps a reference to this object, which must therefore outlive it.
  std::unique_ptr<vx_xml_content_stream> streamContent() override;
  // On false, sections written earlier may already hang below the root.
  bool writeContent(vx_xml_document& doc, vx_xml_node root, bool complete) const override;

  binding::owned_list<umod_elem_t> elements_;
  binding::owned_list<umod_mod_t> mods_;
  binding::owned_list<umod_aa_t> aminoAcids_;
  binding::owned_list<umod_brick_t> bricks_;
};

}  // namespace vendrax
