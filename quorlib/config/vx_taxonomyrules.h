// One Taxonomy_<n> section of the main configuration file: how the species of
// each entry of a sequence database is found. From taxonomy files (species
// names, nodes, genetic codes), by regular-expression rules applied to the
// entry's title line, with words to strip and lines to join, or from one fixed
// taxonomy id. The section's lines are kept in order and written back with
// comments in place; the section reads the typed values from its lines.
#pragma once

#include <string>
#include <vector>

#include "quorlib/config/vx_error_list.h"
#include "quorlib/config/vx_parserule.h"
#include "quorlib/config/vx_sectionproperty.h"

namespace vendrax {

// Formats of the taxonomy files and rules, with their keywords.
enum vx_taxonomy_format {
  VX_TAX_NCBI = 0,
  VX_TAX_SWISSPROT = 1,
  VX_TAX_PDB = 2,
  VX_TAX_GI2TAXID = 3
};
// "NCBI", "SWISSPROT", "PDB", "GI2TAXID"; null for another format.
const char* taxonomyFormatKeyword(int format);

// A taxonomy file: its format and its name.
class vx_taxfile {
 public:
  vx_taxfile() = default;
  vx_taxfile(const vx_taxfile&) = default;
  vx_taxfile& operator=(const vx_taxfile&) = default;
  virtual ~vx_taxfile() = default;

  // Format 0, empty name.
  void clear();
  int getFormat() const { return format_; }
  void setFormat(int format) { format_ = format; }
  std::string getFileName() const { return fileName_; }
  void setFileName(const std::string& name) { fileName_ = name; }

 protected:
  // keyword ":" name for a format up to highest, else empty.
  std::string textUpTo(int highest) const;

 private:
  int format_ = VX_TAX_NCBI;
  std::string fileName_;
};

// A species names file: NCBI, SWISSPROT, PDB or GI2TAXID.
class vx_taxspeciesfiles : public vx_taxfile {
 public:
  // "NCBI:names.dmp" and the like; empty for an unknown format.
  std::string getText() const { return textUpTo(VX_TAX_GI2TAXID); }
};

// A nodes or genetic codes file: only the NCBI format is used.
class vx_taxnodesfiles : public vx_taxfile {
 public:
  // "NCBI:" and the name for format 0, else empty.
  std::string getText() const { return textUpTo(VX_TAX_NCBI); }
};

// A rule that finds the species in a title line: the format of what it picks
// out, the regular expression, the CHOP flags and the rule's name.
class vx_parserule_plus {
 public:
  static constexpr int kChopP = 1;
  static constexpr int kChopS = 2;
  static constexpr int kChopW = 4;

  vx_parserule_plus() = default;
  vx_parserule_plus(const vx_parserule_plus&) = default;
  vx_parserule_plus& operator=(const vx_parserule_plus&) = default;
  virtual ~vx_parserule_plus() = default;

  // Format 0, flags 0, empty name, empty rule.
  void clear();
  int getFormat() const { return format_; }
  void setFormat(int format) { format_ = format; }
  vx_parserule* getParseRule() { return &rule_; }
  const vx_parserule* getParseRule() const { return &rule_; }
  void setParseRule(const vx_parserule& rule) { rule_ = rule; }
  int getChopFlags() const { return chopFlags_; }
  void setChopFlags(int flags) { chopFlags_ = flags; }
  // The part of a RULE_ key after "RULE_"; empty for DefaultRule and StrStrRule.
  std::string getName() const { return name_; }
  void setName(const std::string& name) { name_ = name; }

  // `NCBI, CHOP:PS "expression"`; empty when the expression is empty or the
  // format unknown.
  std::string getText() const;

 private:
  int format_ = VX_TAX_NCBI;
  vx_parserule rule_;
  int chopFlags_ = 0;
  std::string name_;
};

class vx_taxonomyrules : public vx_sectionproperty {
 public:
  static constexpr int kMaxNoBreakDescLineIf = 300;
  static constexpr int kMaxPrefixRemoves = 100;
  static constexpr int kMaxSuffixRemoves = 100;
  // The search program's taxonomy record has room for this many entries in
  // each file list and for this many rules; a reader refuses further ones.
  static constexpr int kMaxFiles = 10;
  static constexpr int kMaxRules = 20;

