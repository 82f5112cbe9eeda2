// The main configuration file "tolvex.dat": one object per section, the
// comment text around the sections, the connection settings used to fetch the
// file from the web server, and the file's name.
//
// Reading never stops the program: problems are entries of the object's error
// list and the caller tests isOk(). Saving writes every present section in a
// fixed order with the kept text between them, atomically: the new text goes
// to a temporary file beside the target, which then replaces the target, so a
// failed save leaves the old file as it was.
#pragma once

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quorlib/config/vx_clusterparams.h"
#include "quorlib/config/vx_connection_settings.h"
#include "quorlib/config/vx_cronoptions.h"
#include "quorlib/config/vx_databases.h"
#include "quorlib/config/vx_error_list.h"
#include "quorlib/config/vx_filesource.h"
#include "quorlib/config/vx_parseoptions.h"
#include "quorlib/config/vx_processoroptions.h"
#include "quorlib/config/vx_taxonomyrules.h"
#include "quorlib/config/vx_tolvexfiles.h"
#include "quorlib/config/vx_tolvexoptions.h"
#include "quorlib/config/vx_unigeneoptions.h"
#include "quorlib/config/vx_wwwoptions.h"

namespace vendrax {

class vx_datfile : public vx_errors {
 public:
  static constexpr int kMaxTaxonomyRules = 64;  // sections Taxonomy_0 to Taxonomy_64
  static constexpr int kLineSize = 999;         // line buffer: at most 998 characters a line

  vx_datfile();
  // Copies the settings when given, sets the file name and reads it at once.
  vx_datfile(const std::string& fileName, int waitSeconds, const vx_connection_settings* settings);
  // Copies everything but the errors (the target's errors are cleared).
  vx_datfile(const vx_datfile& other);
  vx_datfile& operator=(const vx_datfile& other);
  ~vx_datfile() override;

  vx_databases* getDatabases() { return &databases_; }
  void setDatabases(const vx_databases& v) { databases_ = v; }
  vx_parseoptions* getParseOptions() { return &parseOptions_; }
  void setParseOptions(const vx_parseoptions& v) { parseOptions_ = v; }
  vx_wwwoptions* getWWWOptions() { return &wwwOptions_; }
  void setWWWOptions(const vx_wwwoptions& v) { wwwOptions_ = v; }
  vx_processoroptions* getProcessorOptions() { return &processorOptions_; }
  void setProcessorOptions(const vx_processoroptions& v) { processorOptions_ = v; }
  vx_clusterparams* getClusterParams() { return &clusterParams_; }
  void setClusterParams(const vx_clusterparams& v) { clusterParams_ = v; }
  vx_unigeneoptions* getUniGeneOptions() { return &unigeneOptions_; }
  void setUniGeneOptions(const vx_unigeneoptions& v) { unigeneOptions_ = v; }
  vx_tolvexoptions* getTolvexOptions() { return &tolvexOptions_; }
  void setTolvexOptions(const vx_tolvexoptions& v) { tolvexOptions_ = v; }
  vx_cronoptions* getCronOptions() { return &cronOptions_; }
  void setCronOptions(const vx_cronoptions& v) { cronOptions_ = v; }
  vx_tolvexfiles* getTolvexFiles() { return &tolvexFiles_; }
  void setTolvexFiles(const vx_tolvexfiles& v) { tolvexFiles_ = v; }

  // Section Taxonomy_<n> or null; n in 0..64 is the caller's duty.
  vx_taxonomyrules* getTaxonomyRules(int n) { return taxonomyRules_[n].get(); }
  // Copies rules into slot n (null deletes the slot).
  void setTaxonomyRules(int n, const vx_taxonomyrules* rules);
  int getMaxTaxonomyRules() const { return kMaxTaxonomyRules; }

  const std::string& getFileName() const { return fileName_; }
  void setFileName(const std::string& name) { fileName_ = name; }
  int getFindFileTimeout() const { return findFileTimeout_; }
  void setFindFileTimeout(int seconds) { findFileTimeout_ = seconds; }
  vx_connection_settings getConnectionSettings() const { return connectionSettings_; }
  void setConnectionSettings(const vx_connection_settings& settings) {
    connectionSettings_ = settings;
  }

