// Bringing a main configuration file up to date from the template that ships
// with the product ("not.tolvex.dat"): the existing file (or the template)
// is the base; what the new version needs is added, the installation's
// folders and names are filled in and the thread counts are set. Every
// change is a message of the caller's error list.
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "quorlib/config/vx_datfile.h"
#include "quorlib/config/vx_processors.h"

namespace vendrax {

namespace {

// The bits combine freely, but kESTTaxonomy changes nothing without kAddTaxonomy, because it acts
// only on sections that the same call has added. Their values are part of the interface of
// updateFromTemplate.
constexpr unsigned kAddTaxonomy = 0x01;
constexpr unsigned kAddParseRules = 0x02;
constexpr unsigned kEnsureSwissProt = 0x04;
constexpr unsigned kSetCluster = 0x08;
constexpr unsigned kESTTaxonomy = 0x10;
constexpr unsigned kAddOptions = 0x20;
constexpr unsigned kAutoReportNumber = 0x40;
constexpr unsigned kSetFork = 0x80;

constexpr const char* kSwissProt = "SwissProt";
constexpr const char* kSequencePlaceholder = "###ROOT###/sequence";

// "\" to "/" and no trailing "/".
std::string normaliseFolder(std::string text, bool separators) {
  // The separators flag is set for folders only; in a web address backslashes stay as they are. A
  // text made up of slashes alone comes back empty.
  if (separators)
    for (char& c : text)
      if (c == '\\') c = '/';
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// This computer's name, in full (names longer than 15 characters are kept).
bool computerName(std::string& name) {
  // The zeroed buffer and the size given as one byte less keep a 0 at the end even when
  // gethostname cuts the name without ending it. An empty name counts as a failure.
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0 || !buffer[0]) return false;
  name = buffer;
  return true;
}

// Gives the typed members of an Options or Cluster section the values of its
// stored lines again, after the lines were changed directly.
template <class Section>
void rereadValues(Section& section) {
  // Builds a new section from the stored lines and assigns it over the old one. Only the lines,
  // the default delimiter and the available flag are carried across, so a member that is not
  // derived from the lines must be copied here too or it is lost.
  Section fresh;
  // The requires test lets one template serve section classes with and without a beginRead.
  if constexpr (requires { fresh.beginRead(); }) fresh.beginRead();
  vx_error_list ignored;  // the lines were checked when the file was read
  for (int i = 0; i < section.countProperties(); ++i) {
    std::string name = section.getPropertyName(i), delimiter = section.getPropertyDelimiter(i),
                value = section.getPropertyValue(i);
    fresh.addProperty(name, value, delimiter);
    fresh.readLine((name + delimiter + value).c_str(), &ignored, std::string());
  }
  fresh.setDefaultDelimiter(section.getDefaultDelimiter().c_str());
  // Taken from the old section, so that a section the file does not have stays absent after its
  // values were read again.
  fresh.setSectionAvailable(section.isSectionAvailable());
  section = fresh;
}

}  // namespace

bool vx_datfile::setDefaults(vx_error_list& errors, const std::string& templatePath,
                             const std::string& existingPath, const std::string& rootFolder,
                             const std::string& webAddress, const std::string& sequenceFolder,
                             bool clusterEnabled, int iis, const std::string& userGroup,
                             const std::string& monitorGroup, unsigned flags) {
  // The web address and the sequence folder change places between the two calls. All of these are
  // strings, so the compiler would not notice a mix-up.
  return updateFromTemplate(errors, templatePath, existingPath, rootFolder, sequenceFolder,
                            webAddress, clusterEnabled, iis != 0, userGroup, monitorGroup, flags);
}

// Works in a fixed order: choose the base, add what is missing from the template, then fill in
// folders, names and threads. The template is read into an object of its own and stays unchanged.
// Ordinary progress is also written to errors with addError, so a caller must judge success by the
// return value and not by the number of entries. A false return can leave this object partly
// changed.
bool vx_datfile::updateFromTemplate(vx_error_list& errors, const std::string& templatePath,
                                    const std::string& existingPath, const std::string& rootFolderIn,
                                    const std::string& sequenceFolderIn,
                                    const std::string& webAddressIn, bool clusterEnabled, bool noFork,
                                    const std::string& userGroup, const std::string& monitorGroup,
                                    unsigned flags) {
  errors.setCollapseRepeats(false);
  const std::string root = normaliseFolder(rootFolderIn, true);
  const std::string sequenceFolder = normaliseFolder(sequenceFolderIn, true);
  // Trailing slashes go, so that the script path appended in updateOptions follows exactly one
  // slash.
  const std::string webAddress = normaliseFolder(webAddressIn, false);

  std::string hostName;
  if (!computerName(hostName)) {
    errors.addError(CFG_UPDATE_HOSTNAME_UNKNOWN);
    return false;
  }

  vx_datfile templ(templatePath, 0, nullptr);
  if (!templ.isOk()) {
    errors.addFrom(*templ.getErrorHandler());
    return false;
  }
  errors.addError(CFG_UPDATE_TEMPLATE_LOADED, templatePath.c_str());

  const bool existing = !existingPath.empty();
  if (existing) {
    setFileName(existingPath);
    if (!readFile()) {
      errors.addFrom(errors_);
      return false;
    }
    errors.addError(CFG_UPDATE_EXISTING_LOADED, existingPath.c_str());
  } else {
    *this = templ;
    // A save must never overwrite the template: it goes to the default
    // place unless the caller names the file.
    fileName_.clear();
  }

  // Threads: one per logical processor, or 1 on a cluster master.
  vx_processors processors;
  // A processor count of 0 is taken as 1, so neither the databases nor SubClusterSet get a count
  // of 0.
  const int baseCount = processors.countProcessors() > 0 ? processors.countProcessors() : 1;
  if (processors.getErrorHandler()->countErrors() == 0)
    errors.addError(CFG_UPDATE_LOGICAL_PROCESSORS, processors.getLogicalPerPhysical());
  else
    errors.addError(CFG_UPDATE_CPU_INFO_FAILED);
  // The caller's wish counts only when this call also sets the Cluster section; otherwise the
  // state read from the file decides. With 8 processors and the cluster on, each database gets 1
  // thread, while updateCluster still receives 8.
  const bool clusterOn = (flags & kSetCluster) ? clusterEnabled : clusterParams_.isEnabled();
  const int threads = clusterOn ? 1 : baseCount;
  errors.addError(CFG_UPDATE_THREAD_COUNT, threads);

  // These remember whether sections 10 and 11 came from the template in this call. The EST
  // databases are tied to them only then, so a section 10 or 11 that the installation already had
  // for its own use is not attached to them.
  bool added10 = false, added11 = false;
  if (flags & kAddTaxonomy) {
    for (int n = 1; n <= kMaxTaxonomyRules; ++n) {
      // A section the file already has wins over the template's. The loop starts at 1, so
      // Taxonomy_0 is not added. When the base is a copy of the template there is nothing to add,
      // and both flags stay false.
      if (taxonomyRules_[n] || !templ.taxonomyRules_[n]) continue;
      setTaxonomyRules(n, templ.taxonomyRules_[n].get());
      keepTextBlocksInPlace(taxonomyRules_[n].get());
      errors.addError(CFG_UPDATE_TAXONOMY_APPENDED, n);
      added10 |= n == 10;
      added11 |= n == 11;
    }
  }

  // Both rule steps work on this copy, which is stored back once after them. The template's rules
  // go in first under their own numbers; ensureSwissProt then looks rules up by text and can find
  // those just added.
  vx_parseoptions parse = parseOptions_;
  if (flags & kAddParseRules) {
    for (int n = 1; n < vx_parseoptions::kMaxParseRules; ++n) {
      const vx_parserule& rule = *templ.parseOptions_.getParseRule(n);
      // A number already defined in the file keeps its rule, even when the template has another
      // text for it.
      if (!rule.isDefined() || parse.getParseRule(n)->isDefined()) continue;
      parse.setParseRule(n, rule);
      errors.addError(CFG_UPDATE_PARSE_RULE_ADDED, n);
    }
  }

  bool swissProtAdded = false;
  if (flags & kEnsureSwissProt)
    swissProtAdded = ensureSwissProt(templ, parse, errors);
  if (flags & (kAddParseRules | kEnsureSwissProt)) parse.setPresent(true);
  parseOptions_ = parse;

  for (int i = 0; i < databases_.countDatabases(); ++i) {
    vx_databaseoptions entry = *databases_.getDatabase(i);
    std::string path = entry.getPath();
    // The placeholder is replaced together with "/sequence", since the sequence folder need not
    // lie below the root. With the folder "D:/seq", "###ROOT###/sequence/x" becomes "D:/seq/x".
    std::size_t at = path.find(kSequencePlaceholder);
    if (at != std::string::npos) {
      path.replace(at, std::strlen(kSequencePlaceholder), sequenceFolder);
      entry.setPath(path);
    }
    entry.setThreads(threads);
    // Rule 0 is the only value replaced; an entry that already names another taxonomy rule keeps
    // it.
    if ((flags & kESTTaxonomy) && entry.getTaxonomyRule() == 0) {
      if ((entry.getName() == "EST_human" && added10) || (entry.getName() == "EST_mouse" && added11)) {
        entry.setTaxonomyRule(entry.getName() == "EST_human" ? 10 : 11);
        errors.addError(CFG_UPDATE_TAXONOMY_CHANGED, entry.getName().c_str());
      }
    }
    if (!existing && entry.getName() == kSwissProt) entry.setActive(false);
    databases_.replaceDatabaseByNumber(i, entry);
  }

  // The links are copied only along with a new SwissProt entry, and a key the file already has is
  // left alone. This comes before expandPlaceholders, so that placeholders in the copied values
  // are filled in too.
  if (swissProtAdded) {
    for (const char* key : {"SwissProt_SEQ", "SwissProt_REP"}) {
      const vx_wwwoptions& from = templ.wwwOptions_;
      int line = from.getIndexOfName(key);
      if (line < 0 || wwwOptions_.getIndexOfName(key) >= 0) continue;
      wwwOptions_.addProperty(from.getPropertyName(line), from.getPropertyValue(line), " ");
      if (!wwwOptions_.isSectionAvailable()) {
        wwwOptions_.setSectionAvailable(true);
        keepTextBlocksInPlace(&wwwOptions_);
      }
    }
  }
  expandPlaceholders(wwwOptions_, root, hostName, webAddress);
  expandPlaceholders(unigeneOptions_, root, hostName, webAddress);

  updateOptions(templ, errors, root, hostName, webAddress, noFork, userGroup, monitorGroup, flags);

  expandPlaceholders(cronOptions_, root, hostName, webAddress);

  expandPlaceholders(clusterParams_, root, hostName, webAddress);
  bool ok = true;
  if (flags & kSetCluster) ok = updateCluster(errors, clusterEnabled, baseCount);
  // updateCluster and the placeholder step change stored lines directly, so the typed members are
  // brought into line here, also when updateCluster returned false.
  rereadValues(clusterParams_);
  return ok;
}

void vx_datfile::keepTextBlocksInPlace(const vx_sectionproperty* added) {
  // The save writes text block k after the k-th present section: give the
  // new section a block of its own (a blank line), so that the old file's
  // comments stay after the sections they followed.
  std::size_t before = 0;
  // Counts the present sections written before the new one: Databases, PARSE, WWW, then the
  // taxonomy sections by number. This must match the order of the save.
  if (databases_.isPresent()) ++before;
  if (parseOptions_.isPresent()) ++before;
  if (added != &wwwOptions_) {
    if (wwwOptions_.isSectionAvailable()) ++before;
    for (int n = 0; n <= kMaxTaxonomyRules && taxonomyRules_[n].get() != added; ++n)
      if (taxonomyRules_[n] && taxonomyRules_[n]->isSectionAvailable()) ++before;
  }
  // With three sections before it, the new one is the fourth, so its blank block goes in at index
  // 4 and the old block 4 moves to 5. When there are fewer blocks than that, no comment text
  // follows and nothing needs to move.
  if (before + 1 <= textBlocks_.size())
    textBlocks_.insert(textBlocks_.begin() + static_cast<std::ptrdiff_t>(before + 1), "\n");
}

bool vx_datfile::ensureSwissProt(const vx_datfile& templ, vx_parseoptions& parse,
                                 vx_error_list& errors) {
  int fromIndex = templ.databases_.findDatabase(kSwissProt, false);
  // False means only that no entry was added; the update goes on without it.
  if (fromIndex < 0) {
    errors.addError(CFG_UPDATE_SWISSPROT_NOT_IN_TEMPLATE);
    return false;
  }
  const vx_databaseoptions& from = *templ.databases_.getDatabase(fromIndex);
  int index = databases_.findDatabase(kSwissProt, true);
  const bool adding = index < 0;
  if (adding) errors.addError(CFG_UPDATE_SWISSPROT_ADDED);
  vx_databaseoptions entry = adding ? from : *databases_.getDatabase(index);

  // Pairs each rule's getter and setter, so that one loop treats the three rule numbers alike. The
  // name appears in the message.
  struct rule_kind {
    const char* name;
    int (vx_databaseoptions::*get)() const;
    void (vx_databaseoptions::*set)(int);
  };
  static const rule_kind kinds[] = {
      {"accession", &vx_databaseoptions::getAccessionRule, &vx_databaseoptions::setAccessionRule},
      {"description", &vx_databaseoptions::getDescriptionRule,
       &vx_databaseoptions::setDescriptionRule},
      {"accession reference ", &vx_databaseoptions::getReferenceAccessionRule,
       &vx_databaseoptions::setReferenceAccessionRule},
  };
  for (const rule_kind& kind : kinds) {
    int templateNumber = (from.*kind.get)();
    if (templateNumber < 0 || templateNumber >= vx_parseoptions::kMaxParseRules) continue;
    const vx_parserule& rule = *templ.parseOptions_.getParseRule(templateNumber);
    if (!rule.isDefined()) continue;  // the template's entry names no rule here
    bool added = false;
    // Rules are matched by text because the same number can stand for different rules in the two
    // files. If the template's entry uses rule 5 and the file holds that text as rule 12, the
    // entry gets 12.
    int number = parse.findOrAddRule(rule.getRuleText(), added);
    if (number < 0) {
      errors.addError(CFG_UPDATE_PARSE_RULE_NO_ROOM);
      continue;
    }
    int old = (entry.*kind.get)();
    if (number != old) {
      errors.addError(CFG_UPDATE_PARSE_RULE_CHANGED, kind.name, old, number);
      (entry.*kind.set)(number);
    }
    if (added) errors.addError(CFG_UPDATE_PARSE_RULE_ADDED, number);
  }
  // A new entry is inactive until its database is there; an existing entry
  // keeps its state.
  if (adding) {
    entry.setActive(false);
    databases_.addDatabase(entry);
    databases_.setPresent(true);
  } else {
    databases_.replaceDatabaseByNumber(index, entry);
  }
  return adding;
}

void vx_datfile::updateOptions(const vx_datfile& templ, vx_error_list& errors,
                               const std::string& root, const std::string& hostName,
                               const std::string& webAddress, bool noFork,
                               const std::string& userGroup, const std::string& monitorGroup,
                               unsigned flags) {
  vx_tolvexoptions& options = tolvexOptions_;
  expandPlaceholders(options, root, hostName, webAddress);
  // The final rereadValues rebuilds the section from its lines, so whatever a setter below changes
  // must reach the stored lines to last.
  rereadValues(options);
  if (flags & kSetFork) {
    options.setForkForUnixApache(!noFork);
    errors.addError(CFG_UPDATE_OPTION_SET, "ForkForUnixApache", noFork ? "0" : "1");
  }
  if (!userGroup.empty()) {
    options.setNTIUserGroup(userGroup);
    errors.addError(CFG_UPDATE_OPTION_SET, "NTIUserGroup", userGroup.c_str());
  }
  if (!monitorGroup.empty()) {
    options.setNTMonitorGroup(monitorGroup);
    errors.addError(CFG_UPDATE_OPTION_SET, "NTMonitorGroup", monitorGroup.c_str());
  }
  if (!webAddress.empty()) options.setResultsFullURL(webAddress + "/cgi/master_results.pl");
  if (flags & kAddOptions) {
    const vx_tolvexoptions& from = templ.tolvexOptions_;
    for (int i = 0; i < from.countProperties(); ++i) {
      std::string name = from.getPropertyName(i);
      // Lines without a name, such as comments, are not copied, and a key already present keeps
      // its value.
      if (name.empty() || options.getIndexOfName(name) >= 0) continue;
      std::string value = from.getPropertyValue(i);
      options.addProperty(name, value, " ");
      errors.addError(CFG_UPDATE_OPTION_ADDED, name.c_str(), value.c_str());
    }
  }
  if (flags & kAutoReportNumber) {
    // Runs after the missing keys were added, so a line just taken from the template is covered as
    // well. "20,50" becomes "AUTO,20,50"; a value that contains AUTO anywhere is left as it is, so
    // a repeated update does not add it twice.
    int line = options.getIndexOfName("ReportNumberChoices");
    std::string value = line >= 0 ? options.getPropertyValue(line) : std::string();
    if (line >= 0 && value.find("AUTO") == std::string::npos) {
      value = "AUTO," + value;
      options.setPropertyValueAt(line, value);
      errors.addError(CFG_UPDATE_OPTION_SET, "ReportNumberChoices", value.c_str());
    }
  }
  rereadValues(options);
}

bool vx_datfile::updateCluster(vx_error_list& errors, bool clusterEnabled, int processorCount) {
  vx_clusterparams& cluster = clusterParams_;
  errors.addError(CFG_UPDATE_CLUSTER_SET, "Enabled", clusterEnabled ? "1" : "0");
  int line = cluster.getIndexOfName("SubClusterSet");
  // Tested before the first change, so on failure the section's lines are as they were.
  if (line < 0) {
    errors.addError(CFG_UPDATE_NO_SUBCLUSTER_SET);
    return false;
  }
  // The full processor count goes in here, not the single thread given to the databases: "0 8" for
  // 8 processors.
  const std::string subClusters = "0 " + std::to_string(processorCount);
  cluster.setPropertyValueAt(line, subClusters);
  errors.addError(CFG_UPDATE_CLUSTER_SET, "SubClusterSet", subClusters.c_str());
  cluster.setDefaultNodeOS(vx_clusterparams::nodeOSIndex("Windows_NT"));
  errors.addError(CFG_UPDATE_CLUSTER_SET, "DefaultNodeOS", "Windows_NT");
  cluster.setDefaultNodeHomeDir("C:/TolvexNode");
  errors.addError(CFG_UPDATE_CLUSTER_SET, "DefaultNodeHomeDir", "C:/TolvexNode");
  for (int i = 0; i < cluster.countProperties(); ++i) {
    // Only a commented-out key line, not a comment that merely names the key.
    std::string value = cluster.getPropertyValue(i);
    // For "# DefaultNodeHomeDirFromMaster 1" start is 2 and the 28 characters of the key match.
    // The test for npos must come before compare, which throws for a position past the end, as
    // with a blank line.
    std::size_t start = value.find_first_not_of("# \t");
    if (cluster.getPropertyName(i).empty() && start != std::string::npos &&
        value.compare(start, 28, "DefaultNodeHomeDirFromMaster") == 0)
      cluster.activateCommentedProperty(i, " ");
  }
  cluster.setEnabled(clusterEnabled);
  return true;
}

}  // namespace vendrax