  vx_taxonomyrules();
  vx_taxonomyrules(const vx_taxonomyrules&) = default;
  vx_taxonomyrules& operator=(const vx_taxonomyrules&) = default;
  ~vx_taxonomyrules() override = default;

  // Removes every stored line, delimiter a tab, present flag cleared, every
  // value back to its default (lists emptied, rules cleared).
  void setDefaults() override;

  bool isEnabled() const { return enabled_; }
  std::string getIdentifier() const { return identifier_; }
  int getErrorLevel() const { return errorLevel_; }
  bool getFromRefFile() const { return fromRefFile_; }
  bool getConcatRefFileLines() const { return concatRefFileLines_; }
  char getDescriptionLineSep() const { return descriptionLineSep_; }
  const vx_parserule* getSrcDatabaseRule() const { return &srcDatabaseRule_; }
  const vx_parserule* getDoThisRuleFirst() const { return &doThisRuleFirst_; }
  const vx_parserule* getAccFromSpeciesLine() const { return &accFromSpeciesLine_; }
  const vx_parserule_plus* getDefaultRule() const { return &defaultRule_; }
  const vx_parserule_plus* getStrStrRule() const { return &strStrRule_; }
  std::string getQuickRefSearch() const { return quickRefSearch_; }
  int getTaxID() const { return taxID_; }
  bool getMitochondrialTranslation() const { return mitochondrialTranslation_; }
  // True when a stored line is named TaxID.
  bool hasTaxID() const { return getIndexOfName("TaxID") >= 0; }

  // List access; i below the count is the caller's duty.
  int countNoBreakDescLineIf() const { return static_cast<int>(noBreakDescLineIf_.size()); }
  std::string getNoBreakDescLineIf(int i) const { return noBreakDescLineIf_[i]; }
  int countPrefixRemoves() const { return static_cast<int>(prefixRemoves_.size()); }
  std::string getPrefixRemoves(int i) const { return prefixRemoves_[i]; }
  int countSuffixRemoves() const { return static_cast<int>(suffixRemoves_.size()); }
  std::string getSuffixRemoves(int i) const { return suffixRemoves_[i]; }
  int countSpeciesFiles() const { return static_cast<int>(speciesFiles_.size()); }
  const vx_taxspeciesfiles* getSpeciesFile(int i) const { return &speciesFiles_[i]; }
  int countStrStrFiles() const { return static_cast<int>(strStrFiles_.size()); }
  const vx_taxspeciesfiles* getStrStrFile(int i) const { return &strStrFiles_[i]; }
  int countNodesFiles() const { return static_cast<int>(nodesFiles_.size()); }
  const vx_taxnodesfiles* getNodesFile(int i) const { return &nodesFiles_[i]; }
  int countGencodeFiles() const { return static_cast<int>(gencodeFiles_.size()); }
  const vx_taxnodesfiles* getGencodeFile(int i) const { return &gencodeFiles_[i]; }
  int countRules() const { return static_cast<int>(rules_.size()); }
  const vx_parserule_plus* getRule(int i) const { return &rules_[i]; }

  // Each setter stores the value and sets its stored line (or removes it
  // where stated).
  void setEnabled(bool flag);
  void setFromRefFile(bool flag);
  void setConcatRefFileLines(bool flag);
  void setMitochondrialTranslation(bool flag);
  void setErrorLevel(int level);
  void setDescriptionLineSep(char code);
  void setTaxID(int id);
  // Removes the TaxID lines; TaxID back to -1.
  void removeTaxID();
  // An empty text removes the line.
  void setIdentifier(const std::string& text);
  // The line holds the expression in double quotes; an empty one removes it.
  void setSrcDatabaseRule(const vx_parserule& rule);
  void setDoThisRuleFirst(const vx_parserule& rule);
  void setAccFromSpeciesLine(const vx_parserule& rule);
  // The line holds the rule's text; an empty text removes it.
  void setDefaultRule(const vx_parserule_plus& rule);
  void setStrStrRule(const vx_parserule_plus& rule);
  // The line holds the text in double quotes; an empty text removes it.
  void setQuickRefSearch(const std::string& text);