  // Clears the object and reads the file it names; isOk() afterwards, and
  // false as well when the read stopped at a line it could not hold whole
  // (too long, or holding a NUL byte: 1561), which also refuses a save.
  bool readFile();
  // Writes the whole file (default "../config/tolvex.dat"); isOk() afterwards.
  bool save();

  // For values in quotes: skips blanks and tabs and one leading quote, copies
  // up to the end of the text, a CR or LF, or limit characters; drops a
  // closing quote when the text began with one. Returns the position after
  // the copied text.
  static const char* readQuotedValue(const char* text, std::string& output, std::size_t limit);

  // Brings the configuration up to date from the template (see
  // vx_datfile_update.cpp): the existing file when a path is given, else a
  // copy of the template, with what the new version needs added, folders,
  // names and thread counts filled in. Each change is a message of errors.
  // False when it could not be made (no computer name, a file not readable,
  // no SubClusterSet line); the object is then not to be saved. Flags:
  // 0x01 taxonomy sections, 0x02 parse rules, 0x04 SwissProt entry, 0x08
  // Cluster section, 0x10 EST taxonomy, 0x20 Options keys, 0x40 "AUTO," in
  // ReportNumberChoices, 0x80 ForkForUnixApache.
  bool updateFromTemplate(vx_error_list& errors, const std::string& templatePath,
                          const std::string& existingPath, const std::string& rootFolder,
                          const std::string& sequenceFolder, const std::string& webAddress,
                          bool clusterEnabled, bool noFork, const std::string& userGroup,
                          const std::string& monitorGroup, unsigned flags);
  // The installer's name for it, with its argument order (iis set: no fork).
  bool setDefaults(vx_error_list& errors, const std::string& templatePath,
                   const std::string& existingPath, const std::string& rootFolder,
                   const std::string& webAddress, const std::string& sequenceFolder,
                   bool clusterEnabled, int iis, const std::string& userGroup,
                   const std::string& monitorGroup, unsigned flags);

  // Fills ###ROOT###, ###HOSTNAME### and (when url is not empty) ###URL###,
  // the first occurrence of each, into every stored value of a section.
  static void expandPlaceholders(vx_customproperty& section, const std::string& root,
                                 const std::string& hostName, const std::string& url);

 private:
  // When line names a section, reads it with its reader and sets isHeader;
  // the Files section is not read but kept as text. False when the input
  // ended inside the section.
  bool readSection(vx_filesource& source, const std::string& line, bool& isHeader);

  // --- Section readers: called after the section's header line, they read
  // up to and including its end line; false when the input ended first.
  bool readDatabasesSection(vx_filesource& source);
  bool readWWWSection(vx_filesource& source);
  bool readParseSection(vx_filesource& source);
  void readParseRuleLine(const std::string& line);
  bool readProcessorSection(vx_filesource& source);
  bool readClusterSection(vx_filesource& source);
  bool readUniGeneSection(vx_filesource& source);
  // A section whose number is out of range or already taken is kept as text.
  bool readTaxonomySection(vx_filesource& source, const std::string& header);
  bool readOptionsSection(vx_filesource& source);
  bool readCronSection(vx_filesource& source);

  // --- Steps of updateFromTemplate.
  // Called once a section that the file did not hold has been made present.
  void keepTextBlocksInPlace(const vx_sectionproperty* added);
  // True when the SwissProt entry was added.
  bool ensureSwissProt(const vx_datfile& templ, vx_parseoptions& parse, vx_error_list& errors);
  void updateOptions(const vx_datfile& templ, vx_error_list& errors, const std::string& root,
                     const std::string& hostName, const std::string& webAddress, bool noFork,
                     const std::string& userGroup, const std::string& monitorGroup, unsigned flags);
  bool updateCluster(vx_error_list& errors, bool clusterEnabled, int processorCount);

