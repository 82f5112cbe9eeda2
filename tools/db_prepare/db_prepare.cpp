// tolvex-dbprep: prepares the sequence databases for searching, in place of
// the outside monitor program.
//
//   tolvex-dbprep [-c tolvex.dat] [-s sub-cluster] [--running]
//
// An account that may not use the installation's mapping registry
// (platform/mapping.h: root in an installation of the web server's
// account) is refused before anything is written, exit code 1 and why on
// standard error. Claims the control file named by TolvexControlFile
// (control_claim.h): a
// second tolvex-dbprep on the same control file is refused with exit code 1
// and a line that names the running one's process id, and the file is left
// to the running one. Then creates the control file, compresses each
// active database of the Databases section with its parse and taxonomy rules
// (species and nodes files from "../taxonomy/"; BLAST-format databases are
// used as they are, once their offset tables are found to place every entry
// inside its files), fills half 0 of its slot (names, paths, the statistics,
// first and last entry, the release number: the sequence file's
// modification time, the digest of the prepared sequences; the digests of
// the index, accession and taxonomy pieces go to a file beside the
// database's statistics), creates and
// holds the mappings of the control file and of the database files, records
// the device, inode, size and modification time of every file a search
// reads (prepared_files.h: a search holds its files to them), and
// sets the states a search checks: database state 24 ("In use") and monitor
// state 18 ("Started up successfully"); on a cluster master it brings every
// node's copies of the definition files up to date (replicateFilesToNodes),
// records beside the control file the digest of each copy every node holds
// (sent_definitions.h) and then tells every node of the sub-cluster that
// answered its part of each database (setStatsInfo); the nodes are asked
// all at once, so silent nodes cost one IPC time-out together. It prints
// "ready" once every database is prepared and then
// holds the mappings until it receives SIGTERM or SIGINT, when it marks the
// databases unused and the monitor shut down, and says that it stopped. Exit code 0 after a clean
// stop, 1 when the configuration or the control file cannot be used, with a
// line on standard error that says which file and the system's reason and,
// when the file (or the control file's folder) is not there and its path is
// relative, where it was sought and to run the program from the cgi folder
// of the installation.
//
// Each active database whose name the search program's command line reads
// as another name (a '_' or '\' in it) is named on standard error: only a
// request on standard input reaches it.
//
// A database's prepared files are its own (file_owners.h): a database whose
// prepared files would bear the names of an earlier database's (the same
// FASTA file, or one whose name differs only in the extension), or whose
// name an earlier active line already has, is named on standard error with
// the earlier database and the file, and left out; so is one whose file
// bears the name of a file the preparation writes, which would replace it.
// A path with '*' or '?' resolves over the database's own files, never over
// the files the preparation writes beside them.
//
// A database that cannot be prepared is named on standard error with the
// cause (the file and the system's error text) and left out; one whose
// accession rule takes no accession from some titles is named with the rule,
// how many titles it matched of how many, and the first it missed, since
// searches name the proteins of those entries by an empty accession. One
// whose taxonomy rules section holds a line that cannot be read (a rule
// without "CHOP:", say) is named with that line and left out: prepared, its
// entries would match no species and every taxonomy search miss them.
//
// What the compression found in a FASTA file is said once: how many lines
// could not be taken as written (and the first), how many entries bear an
// earlier entry's accession (and the first); so is how many entries of a
// database's file (FASTA or BLAST-format) are left out as longer than
// MaxSequenceLen, and the first. An active database beyond the control
// file's 64 slots is named, with the limit, and left out.
//
// A FASTA file replaced or written while it is prepared (found as it is
// read, and again once its record is written) is named and prepared again,
// up to kPreparations times, then left out: the record never names a file
// whose entries the pieces do not hold.
//
// With --running it only looks: it prints the process id of the
// tolvex-dbprep that holds the control file and exits 0, or exits 3 when
// none does (1 as above).
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/bridge/common_config.h"
#include "common/bridge/engine_config.h"
#include "common/cluster/definition_files.h"
#include "common/cluster/node_admin.h"
#include "common/cluster/node_division.h"
#include "common/cluster/node_list.h"
#include "common/cluster/report_sinks.h"
#include "common/cluster/sent_definitions.h"
#include "common/jobs/control_file.h"
#include "common/jobs/prepared_files.h"
#include "common/jobs/sequence_digest.h"
#include "common/messages/error_reporter.h"
#include "common/seqdb/accession_rules.h"
#include "common/seqdb/blast_check.h"
#include "common/seqdb/blast_statistics.h"
#include "common/seqdb/db_compress.h"
#include "common/seqdb/db_mapping.h"
#include "common/seqdb/seq_db_files.h"
#include "common/sys/command_line_value.h"
#include "common/sys/file_utils.h"
#include "common/sys/mmapfile.h"
#include "platform/files.h"
#include "platform/mapping.h"
#include "platform/numbers.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "quorlib/config/config_message_numbers.h"
#include "quorlib/config/vx_datfile.h"
#include "tools/db_prepare/control_claim.h"
#include "tools/db_prepare/file_owners.h"
#include "tools/db_prepare/prepare_findings.h"