  // Append a copy and set the key's line to all entries' texts joined by ",".
  void addSpeciesFile(const vx_taxspeciesfiles& entry);
  void addStrStrFile(const vx_taxspeciesfiles& entry);
  void addNodesFile(const vx_taxnodesfiles& entry);
  void addGencodeFile(const vx_taxnodesfiles& entry);
  void clearSpeciesFiles();
  void clearStrStrFiles();
  void clearNodesFiles();
  void clearGencodeFiles();

  // Appends a copy; a rule with a text sets the line "RULE_" + its name.
  void addRule(const vx_parserule_plus& rule);
  // Deletes the rules and every line whose name begins with "RULE_".
  void clearRules();

  // Appends the text as given; the NoBreakDescLineIf lines are rewritten,
  // five entries joined by "," to a line.
  void addNoBreakDescLineIf(const std::string& text);
  // Append the text as given; the key's line holds all entries joined by a blank.
  void addPrefixRemoves(const std::string& text);
  void addSuffixRemoves(const std::string& text);
  void clearNoBreakDescLineIf();
  void clearPrefixRemoves();
  void clearSuffixRemoves();

  // Reading the section from the file: beginRead marks it present; readLine
  // takes one stored line that is neither comment nor blank (trailing blanks
  // removed) into the value of the key it begins with (any case), compiling
  // rules, and records problems into errors with fileName as the
  // configuration file's name; a line of another key is only stored. endRead
  // records CFG_TAXONOMY_TAXID_INCOMPATIBLE with the first line of a key that
  // does not go with TaxID when the section also has a TaxID line.
  void beginRead();
  void readLine(const std::string& line, vx_error_list& errors, const std::string& fileName);
  void endRead(vx_error_list& errors, const std::string& fileName);
  // The lines of the last read that were refused (each reported to the
  // error list as its logging level allows: a rule without its format,
  // "CHOP:" or quoted expression, or whose expression does not compile, a
  // file of an unknown format, a number that is none, a list beyond its
  // room), in the order read. A section with one of them is not what its lines say: a
  // database prepared with it would find no species where its rules meant
  // to.
  const std::vector<std::string>& refusedLines() const { return refusedLines_; }

 private:
  // readLine's work: false when the line is refused.
  bool readValue(const std::string& line, vx_error_list& errors, const std::string& fileName);

  bool enabled_ = false;
  std::string identifier_;
  int errorLevel_ = 1;
  bool fromRefFile_ = false;
  bool concatRefFileLines_ = true;
  char descriptionLineSep_ = 0;
  std::vector<std::string> noBreakDescLineIf_;
  std::vector<vx_taxspeciesfiles> speciesFiles_;
  std::vector<vx_taxspeciesfiles> strStrFiles_;
  std::vector<vx_taxnodesfiles> nodesFiles_;
  std::vector<vx_taxnodesfiles> gencodeFiles_;
  std::vector<vx_parserule_plus> rules_;
  std::vector<std::string> prefixRemoves_;
  std::vector<std::string> suffixRemoves_;
  vx_parserule srcDatabaseRule_;
  vx_parserule doThisRuleFirst_;
  vx_parserule accFromSpeciesLine_;
  vx_parserule_plus defaultRule_;
  vx_parserule_plus strStrRule_;
  std::string quickRefSearch_;
  int taxID_ = -1;
  bool mitochondrialTranslation_ = false;
  // While reading: a TaxID line was read; the first line of a key that does
  // not go with TaxID.
  bool taxIdRead_ = false;
  std::string lineAgainstTaxID_;
  std::vector<std::string> refusedLines_;
};

}  // namespace vendrax
