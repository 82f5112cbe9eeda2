#include "quorlib/config/vx_datfile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/files.h"
#include "platform/numbers.h"
#include "quorlib/config/datfile_lines.h"
#include "quorlib/config/quorlib_internal.h"
#include "quorlib/config/save_config_file.h"
#include "quorlib/config/text_helpers.h"

namespace vendrax {

namespace {

constexpr const char* kDefaultSaveName = "../config/tolvex.dat";
constexpr const char* kDefaultPlaces[] = {"..\\config\\tolvex.dat",
                                          "C:\\inetpub\\tolvex\\config\\tolvex.dat"};
constexpr const char* kComputerRoleFile = "../config/iam.dat";
// Pause between two looks for a configuration file that is not there yet.
constexpr std::chrono::milliseconds kLocatePause(100);

// The sections, by the start of their header line (any case), in the order
// the reader tries them; the Files section alone ends only at an "end" at
// the start of a line.
enum section { kDatabases, kFiles, kWWW, kParse, kProcessor, kCluster, kUniGene, kTaxonomy, kOptions, kCron };
constexpr const char* kSectionNames[] = {"Databases", "Files",   "WWW",       "PARSE",   "Processor",
                                         "Cluster",   "UniGene", "Taxonomy_", "Options", "Cron"};

// A folder is not a configuration file (reading one would give an empty
// configuration without an error).
bool isFile(const std::string& name) {
  return platform::file_exists(name) && !platform::is_directory(name);
}

// A name that is there, yet not a file that can be stat'ed: a link to
// nothing or to itself, or a name behind a folder that cannot be entered.
// A missing folder on the way is a place where nothing is.
bool isThereUnreachable(const std::string& name) {
  if (platform::file_exists(name)) return false;
  const platform::path_presence presence = platform::presence_of(name);
  return presence == platform::path_presence::present ||
         (presence == platform::path_presence::unknown && errno != ENOENT);
}

// Replaces the first occurrence of what in text; false when there is none.
bool replaceFirst(std::string& text, const std::string& what, const std::string& with) {
  std::size_t at = text.find(what);
  if (at == std::string::npos) return false;
  text.replace(at, what.size(), with);
  return true;
}

}  // namespace

std::string locateConfigFile(const std::string& name, vx_error_list* errors, int waitSeconds) {
  const auto start = std::chrono::steady_clock::now();
  const auto wait = std::chrono::seconds(std::max(waitSeconds, 0));
  for (;;) {
    if (!name.empty()) {
      if (isFile(name)) return name;
    } else {
      for (const char* place : kDefaultPlaces)
        if (isFile(place)) return place;
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed >= wait) break;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(kLocatePause, wait - elapsed));
  }
  // A name that is there but cannot be reached (a link to nothing, a folder
  // on the way that cannot be entered) is handed on, so that its open names
  // why; only a missing one is "not found".
  if (!name.empty()) {
    if (isThereUnreachable(name)) return name;
  } else {
    for (const char* place : kDefaultPlaces)
      if (isThereUnreachable(place)) return place;
  }
  if (errors) errors->addError(CFG_DATFILE_NOT_FOUND);
  return std::string();
}

vx_datfile::vx_datfile() = default;

vx_datfile::vx_datfile(const std::string& fileName, int waitSeconds,
                       const vx_connection_settings* settings)
    : fileName_(fileName), findFileTimeout_(waitSeconds) {
  if (settings) connectionSettings_ = *settings;
  readFile();
}

vx_datfile::vx_datfile(const vx_datfile& other) : vx_errors() { copyFrom(other); }

vx_datfile& vx_datfile::operator=(const vx_datfile& other) {
  if (this == &other) return *this;
  clearAllErrors();
  copyFrom(other);
  return *this;
}

vx_datfile::~vx_datfile() = default;