namespace vendrax {
namespace {

constexpr std::int32_t kStateFailedToCompress = 14;
constexpr std::int32_t kStateFailedToMap = 25;
constexpr std::int32_t kStateNotInUse = 0;
constexpr std::int32_t kMonitorShutDown = 20;
constexpr int kClusterMasterRole = -1;
// The exit code of --running when no tolvex-dbprep holds the control file.
constexpr int kNotRunning = 3;
// How many times a database whose FASTA file changes while it is prepared
// is prepared before it is left out.
constexpr int kPreparations = 3;

void store(std::int32_t& field, std::int32_t value) { std::atomic_ref<std::int32_t>(field).store(value); }

// The newest file matching a path with '*' or '?', or the path itself. The
// files the preparation writes beside a database's file match a pattern
// that ends in '*' too: they are never a database's file.
std::string currentFile(const std::string& path) {
  if (path.find_first_of("*?") == std::string::npos) return path;
  const std::string folder = path.substr(0, path.find_last_of("/\\") + 1);
  find_record record;
  const char* name = nullptr;
  std::string best;
  std::time_t bestTime = 0;
  for (int found = findFirstFile(path.c_str(), record, name); found == 0; found = findNextFile(record, name)) {
    if (isPreparedFileName(name)) continue;
    const std::string candidate = folder + name;
    const std::time_t when = getFileModificationTime(candidate.c_str());
    if (best.empty() || when > bestTime) {
      best = candidate;
      bestTime = when;
    }
  }
  findClose(record);
  return best;
}

// The rule of the PARSE section with the number (none when out of range).
void setRule(vx_datfile& config, int number, parse_rule_config& rule) {
  if (number >= 0 && number < config.getParseOptions()->getMaxParseRules()) {
    rule.setFromParseRule(*config.getParseOptions()->getParseRule(number));
  }
}

// Puts a path into a field of the half; false, the database said left out, when it cannot hold it.
bool setPath(char (&field)[kLongestControlPath + 1], const std::string& path, const vx_databaseoptions& db) {
  const std::string refusal = setControlPath(field, path);
  if (!refusal.empty()) say("database " + db.getName() + " is left out: " + refusal);
  return refusal.empty();
}

// A BLAST-format database's statistics file, written from its entries as
// the compression writes a FASTA file's; its accession rule is checked on
// every header as the compression checks the titles, and its entries longer
// than MaxSequenceLen are left out as the compression leaves them out. False
// (said) when an entry cannot be read or the file cannot be written.
bool writeBlastStatistics(vx_datfile& config, const vx_databaseoptions& db, database_slot& half,
                          const std::string& file, database_statistics& stats) {
  parse_rule_config rule;
  setRule(config, db.getAccessionRule(), rule);
  if (!collectBlastStatistics(&half, rule, config.getTolvexOptions()->getMaxSequenceLen(), stats)) {
    say("database " + db.getName() + " is left out: an entry of its BLAST files cannot be read");
    return false;
  }
  sayTitlesWithoutAccession(config, db, rule, stats, file);
  sayEntriesLeftOut(config, db, stats, file);
  std::string statsPath;
  getStatsFileName(&half, statsPath);
  if (!writeStatsFile(statsPath, stats)) {
    say("database " + db.getName() + " is left out: cannot write " + statsPath);
    return false;
  }
  half.compressedTime = static_cast<std::int32_t>(stats.compressedTime);
  half.fastaTime = static_cast<std::int32_t>(stats.fastaTime);
  half.accessionRoom = static_cast<std::int32_t>(stats.longestAccession + 1);
  half.taxonomyCount = static_cast<std::int32_t>(stats.sequenceCount);
  return true;
}

// Names a BLAST-format database whose index cannot be read, and, when the
// index is of a version the reader does not know, the version and what to
// do instead.
void sayUnreadableBlastIndex(const vx_databaseoptions& db, const std::string& index,
                             const blast_index_header& header) {
  if (header.version == 0 || header.version == kBlastIndexVersion) {
    say("database " + db.getName() + " is left out: cannot read its BLAST index " + index);
    return;
  }
  say("database " + db.getName() + " is left out: its BLAST index " + index + " is of version " +
      std::to_string(header.version) +
      ", and only version-3 BLAST files can be read; configure its FASTA file instead (column 7 of its "
      "Databases line 1) and start tolvex-dbprep again");
}

// Names a database whose name the search program's command line reads as
// another name (common/sys/command_line_value.h): a search typed there
// cannot reach it.
void sayNameOutOfCommandLineReach(const vx_databaseoptions& db) {
  if (readsAsTypedOnCommandLine(db.getName())) return;
  say("database " + db.getName() +
      ": the search program's command line reads every _ of a value as a blank and drops every \\, so DB " +
      db.getName() +
      " cannot name it there; search it with a request on standard input (docs/running-searches.md, "
      "\"Run your own search\"), or give it a name without _ or \\");
}

// Names a database left out because its prepared files would be another's.
void sayFilesOwnedByAnother(const vx_datfile& config, const vx_databaseoptions& db, const std::string& file,
                            const prepared_file_owners::clash& clash) {
  say("database " + db.getName() + " is left out: its prepared file " + clash.file + " is database " + clash.owner +
      "'s, prepared from " + clash.ownerSource +
      (clash.sameSource
           ? "; both databases are on that file, and its prepared files serve one database, under one set of rules: "
             "give " + db.getName() + " a copy of the file under a name of its own"
           : "; the prepared files are named after the database's file without its extension, and " + file +
                 " differs from it only there: give one of the two files another name") +
      " (the Databases section of " + config.getFileName() + ") and start tolvex-dbprep again");
}

struct prepared_database {
  database_slot* half;
  mmapfile files[4];
};

// Fills the half's counts from the database files, and fastaRead with the
// FASTA file compressed as it was read; false (with the state set) when the
// database cannot be used, or (with changed set, for the caller to prepare
// it again) when its FASTA file was replaced or written while it was read.
bool prepareFiles(vx_datfile& config, const vx_databaseoptions& db, database_slot& half, int subCluster,
                  prepared_file_owners& owners, bool& changed, std::optional<file_identity>& fastaRead) {
  const std::string file = currentFile(db.getPath());
  if (file.empty()) {
    say("no file matches " + db.getPath());
    store(half.databaseState[subCluster], kStateFailedToCompress);
    return false;
  }
  if (!setPath(half.fullPath, file, db) || !setPath(half.fileName, file.substr(file.find_last_of("/\\") + 1), db)) {
    store(half.databaseState[subCluster], kStateFailedToCompress);
    return false;
  }
  // Its preparation would remove or write over the file itself.
  if (isPreparedFileName(half.fileName)) {
    say("database " + db.getName() + " is left out: " + file +
        " bears the name of a file tolvex-dbprep writes beside a database's file, which the preparation would "
        "replace; give the database's file another name");
    store(half.databaseState[subCluster], kStateFailedToCompress);
    return false;
  }
  if (const std::optional<prepared_file_owners::clash> clash = owners.claim(half)) {
    sayFilesOwnedByAnother(config, db, file, *clash);
    store(half.databaseState[subCluster], kStateFailedToCompress);
    return false;
  }

  std::int64_t entries = 0, longest = 0, tooLong = 0;
  if (half.blastFormat) {
    std::string index;
    blast_index_header header;
    if (!readBlastIndexHeader(getDatabaseFileName(kIndexFile, index, &half), -1, header)) {
      sayUnreadableBlastIndex(db, index, header);
      store(half.databaseState[subCluster], kStateFailedToCompress);
      return false;
    }
    // A damaged database would be searched short of the entries its
    // readers cannot find: it is refused whole.
    if (const std::string problem = blastDatabaseProblem(half); !problem.empty()) {
      say("database " + db.getName() + " is left out: its BLAST-format files are damaged: " + problem +
          "; format its FASTA file again");
      store(half.databaseState[subCluster], kStateFailedToCompress);
      return false;
    }
    entries = header.count;
    half.entryCount = static_cast<std::int32_t>(std::min<std::int64_t>(entries, INT32_MAX));
    database_statistics stats;
    if (!writeBlastStatistics(config, db, half, file, stats)) {
      store(half.databaseState[subCluster], kStateFailedToCompress);
      return false;
    }
    // The searches serve entries up to the longest kept, and size their
    // buffers by it: it is measured, never taken from the index file.
    longest = stats.longestLength;
    tooLong = stats.tooLongCount;
    // The index counts a final stop code among an entry's codes, which the
    // measured length leaves out: one more than the measured length is the
    // same entry.
    if (const std::int64_t measured = std::max(stats.longestLength, stats.longestLeftOut);
        header.longest != measured && header.longest != measured + 1)
      say("database " + db.getName() + ": its index file " + index + " gives " + std::to_string(header.longest) +
          " residues as the length of its longest entry, but that entry holds " + std::to_string(measured) +
          ": the measured length is used");
  } else {
    parse_rule_config rule, referenceRule;
    setRule(config, db.getAccessionRule(), rule);
    if (half.fullTextInReference) {
      // The full text entries lie beside the FASTA file as ".ref", else ".dat".
      const std::string base = file.substr(0, file.find_last_of('.'));
      // A ".ref" that is there but cannot be read is named, never passed
      // over for the ".dat".
      const bool reference = platform::presence_of(base + ".ref") != platform::path_presence::absent;
      if (!setPath(half.referencePath, base + (reference ? ".ref" : ".dat"), db)) {
        store(half.databaseState[subCluster], kStateFailedToCompress);
        return false;
      }
      setRule(config, db.getReferenceAccessionRule(), referenceRule);
    }
    store(half.databaseState[subCluster], 9);  // "Creating compressed files"
    database_statistics stats;
    compress_options options;
    options.maxSequenceLength = config.getTolvexOptions()->getMaxSequenceLen();
    options.referenceRule = half.fullTextInReference ? &referenceRule : nullptr;
    taxonomy_rule_config taxonomyRule;
    const int section = db.getTaxonomyRule();
    if (section > 0 && section <= config.getMaxTaxonomyRules() && config.getTaxonomyRules(section) != nullptr) {
      if (sayRefusedTaxonomyLines(config, db, section, *config.getTaxonomyRules(section))) {
        store(half.databaseState[subCluster], kStateFailedToCompress);
        return false;
      }
      taxonomyRule.setFromTaxonomyRules(config.getTaxonomyRules(section));
      options.taxonomyRule = &taxonomyRule;
    }
    std::string failure;
    const bool compressed = compressDatabase(&half, -1, rule, options, &stats, &failure);
    std::string errors;
    getErrorsFileName(&half, errors);
    if (stats.fastaChangedWhileRead) {
      say("database " + db.getName() + ": " + failure);
      changed = true;
      return false;
    }
    sayTitlesWithoutAccession(config, db, rule, stats, file);
    if (!compressed) {
      // Only a file the compression wrote holds its problems.
      std::error_code unknown;
      say("database " + db.getName() + " is left out: " + failure +
          (std::filesystem::is_regular_file(errors, unknown) ? "; its problems are listed in " + errors : ""));
      store(half.databaseState[subCluster], kStateFailedToCompress);
      return false;
    }
    // A database left out says why above; its error file names its lines.
    sayFastaFindings(db, stats, file, errors);
    sayEntriesLeftOut(config, db, stats, file);
    entries = stats.sequenceCount;
    longest = stats.longestLength;
    tooLong = stats.tooLongCount;
    // The rest of the statistics as the statistics file gives them (no
    // taxonomy chosen: the taxonomy count is the entry count).
    half.compressedTime = static_cast<std::int32_t>(stats.compressedTime);
    half.fastaTime = static_cast<std::int32_t>(stats.fastaTime);
    half.accessionRoom = static_cast<std::int32_t>(stats.longestAccession + 1);
    half.taxonomyCount = static_cast<std::int32_t>(stats.sequenceCount);
    fastaRead = stats.fastaRead;
  }
  if (entries > INT32_MAX || longest > INT32_MAX) {
    say(file + " holds more entries or longer ones than the control file counts");
    store(half.databaseState[subCluster], kStateFailedToCompress);
    return false;
  }
  half.entryCount = static_cast<std::int32_t>(entries);
  half.longestSequence = static_cast<std::int32_t>(longest);
  half.skippedTooLong = static_cast<std::int32_t>(tooLong);
  half.firstEntry = 0;
  half.lastEntry = static_cast<std::int32_t>(entries - 1);
  half.releaseNumber = static_cast<std::int32_t>(databaseFileTime(&half));
  // Made once here, as the digests of the other pieces: a cluster master
  // sends them with each search, and a node compares them with its own.
  if (!recordSequenceDigest(half)) {
    std::string sequences;
    say("database " + db.getName() + " is left out: cannot read its sequence file " +
        getDatabaseFileName(kSequenceFile, sequences, &half));
    store(half.databaseState[subCluster], kStateFailedToCompress);
    return false;
  }
  std::string problem;
  if (!recordPieceDigests(half, problem)) {
    say("database " + db.getName() + " is left out: " + problem);
    store(half.databaseState[subCluster], kStateFailedToCompress);
    return false;
  }
  return true;
}

// Prepares the database in its half, maps its files when it is memory
// mapped and records what a search holds them to; none when it is left out
// (said), or when its FASTA file changed while it was prepared (changed set:
// the record would name a file whose entries the pieces do not hold).
std::unique_ptr<prepared_database> prepareDatabase(vx_datfile& config, const vx_databaseoptions& db,
                                                   database_slot& half, int subCluster, prepared_file_owners& owners,
                                                   bool& changed) {
  std::optional<file_identity> fastaRead;
  if (!prepareFiles(config, db, half, subCluster, owners, changed, fastaRead)) return nullptr;
  auto prepared = std::make_unique<prepared_database>();
  prepared->half = &half;
  if (half.memoryMapped) {
    if (!openDatabaseFiles(&half, prepared->files, 1, subCluster)) {
      store(half.databaseState[subCluster], kStateFailedToMap);
      return nullptr;
    }
    store(half.filesMapped[subCluster], 1);
  }
  // Last, once nothing more is written to them: what the searches hold
  // every file they read to.
  std::string problem;
  if (!recordPreparedFiles(half, problem)) {
    say("database " + db.getName() + " is left out: " + problem);
    store(half.filesMapped[subCluster], 0);
    store(half.databaseState[subCluster], kStateFailedToCompress);
    return nullptr;
  }
  // The record was taken before this look: a file the same now is the
  // file it names.
  if (fastaRead && identityOf(half.fullPath) != fastaRead) {
    say("database " + db.getName() + ": " + half.fullPath + " was replaced or written after it was read");
    store(half.filesMapped[subCluster], 0);
    changed = true;
    return nullptr;
  }
  store(half.databaseState[subCluster], kDatabaseInUse);
  return prepared;
}

// The stop signal received, or 0.
volatile sig_atomic_t stopRequested = 0;
void onStop(int signal) { stopRequested = signal; }

// What a relative path is from here, for the line that says a file or
// folder is not there: the paths of an installation's configuration are
// relative to its cgi folder. Empty for an absolute path.
std::string seenFromHere(const std::string& path) {
  if (std::filesystem::path(path).is_absolute()) return std::string();
  std::error_code ignored;
  const std::filesystem::path here = std::filesystem::current_path(ignored);
  const std::string full = (here / path).lexically_normal().string();
  return " (" + full + ", which is " + path + " from the working directory " + here.string() +
         "; run the program from the cgi folder of the installation)";
}

// Says on standard error why the program ends; 1, its exit code.
int refuse(const std::string& what) {
  say(what);
  return 1;
}

// Claims the control file, or says why not; 0 when claimed.
int claimControlFile(control_claim& claim, const std::string& controlPath) {
  switch (claim.claim(controlPath)) {
    case control_claim::outcome::claimed:
      return 0;
    case control_claim::outcome::held: {
      const std::string pid = std::to_string(claim.holder());
      return refuse(claim.holder() > 0 ? "the tolvex-dbprep of process " + pid + " already serves the control file " +
                                             controlPath + " (its lock file " + claim.lockPath() +
                                             "); searches use that one: stop it first (kill " + pid +
                                             ") to start another"
                                       : "another tolvex-dbprep already serves the control file " + controlPath +
                                             " (its lock file " + claim.lockPath() + " names no process)");
    }
    case control_claim::outcome::free:
    case control_claim::outcome::unusable:
      break;
  }
  return refuse("cannot claim the control file " + controlPath + ": " + claim.problem() +
                (claim.folderMissing() ? seenFromHere(controlPath) : ""));
}

// --running: the process id of the tolvex-dbprep that holds the control file.
int sayWhetherRunning(const std::string& controlPath) {
  control_claim claim;
  switch (claim.look(controlPath)) {
    case control_claim::outcome::held:
      std::printf("%ld\n", static_cast<long>(claim.holder()));
      return 0;
    case control_claim::outcome::free:
      return kNotRunning;
    case control_claim::outcome::claimed:
    case control_claim::outcome::unusable:
      break;
  }
  return refuse("cannot tell whether a tolvex-dbprep serves the control file " + controlPath + ": " +
                claim.problem() + (claim.folderMissing() ? seenFromHere(controlPath) : ""));
}

int run(const std::string& configPath, int subCluster, bool onlyLook) {
  vx_datfile config(configPath, 0, nullptr);
  if (!config.isOk()) {
    // Absent too when a folder on the way is missing, as ../config is from
    // any folder but the installation's cgi.
    if (platform::presence_in_tree(configPath) == platform::path_presence::absent)
      return refuse("cannot find the configuration " + configPath + seenFromHere(configPath));
    // There, but not readable or not valid: where it was sought is no cause.
    return refuse(configPath + ": " + config.lastErrorText());
  }
  setCommonConfig(*config.getTolvexOptions(), *config.getClusterParams());
  // A Databases line that cannot be read is left out of the configuration,
  // and its database never prepared: it is named at the start.
  const vx_error_list& problems = *config.getErrorHandler();
  for (int i = 1; i <= problems.countErrors() && !onlyLook; ++i)
    if (problems.getErrorNumber(i) == CFG_DATABASE_TOO_FEW_FIELDS ||
        problems.getErrorNumber(i) == CFG_DATABASE_FIELD_TOO_LONG)
      say(problems.errorText(i));
  // Messages go to the configured logs; the console shows only fatal ones.
  error_reporter::setCommandLineMode(true);
  const std::string controlPath = config.getTolvexOptions()->getTolvexControlFile();
  if (onlyLook) return sayWhetherRunning(controlPath);
  // An account that may not use the installation's mapping registry (root
  // in an installation of the web server's account, whose registry it is)
  // is refused before it writes anything, as the search is; a folder it
  // cannot reach is named by the claim.
  if (const int refusal = platform::mapping_registry_refusal(); refusal == EPERM || refusal == ELOOP)
    return refuse("cannot use the control file " + controlPath + ": " + platform::os_error_text(refusal) +
                  " (the mapping registry " + platform::mapping_registry() +
                  " must be a folder of this account or root's that others may not write to: run tolvex-dbprep as "
                  "the account that owns it)");
  // Held until the program ends: a second one leaves the control file alone.
  control_claim claim;
  if (const int refused = claimControlFile(claim, controlPath)) return refused;
  mmapfile control;
  int code = 0;
  if (!createControlFile(controlPath, -1))
    return refuse("cannot create the control file " + controlPath + ": " + platform::os_error_text(errno));
  if (!control.open(controlPath, false, &code, mmapfile::kCreate, 0, true))
    return refuse("cannot open the control file " + controlPath + ": " +
                  platform::os_error_text(control.getSystemError()));
  auto* layout = reinterpret_cast<control_file_layout*>(control.mapView(0, kControlFileSize));
  if (layout == nullptr)
    return refuse("cannot map the control file " + controlPath + ": " +
                  (control.getSystemError() != 0 ? platform::os_error_text(control.getSystemError())
                                                  : "it is shorter than a control file"));

  std::vector<std::unique_ptr<prepared_database>> databases;
  vx_databases& section = *config.getDatabases();
  std::vector<bool> slotTaken(kDatabaseSlots, false);
  prepared_file_owners owners;
  for (int i = 0; i < section.countDatabases(); ++i) {
    const vx_databaseoptions& db = *section.getDatabase(i);
    if (!db.isActive()) continue;
    sayNameOutOfCommandLineReach(db);
    const int slot = findDatabaseSlot(layout, db.getName().c_str(), true);
    if (slot < 0) {
      sayNoFreeSlot(config, db);
      continue;
    }
    // A slot holds one database's settings: a second active line of the
    // same name would prepare its files under the first one's name.
    if (slotTaken[static_cast<std::size_t>(slot)]) {
      say("database " + db.getName() + " is left out: an earlier active line of the Databases section of " +
          config.getFileName() + " has the same name, and searches name a database by it; give it another name");
      continue;
    }
    slotTaken[static_cast<std::size_t>(slot)] = true;
    database_slot& half = layout->halves[slot][0];
    std::unique_ptr<prepared_database> prepared;
    for (int preparation = 1; !prepared; ++preparation) {
      bool changed = false;
      if (const std::string refusal = copyDatabaseToHalf(db, half, slot, false); !refusal.empty()) {
        say("database " + db.getName() + " is left out: " + refusal);
        store(half.databaseState[subCluster], kStateFailedToCompress);
        break;
      }
      prepared = prepareDatabase(config, db, half, subCluster, owners, changed);
      if (!changed) break;
      if (preparation < kPreparations) continue;
      say("database " + db.getName() + " is left out: its file " + half.fullPath + " changed during each of " +
          std::to_string(kPreparations) + " preparations; start tolvex-dbprep again once it is written whole");
      store(half.databaseState[subCluster], kStateFailedToCompress);
    }
    if (prepared) databases.push_back(std::move(prepared));
  }
  // On a cluster master each node of the sub-cluster first gets the
  // master's copies of the definition files it lacks or holds in another
  // version (the node file list), then is told its part of every database.
  cluster_config& cluster = getCommonClusterConfig();
  if (cluster.enabled && cluster.role == kClusterMasterRole && loadNodeList(cluster, subCluster, nullptr, 0)) {
    // What each node holds of the master's copies is recorded by the
    // digest of the bytes it holds: a search sends a node again a file
    // changed since, and every file to a node that was away. Only the
    // entries of this sub-cluster's nodes change: a search may record
    // what it sent them meanwhile.
    sent_definitions_change record;
    record.before = readSentDefinitions(sentDefinitionsFile());
    const auto held = [&](int node, const std::string& file, const std::string& digest) {
      record.taken[sentDefinitionsNode(cluster.nodes[node])][file] = digest;
    };
    const std::vector<int> there = replicateFilesToNodes(config, cluster, -1, nullptr, held);
    for (int node = 0; node < cluster.nodeCount; ++node)
      if (!std::binary_search(there.begin(), there.end(), node))
        record.away.push_back(sentDefinitionsNode(cluster.nodes[node]));
    if (!recordSentDefinitions(sentDefinitionsFile(), record))
      say("cannot write " + sentDefinitionsFile() +
          ": the searches decide what to send the nodes from its older entries");
    // A node that was not there is not asked again: silent nodes cost the
    // start one IPC time-out together.
    for (auto& prepared : databases) setStatsInfo(cluster, prepared->half, -1, there);
  }
  store(layout->halves[0][0].monitorState[subCluster], kMonitorStartedUp);
  std::printf("ready\n");
  std::fflush(stdout);

  sigset_t wait;
  sigemptyset(&wait);
  while (!stopRequested) sigsuspend(&wait);

  for (auto& prepared : databases) {
    store(prepared->half->databaseState[subCluster], kStateNotInUse);
    store(prepared->half->filesMapped[subCluster], 0);
    for (auto& file : prepared->files) file.close();
  }
  store(layout->halves[0][0].monitorState[subCluster], kMonitorShutDown);
  control.close();
  say(std::string("stopped by ") + (stopRequested == SIGINT ? "SIGINT" : "SIGTERM") +
      ": its databases are marked unused, and searches are refused until it is started again");
  return 0;
}

}  // namespace
}  // namespace vendrax