  // --- Section writers: header line, lines, "end".
  void writeDatabasesSection(std::FILE* file);
  void writeParseSection(std::FILE* file);
  void writeWWWSection(std::FILE* file);
  void writeTaxonomySection(std::FILE* file, int n);
  void writeClusterSection(std::FILE* file);
  void writeUniGeneSection(std::FILE* file);
  void writeProcessorSection(std::FILE* file);
  void writeOptionsSection(std::FILE* file);
  void writeCronSection(std::FILE* file);

  // --- Helpers shared by the section readers and writers.
  // The next line without its leading blanks and tabs (with them when
  // keepIndent is set); false at the end of the input. A line too long for
  // the line buffer is reported (CFG_DATFILE_INVALID_LINE) and marks the object as not saveable:
  // the input ends after it, so a save would lose the rest of the file.
  bool readLine(vx_filesource& source, std::string& line, bool keepIndent = false);
  // "end" in any case followed by a blank, CR, LF or nothing.
  static bool isEndLine(const std::string& line);
  // Stores every line up to the end line with addPropertyLine (trimmed on
  // the right first when trimFirst is set). A line that is neither a comment
  // nor blank is then handed, trimmed on the right, to parse when given.
  using line_parser = std::function<void(const std::string& line)>;
  bool readPropertyLines(vx_filesource& source, vx_customproperty& section,
                         const line_parser& parse = nullptr, bool trimFirst = false);
  // Takes a section that is not read (header, lines and end line) into
  // keptText_, which the read loop puts back into the text around the
  // sections, where it stood; so the save writes it back unchanged.
  // endAtLineStart: the end line must start at the line's first character.
  bool keepSectionAsText(vx_filesource& source, const std::string& header, bool endAtLineStart);
  // header, then every stored line as name, delimiter and value, then "end".
  static void writePropertyLines(std::FILE* file, const std::string& header,
                                 const vx_customproperty& section);

  void clearSections();
  // Compiles the parse rules the active databases name (CFG_DATABASE_RULE_UNDEFINED when undefined).
  void checkDatabaseRules();
  // On a cluster node ("../config/iam.dat" holds 0) the node control file
  // replaces the control file. A role file that is there but cannot be
  // opened is CFG_FILE_OPEN_FAILED; only a missing one leaves the role
  // unknown without an error.
  void applyComputerRole();
  void writeTextBlock(std::FILE* file, std::size_t index);
  void copyFrom(const vx_datfile& other);

  std::string fileName_;
  int findFileTimeout_ = 0;
  vx_databases databases_;
  vx_parseoptions parseOptions_;
  vx_wwwoptions wwwOptions_;
  vx_processoroptions processorOptions_;
  vx_clusterparams clusterParams_;
  vx_unigeneoptions unigeneOptions_;
  vx_tolvexoptions tolvexOptions_;
  vx_cronoptions cronOptions_;
  vx_tolvexfiles tolvexFiles_;
  std::vector<std::string> textBlocks_;  // text outside sections, each with its newlines
  vx_connection_settings connectionSettings_;
  std::array<std::unique_ptr<vx_taxonomyrules>, kMaxTaxonomyRules + 1> taxonomyRules_;
  // The last read stopped at a line it could not hold whole, or met a second
  // section of one taxonomy number (a save would swap which of the two counts).
  bool saveRefused_ = false;
  bool lineCut_ = false;  // the last read stopped at a line it could not hold whole
  std::string keptText_;  // text of a section that was not read (see keepSectionAsText)
};

// The configuration file to read: name when given, else the first of the
// default places that exists; retried until waitSeconds have passed. Then
// a name that is there but cannot be reached (a link to nothing, a folder
// on the way that cannot be entered) is given, so that its open names why.
// Empty (and CFG_DATFILE_NOT_FOUND recorded into errors when given) when
// nothing is found.
std::string locateConfigFile(const std::string& name, vx_error_list* errors, int waitSeconds);

}  // namespace vendrax