void vx_datfile::copyFrom(const vx_datfile& other) {
  fileName_ = other.fileName_;
  findFileTimeout_ = other.findFileTimeout_;
  // The section's assignment keeps the target's comments; a copy of the whole
  // file takes the source's.
  databases_.clear();
  for (int i = 0; i < other.databases_.countCommentBlocks(); ++i)
    databases_.addCommentBlock(other.databases_.getCommentBlock(i));
  databases_ = other.databases_;
  parseOptions_ = other.parseOptions_;
  wwwOptions_ = other.wwwOptions_;
  processorOptions_ = other.processorOptions_;
  clusterParams_ = other.clusterParams_;
  unigeneOptions_ = other.unigeneOptions_;
  tolvexOptions_ = other.tolvexOptions_;
  cronOptions_ = other.cronOptions_;
  tolvexFiles_ = other.tolvexFiles_;
  for (int n = 0; n <= kMaxTaxonomyRules; ++n) setTaxonomyRules(n, other.taxonomyRules_[n].get());
  textBlocks_ = other.textBlocks_;
  connectionSettings_ = other.connectionSettings_;
  saveRefused_ = other.saveRefused_;
  lineCut_ = other.lineCut_;
}

void vx_datfile::setTaxonomyRules(int n, const vx_taxonomyrules* rules) {
  if (!rules)
    taxonomyRules_[n].reset();
  else if (taxonomyRules_[n])
    *taxonomyRules_[n] = *rules;
  else
    taxonomyRules_[n] = std::make_unique<vx_taxonomyrules>(*rules);
}

void vx_datfile::clearSections() {
  databases_.clear();
  parseOptions_.setDefaults();
  wwwOptions_.setDefaults();
  processorOptions_.setDefaults();
  clusterParams_.setDefaults();
  unigeneOptions_.setDefaults();
  tolvexOptions_.setDefaults();
  cronOptions_.setDefaults();
  tolvexFiles_.setDefaults();
  for (auto& slot : taxonomyRules_) slot.reset();
  textBlocks_.clear();
  saveRefused_ = false;
  lineCut_ = false;
}

bool vx_datfile::readFile() {
  clearAllErrors();
  clearSections();
  if (fileName_.empty() || getFileSourceType(fileName_.c_str()) == 1)
    fileName_ = locateConfigFile(fileName_, &errors_, findFileTimeout_);
  if (fileName_.empty()) return false;

  vx_filesource source(&errors_, &connectionSettings_);
  if (!source.openFile(fileName_, VX_FETCH_TOLVEX_DAT)) return isOk();
  platform::c_locale_scope locale;

  std::string block;  // text outside sections since the last section
  std::string line;
  while (readLine(source, line)) {
    if (line.empty() || line[0] == '#' || isBlankLine(line.c_str())) {
      block += line + "\n";
      continue;
    }
    if (isServiceDownPage(line)) {
      errors_.addError(CFG_HTTP_SERVICE_NOT_RUNNING);
      return false;
    }
    keptText_.clear();
    bool isHeader = false;
    bool more = readSection(source, line, isHeader);
    if (!isHeader) {
      // A line outside sections that names none is kept with the text.
      block += line + "\n";
      continue;
    }
    if (!keptText_.empty()) {
      block += keptText_;  // a section kept as text stays where it stood
    } else {
      textBlocks_.push_back(block);
      block.clear();
    }
    if (!more) break;
  }
  if (!block.empty()) textBlocks_.push_back(block);

  checkDatabaseRules();
  applyComputerRole();
  return isOk() && !saveRefused_;
}

namespace datfile_lines {

const char* sectionHeaderOf(const std::string& line) {
  for (const char* name : kSectionNames)
    if (compareNoCaseN(line.c_str(), name, std::strlen(name)) == 0) return name;
  return nullptr;
}

bool isEndLine(const std::string& line) {
  // Any white space may follow: property lines lose their trailing white
  // space when read, so "end" and a tab must end a section as "end" does.
  return compareNoCaseN(line.c_str(), "end", 3) == 0 &&
         (line.size() == 3 || line[3] == ' ' || line[3] == '\t' || line[3] == '\r' || line[3] == '\n');
}

bool endsSection(const char* header, const std::string& line) {
  if (std::strcmp(header, kSectionNames[kFiles]) == 0) return isEndLine(line);
  const std::size_t start = line.find_first_not_of(" \t");
  return isEndLine(start == std::string::npos ? std::string() : line.substr(start));
}

}  // namespace datfile_lines