int main(int argc, char** argv) {
  vendrax::registerReportSinks();
  std::string config = "../config/tolvex.dat";
  int subCluster = 0;
  bool onlyLook = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-c" && i + 1 < argc) {
      config = argv[++i];
    } else if (arg == "-s" && i + 1 < argc) {
      const std::string value = argv[++i];
      const std::optional<std::int64_t> number = platform::parse_whole(value);
      if (!number || *number < 0 || *number >= vendrax::kSubClusters) {
        std::fprintf(stderr, "tolvex-dbprep: -s %s: the sub-cluster is a whole number from 0 to %d\n", value.c_str(),
                     vendrax::kSubClusters - 1);
        return 1;
      }
      subCluster = static_cast<int>(*number);
    } else if (arg == "--running") {
      onlyLook = true;
    } else {
      std::fprintf(stderr, "usage: tolvex-dbprep [-c tolvex.dat] [-s sub-cluster] [--running]\n");
      return 1;
    }
  }
  // The configuration's reader takes \ for a separator, as the paths inside
  // the file want: a path typed here that holds one would read another file.
  if (const std::string refusal = platform::given_path_refusal(config); !refusal.empty()) {
    std::fprintf(stderr, "tolvex-dbprep: -c: %s\n", refusal.c_str());
    return 1;
  }
  // Block the stop signals outside the wait, so that none is lost between
  // the check and the wait.
  struct sigaction action {};
  action.sa_handler = vendrax::onStop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigprocmask(SIG_BLOCK, &stops, nullptr);
  try {
    return vendrax::run(config, subCluster, onlyLook);
  } catch (const std::bad_alloc&) {
    // Unwound: the control file's claim and mappings are let go. The text is
    // a constant, so that telling it takes no memory.
    std::fputs("tolvex-dbprep: memory ran out; stopped\n", stderr);
    return 1;
  }
}