bool vx_datfile::readSection(vx_filesource& source, const std::string& line, bool& isHeader) {
  const char* header = datfile_lines::sectionHeaderOf(line);
  if (!header) return true;
  isHeader = true;
  switch (static_cast<section>(std::find(std::begin(kSectionNames), std::end(kSectionNames), header) -
                               std::begin(kSectionNames))) {
    case kDatabases: return readDatabasesSection(source);
    case kFiles: return keepSectionAsText(source, line, true);
    case kWWW: return readWWWSection(source);
    case kParse: return readParseSection(source);
    case kProcessor: return readProcessorSection(source);
    case kCluster: return readClusterSection(source);
    case kUniGene: return readUniGeneSection(source);
    case kTaxonomy: return readTaxonomySection(source, line);
    case kOptions: return readOptionsSection(source);
    case kCron: return readCronSection(source);
  }
  return true;
}

bool vx_datfile::readLine(vx_filesource& source, std::string& line, bool keepIndent) {
  char buffer[kLineSize];
  int length = 0, start = 0;
  if (!source.getLine(buffer, kLineSize, length, start)) return false;
  line.assign(buffer + (keepIndent ? 0 : start), buffer + length);
  if (source.lineWasCut() && !lineCut_) {
    lineCut_ = saveRefused_ = true;
    errors_.addError(CFG_DATFILE_INVALID_LINE, fileName_.c_str(),
                     vx_tolvexoptions::hideSecretValue(line).c_str());
  }
  return true;
}

bool vx_datfile::isEndLine(const std::string& line) { return datfile_lines::isEndLine(line); }

bool vx_datfile::readPropertyLines(vx_filesource& source, vx_customproperty& section,
                                   const line_parser& parse, bool trimFirst) {
  std::string line;
  while (readLine(source, line)) {
    if (isEndLine(line)) return true;
    if (trimFirst) trimRight(line);
    section.addPropertyLine(line.c_str());
    if (!parse) continue;
    trimRight(line);
    if (!line.empty() && line[0] != '#' && !isBlankLine(line.c_str())) parse(line);
  }
  return false;
}

bool vx_datfile::keepSectionAsText(vx_filesource& source, const std::string& header,
                                   bool endAtLineStart) {
  keptText_ = header + "\n";
  std::string line;
  while (readLine(source, line, endAtLineStart)) {
    keptText_ += line + "\n";
    if (isEndLine(line)) return true;
  }
  return false;
}

void vx_datfile::writePropertyLines(std::FILE* file, const std::string& header,
                                    const vx_customproperty& section) {
  std::fprintf(file, "%s\n", header.c_str());
  for (int i = 0; i < section.countProperties(); ++i)
    std::fprintf(file, "%s%s%s\n", section.getPropertyName(i).c_str(),
                 section.getPropertyDelimiter(i).c_str(), section.getPropertyValue(i).c_str());
  std::fputs("end\n", file);
}

void vx_datfile::checkDatabaseRules() {
  auto check = [this](const vx_databaseoptions& db, int number, const char* what) {
    vx_parserule* rule = number >= 0 && number < parseOptions_.getMaxParseRules()
                             ? parseOptions_.getParseRule(number)
                             : nullptr;
    if (!rule || !rule->isDefined())
      errors_.addError(CFG_DATABASE_RULE_UNDEFINED, fileName_.c_str(), db.getName().c_str(), what);
    else if (!rule->isCompiled())
      rule->compile(&errors_);
  };
  for (int i = 0; i < databases_.countDatabases(); ++i) {
    const vx_databaseoptions& db = *databases_.getDatabase(i);
    if (!db.isActive()) continue;
    check(db, db.getAccessionRule(), "accession");
    check(db, db.getDescriptionRule(), "description");
    if (db.hasReferenceFile()) check(db, db.getReferenceAccessionRule(), "accessionRef");
  }
}

void vx_datfile::applyComputerRole() {
  // Only a name missing from the config folder (or a missing config folder
  // itself) means "no role": a file
  // that is there but cannot be read (a link to nothing, a folder that
  // cannot be entered) is an error that names why.
  if (!clusterParams_.isEnabled()) return;
  if (platform::presence_in_tree(kComputerRoleFile) == platform::path_presence::absent) return;
  std::FILE* fp = openLocalFile(kComputerRoleFile, "r", &errors_);
  if (!fp) return;
  quorlib_internal::file_ptr owner(fp);
  int role = -2;
  if (std::fscanf(fp, "%d", &role) != 1) role = -2;
  if (role == 0) {
    // Read as a line of the section, so that only the value changes and the
    // stored line (what a save writes) stays as the file has it.
    std::string nodeLine = "TolvexControlFile " + tolvexOptions_.getTolvexNodeControlFile();
    tolvexOptions_.readLine(nodeLine.c_str(), &errors_, fileName_);
  }
}

void vx_datfile::writeTextBlock(std::FILE* file, std::size_t index) {
  if (index < textBlocks_.size()) std::fputs(textBlocks_[index].c_str(), file);
}

bool vx_datfile::save() {
  clearAllErrors();
  if (fileName_.empty()) fileName_ = kDefaultSaveName;
  // A read that stopped at a line it could not hold whole (too long, or
  // holding a NUL byte) refuses the save: writing would lose that line's end
  // and everything after it.
  return saveConfigFile(fileName_, !saveRefused_, errors_, [&](std::FILE* file) {
    std::size_t block = 0;
    writeTextBlock(file, block++);
    auto section = [&](bool present, auto&& write) {
      if (!present) return;
      write();
      writeTextBlock(file, block++);
    };
    section(databases_.isPresent(), [&] { writeDatabasesSection(file); });
    section(parseOptions_.isPresent(), [&] { writeParseSection(file); });
    section(wwwOptions_.isSectionAvailable(), [&] { writeWWWSection(file); });
    for (int n = 0; n <= kMaxTaxonomyRules; ++n)
      section(taxonomyRules_[n] && taxonomyRules_[n]->isSectionAvailable(),
              [&] { writeTaxonomySection(file, n); });
    section(clusterParams_.isSectionAvailable(), [&] { writeClusterSection(file); });
    section(unigeneOptions_.isSectionAvailable(), [&] { writeUniGeneSection(file); });
    section(processorOptions_.isSectionAvailable(), [&] { writeProcessorSection(file); });
    section(tolvexOptions_.isSectionAvailable(), [&] { writeOptionsSection(file); });
    section(cronOptions_.isSectionAvailable(), [&] { writeCronSection(file); });
    while (block < textBlocks_.size()) writeTextBlock(file, block++);
  });
}

const char* vx_datfile::readQuotedValue(const char* text, std::string& output, std::size_t limit) {
  output.clear();
  const char* p = skipChars(text, " \t");
  bool quoted = *p == '"' || *p == '\'';
  if (quoted) ++p;
  while (*p && *p != '\r' && *p != '\n' && output.size() < limit) output += *p++;
  if (quoted && !output.empty() && (output.back() == '"' || output.back() == '\'')) output.pop_back();
  return p;
}

void vx_datfile::expandPlaceholders(vx_customproperty& section, const std::string& root,
                                    const std::string& hostName, const std::string& url) {
  for (int i = 0; i < section.countProperties(); ++i) {
    std::string value = section.getPropertyValue(i);
    bool changed = replaceFirst(value, "###ROOT###", root);
    changed |= replaceFirst(value, "###HOSTNAME###", hostName);
    if (!url.empty()) changed |= replaceFirst(value, "###URL###", url);
    if (changed) section.setPropertyValueAt(i, value);
  }
}

}  // namespace vendrax
