/*
 * Writes a search's results through several files at once: the head sections and the header go
 * straight to the results file, while summary, peptide and query sections gather in temporary
 * files beside it. Each file's running line count gives the positions kept in sectionLine_ and
 * queryLines_, which merge shifts to where that file lands. proteins_ collects target proteins
 * along the way and is written out at the merge. Query sections may be written on a side thread,
 * which waitForQuerySections joins before later writes go on. Failures set failed_, which complete
 * and finish read to decide whether the results file stays.
 */
#include "nph_tolvex/results/outfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>

#include "common/jobs/control_file.h"
#include "common/jobs/vx_uniquetask.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/file_utils.h"
#include "quorlib/chemistry/vx_enzymes_file.h"
#include "quorlib/config/vx_taxonomy_choice_file.h"
#include "nph_tolvex/model/form_fields.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/mod_group.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/results/results_folder.h"
#include "nph_tolvex/results/results_sections.h"
#include "platform/paths.h"

namespace vendrax {

// The order must match enum section, because every lookup is by that number: kSummary is 7 and
// gives "summary". The same names serve as section heads and as keys of the index.
const std::array<const char*, outfile::kSections> outfile::kSectionNames = {
    "parameters", "masses", "quantitation", "unimod", "enzyme", "taxonomy", "header", "summary",
    "mixture", "decoy_summary", "decoy_mixture", "et_summary", "peptides", "decoy_peptides", "et_peptides",
    "proteins"};

// The order must match enum temp_file, which indexes this table: kPepRes is 3 and gives "pepres".
const std::array<const char*, outfile::kTempFiles> outfile::kTempSuffixes = {
    "sumque", "sumqued", "etsumque", "pepres", "pepresd", "etpepres", "queries"};

namespace {

namespace fs = std::filesystem;

// The temporary section files: their name suffix and first section.
enum temp_file : int { kSumQue, kSumQueDecoy, kEtSumQue, kPepRes, kPepResDecoy, kEtPepRes, kQueries };
// One entry shorter than the list of files, because the queries file holds many sections rather
// than one. Loops that use this table stop at kTempFiles - 1, so kQueries has to stay the last
// enumerator.
constexpr std::array<int, outfile::kTempFiles - 1> kTempSection = {
    outfile::kSummary,  outfile::kDecoySummary,  outfile::kEtSummary,
    outfile::kPeptides, outfile::kDecoyPeptides, outfile::kEtPeptides};
// Bytes in the one buffer that merge allocates and lends to each appendTempFile call.
constexpr std::size_t kCopyBuffer = 1000000;
constexpr const char* kPartSuffix = results_folder::kClaimSuffix;

// The suffix of a temporary section file's name: "." and its name.
std::string tempSuffix(int index) { return std::string(".") + outfile::kTempSuffixes[index]; }

// The date is local time. tm_year counts from 1900 and tm_mon from 0, hence the two additions;
// month and day are padded with zeros, so folder names sort by date.
std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[40];
  std::snprintf(text, sizeof text, "%4d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return text;
}

// The number is padded to at least six digits and never cut: 1234 gives "F001234.dat" and 1234567
// gives "F1234567.dat".
std::string jobFileName(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "F%.6d.dat", number);
  return name;
}

// The most job numbers drawn while looking for an unused file name.
constexpr int kMaxNameTries = 100000;

}  // namespace

outfile::~outfile() {
  if (!finished_) finish();
}

bool outfile::openResultsFile(const char* path, std::int64_t taskId, int* jobNumber, const engine_options& options) {
  resultsFile_.abandon();
  job_ = *jobNumber;
  nameGiven_ = path != nullptr;
  options_ = &options;
  // Stays set on every early return below, so after a failed open the write calls return at once.
  // It is cleared only when the claimed file has been adopted at the end.
  noFile_ = true;
  failed_ = false;
  const auto openFailed = [&](const std::string& name) {
    error_reporter::report(ERR_OPEN_INTERMEDIATE_FILE, job_, name.c_str(), "w");
    return false;
  };
  // A results file named by the caller (-f, or the job number) that another
  // search is writing, or the finished results file of the job number
  // given: this search leaves it alone.
  const auto refused = [&](const std::string& name, const char* reason) {
    char text[160];
    std::snprintf(text, sizeof text, "%s (%s)", std::strerror(EEXIST), reason);
    error_reporter::report(ERR_OPEN_FILE, job_, name.c_str(), "w", text);
    return false;
  };
  // Used where the caller fixed the name, so a name that is taken ends the attempt. The loop that
  // draws numbers calls claim itself, because there a taken name only means trying the next
  // number.
  const auto claimGiven = [&] {
    switch (folder_.claim(basePath_)) {
      case results_folder::kClaimed:
        return true;
      case results_folder::kTaken:
        return refused(partPath_, "another search is writing this results file");
      case results_folder::kFailed:
        break;
    }
    return openFailed(basePath_);
  };
  if (path && *path) {
    // A number that cannot be had has been reported, and ends the search.
    if (*jobNumber < 1 && (*jobNumber = getNextJobNumber()) < 1) return false;
    // All three names start as the path given. Only basePath_ follows a symbolic link below, and
    // the ".part" and ".flg" names are built from it afterwards, so they lie beside the link's
    // target while the other two names keep the caller's form.
    resultsPath_ = relativeName_ = basePath_ = path;
    // A given path that is a symbolic link is written at the link's target.
    std::error_code ignored;
    if (fs::is_symlink(basePath_, ignored)) {
      const fs::path target = fs::weakly_canonical(basePath_, ignored);
      if (!target.empty()) basePath_ = target.string();
    }
    partPath_ = basePath_ + kPartSuffix;
    flagPath_ = basePath_ + ".flg";
    const fs::path given(basePath_);
    // A bare file name has no parent path, so the current folder is the one cleaned.
    removeAbandonedFiles(given.has_parent_path() ? given.parent_path().string() : ".", given.filename().string());
    if (!claimGiven()) return false;
  } else {
    const std::string folderName = taskId != 0 ? getTaskDateString(taskId) : today();
    const std::string base = platform::to_native_path(options.InterFileBasePath);
    const std::string folderPath = base + "/" + folderName;
    if (!isDirectory(folderPath.c_str())) makeDirectoryPath(folderPath.c_str());
    removeAbandonedFiles(folderPath);
    // Sets every name that depends on the job number together, so a retry with another number
    // leaves none of them stale. Number 42 gives "<folder>/F000042.dat" as the relative name,
    // which is then placed under both the base path and the path given to result pages.
    const auto useNumber = [&](int number) {
      relativeName_ = folderName + "/" + jobFileName(number);
      basePath_ = base + "/" + relativeName_;
      partPath_ = basePath_ + kPartSuffix;
      flagPath_ = basePath_ + ".flg";
      resultsPath_ = platform::to_native_path(options.InterFileRelPath) + "/" + relativeName_;
    };
    if (*jobNumber >= 1) {
      useNumber(*jobNumber);
      if (!claimGiven()) return false;
      // Looked for once the claim is held: another search of this number
      // has then either put its results file in place or still holds the
      // claim, which refused this search above.
      if (folder_.exists("")) {
        // The claim has to be undone here, because noFile_ is still set and finish would return
        // before releasing it.
        folder_.removeFile(kPartSuffix);
        folder_.release();
        return refused(basePath_, "the results file of a finished search; give another job number");
      }
    } else {
      // Draw numbers until one names a results file that neither exists
      // (nothing at all stands at its name, not even a link) nor is claimed
      // by another search.
      int previous = 0;
      bool claimed = false;
      // Only a claim ends the loop with success, and only then is *jobNumber changed. A name that
      // exists or is taken leads to another draw; a folder that cannot be opened, a failed claim
      // or a counter that repeats its number breaks out with claimed still false, which is
      // reported below.
      for (int tries = 0; tries < kMaxNameTries && !claimed; ++tries) {
        const int number = getNextJobNumber();
        if (number < 1) return false;  // reported: it ends the search
        if (number == previous) break;  // the counter does not move
        previous = number;
        useNumber(number);
        // The folder is opened for this name first, because the exists check that follows asks the
        // folder about the name it was opened with.
        if (!folder_.open(basePath_)) break;
        if (folder_.exists("")) continue;
        const results_folder::claim_result result = folder_.claim(basePath_);
        if (result == results_folder::kFailed) break;
        claimed = result == results_folder::kClaimed;
        if (claimed) *jobNumber = number;
      }
      if (!claimed) return openFailed(basePath_);
    }
  }
  // The results file is written through the descriptor of the claim itself, so the ".part" file is
  // both the lock and the content. If it cannot be adopted, the file and the claim are given up at
  // once.
  if (!resultsFile_.adopt(folder_.claimForWriting(), partPath_)) {
    folder_.removeFile(kPartSuffix);
    folder_.release();
    return openFailed(basePath_);
  }
  noFile_ = false;
  // A new file makes finish effective again, even if it already ran for an earlier one.
  finished_ = false;
  merged_ = false;
  job_ = *jobNumber;
  return true;
}

// Only the first failure is reported, since later ones usually follow from it. failed_ is set
// before the report, so whatever the report sets off already sees the failure.
void outfile::fail(const char* step, int error, const std::string& path) {
  if (failed_) return;
  failed_ = true;
  char text[256];
  // The report ends the search; its clean-up removes what the search made.
  error_reporter::report(ERR_SEARCH_FILE_NOT_WRITTEN, job_, step, path.c_str(), strerror_r(error, text, sizeof text));
}

void outfile::noteFailure(const line_file& file) {
  if (file.error() != 0) fail(file.failedStep(), file.error(), file.path());
}

void outfile::writeFileHead(const results_head& head) {
  if (noFile_) return;
  // Copies the record but not what its pointers refer to. Later blocks still read fields, params
  // and others through head_, so those objects must outlive the writing.
  head_ = head;
  tempEnabled_.fill(true);
  // Decoy files exist only for a decoy search and error tolerant ones only for an error tolerant
  // search. A disabled file is never created, so later code tests tempEnabled_ before writing to
  // it; the target files and the queries file are always enabled.
  if (!head_.decoy) tempEnabled_[kSumQueDecoy] = tempEnabled_[kPepResDecoy] = false;
  if (!head_.params || !head_.params->errorTolerant()) tempEnabled_[kEtSumQue] = tempEnabled_[kEtPepRes] = false;
  for (int i = 0; i < kTempFiles; ++i) {
    tempPath_[i] = basePath_ + "." + kTempSuffixes[i];
    if (tempEnabled_[i] && !tempFile_[i].adopt(folder_.createFile(tempSuffix(i), O_WRONLY), tempPath_[i])) {
      failed_ = true;
      error_reporter::report(ERR_OPEN_INTERMEDIATE_FILE, job_, tempPath_[i].c_str(), "w");
    }
  }
  // Everything gathered from blocks starts empty here, so query numbers begin again at 1 and the
  // .tgf export is created anew.
  sectionLine_.fill(0);
  sectionWritten_.fill(false);
  queryLines_.clear();
  proteins_.clear();
  errorTolerantAccessions_.clear();
  queriesWritten_ = 0;
  tgfStarted_ = false;
  writeHead();
  // Each enabled file opens with its own section head, so the merge can copy it as it stands.
  // Summary sections count as written from here on and appear in the index even when they hold no
  // hits.
  for (int i = 0; i < kTempFiles - 1; ++i) {
    if (!tempEnabled_[i]) continue;
    writeSectionHead(tempFile_[i], kSectionNames[kTempSection[i]]);
    sectionWritten_[kTempSection[i]] = true;
  }
  // A peptides section counts as written once it holds a match.
  sectionWritten_[kPeptides] = sectionWritten_[kDecoyPeptides] = sectionWritten_[kEtPeptides] = false;
}

void outfile::writeHead() {
  line_file& out = resultsFile_;
  out.line("MIME-Version: 1.0 (Generated by Tolvex version 1.0)");
  out.linef("Content-Type: multipart/mixed; boundary=%s", kBoundary);
  out.line("");
  const auto begin = [&](int section) {
    sectionLine_[section] = out.lines + 1;
    sectionWritten_[section] = true;
    writeSectionHead(out, kSectionNames[section]);
  };
  static const query_list kNoQueries(1);
  const query_list& queries = head_.queries ? *head_.queries : kNoQueries;
  begin(kParameters);
  writeParameters(out, head_, queries);
  begin(kMasses);
  writeMasses(out, head_);
  // The enzyme and taxonomy sections depend on the loaded unimod document too, not only on their
  // own data, because they sit inside this condition.
  if (head_.unimod && head_.groups && head_.groups->unimodLoaded) {
    if (head_.quantitation && head_.groups->quantitationInUse) {
      begin(kQuantitation);
      writeQuantitation(out, head_);
    }
    begin(kUnimod);
    writeUnimod(out, head_);
    const std::string& enzymeName = head_.fields->value(kFieldCLE);
    // An enzyme named "None", or one the file does not know, gets no section.
    const vx_enzyme* enzyme =
        head_.enzymes && enzymeName != "None" ? head_.enzymes->getEnzymeByName(enzymeName) : nullptr;
    if (enzyme) {
      begin(kEnzyme);
      writeProperties(out, *enzyme);
    }
    if (head_.fields->hasValue(kFieldTAXONOMY)) {
      vx_taxonomy_choice_file choices(head_.taxonomyFile, nullptr);
      if (const vx_taxonomy_choice* choice = choices.getEntryByName(head_.fields->value(kFieldTAXONOMY))) {
        begin(kTaxonomy);
        writeProperties(out, *choice);
      }
    }
  }
  // Provisional positions. writeStageEnd replaces the one for the header and merge those of the
  // enabled temporary files; the index prints only sections marked as written.
  for (int section : {kHeader, kSummary, kDecoySummary, kEtSummary, kPeptides, kDecoyPeptides, kEtPeptides})
    sectionLine_[section] = out.lines + 1;
  noteFailure(out);
}

void outfile::startQuerySections(const block_results& results) {
  // An earlier block's task must end first, since both would append to the same queries file and
  // advance the same counter.
  waitForQuerySections();
  if (noFile_ || !results.queries || results.plan->stage != 0) return;
  // The lambda holds its own copy of the block's record, so the caller's may go away, but the
  // query list behind its pointer must live until the task has been waited for.
  querySections_ = std::make_unique<side_task>([this, results] { writeQueries(results); });
}

bool outfile::waitForQuerySections() {
  if (!querySections_) return false;
  // The task is moved out before the wait, so a second call finds none and returns false.
  const std::unique_ptr<side_task> task = std::move(querySections_);
  task->wait();
  return true;
}

void outfile::writeSearchResults(const block_results& results) {
  // True means the side thread has already written this block's query sections. Writing them again
  // would duplicate them and shift the numbering.
  const bool sectionsWritten = waitForQuerySections();
  if (noFile_ || !results.queries) return;
  writeSummaries(results);
  // The peptide lines before the stage's end, whose header keeps the
  // search's warnings: those of the peptide lines too.
  writePeptides(results);
  if (results.lastBlockOfStage()) writeStageEnd(results);
  if (results.plan->stage == 0) {
    if (!sectionsWritten) writeQueries(results);
    if (options_->SaveLastQueryAsc) writeTgfExport(results);
  }
  // Write errors stay recorded in each file, so one look per block is enough. It comes before the
  // merge, which would otherwise copy an incomplete file.
  for (const line_file& file : tempFile_) noteFailure(file);
  noteFailure(resultsFile_);
  if (results.lastBlockOfSearch()) merge(results);
}

void outfile::writeSummaries(const block_results& results) {
  const int sigFigs = options_->IntensitySigFigs;
  // Queries of earlier blocks come before this block's, so the numbering continues from their
  // count.
  const int first = results.queries->earlierQueries;
  if (results.plan->stage == 0) {
    if (results.target)
      writeSummaryQueries(tempFile_[kSumQue], results, *results.target, first, sigFigs);
    if (tempEnabled_[kSumQueDecoy] && results.decoy)
      writeSummaryQueries(tempFile_[kSumQueDecoy], results, *results.decoy, first, sigFigs);
  } else if (tempEnabled_[kEtSumQue] && results.target) {
    writeSummaryQueries(tempFile_[kEtSumQue], results, *results.target, first, sigFigs);
  }
}

void outfile::writeStageEnd(const block_results& results) {
  // Later stages report no protein hits, only a zero count that closes their summary. They also
  // leave the header alone, which the first stage has already written.
  if (results.plan->stage != 0) {
    if (tempEnabled_[kEtSumQue]) tempFile_[kEtSumQue].line("num_hits=0");
    return;
  }
  sectionLine_[kHeader] = resultsFile_.lines + 1;
  sectionWritten_[kHeader] = true;
  // The last block knows the total: 500 earlier queries and 120 in this block give 620.
  writeHeaderSection(resultsFile_, results, head_, results.queries->earlierQueries + results.queries->countQueries());
  // Caps the hits at the number asked for: 73 hits with maxHits 50 give 50. A missing list, or a
  // plan that keeps no proteins, gives 0.
  const auto hitCount = [&](const hit_list* hits) {
    if (!hits || !results.plan->keepProteins) return 0;
    return std::min(hits->count(), head_.maxHits);
  };
  const auto hitsInto = [&](int file, int mixtureSection, const protein_hits_request& request) {
    writeProteinHits(tempFile_[file], results, request, *options_);
    if (request.mixtures) {
      // A line of the temporary file for now; the merge moves it with the file.
      sectionLine_[mixtureSection] = tempFile_[file].lines + 1;
      sectionWritten_[mixtureSection] = true;
      writeMixtures(tempFile_[file], results, request, kSectionNames[mixtureSection]);
    }
  };
  const auto request = [&](const hit_list* hits, const mixture_list* mixtures, int level, bool decoy) {
    protein_hits_request r;
    r.head = &head_;
    r.hits = hits;
    r.mixtures = results.plan->mixtures ? mixtures : nullptr;
    r.level = level;
    r.count = hitCount(hits);
    r.decoy = decoy;
    // Decoy hits are kept out of proteins_, so the proteins section never receives them from here.
    r.proteins = decoy ? nullptr : &proteins_;
    return r;
  };
  hitsInto(kSumQue, kMixture, request(results.targetHits, results.targetMixtures, results.chosenLevel, false));
  if (tempEnabled_[kSumQueDecoy])
    hitsInto(kSumQueDecoy, kDecoyMixture,
             request(results.decoyHits, results.decoyMixtures, results.chosenDecoyLevel, true));
}

void outfile::writePeptides(const block_results& results) {
  const int first = results.queries->earlierQueries;
  // Each branch marks its section written once writePeptideLines returns true, and no later block
  // clears the mark, so one block with a match is enough. Target matches feed proteins_, error
  // tolerant ones only the accession set, and decoy ones neither.
  peptide_lines_request request;
  request.job = job_;
  if (results.plan->stage != 0) {
    if (!tempEnabled_[kEtPepRes]) return;
    request.matches = results.targetMatches;
    request.section = "et_peptides";
    request.errorTolerant = true;
    request.accessions = &errorTolerantAccessions_;
    if (writePeptideLines(tempFile_[kEtPepRes], results, head_, request, first, *options_))
      sectionWritten_[kEtPeptides] = true;
    return;
  }
  request.matches = results.targetMatches;
  request.proteins = &proteins_;
  if (writePeptideLines(tempFile_[kPepRes], results, head_, request, first, *options_))
    sectionWritten_[kPeptides] = true;
  if (tempEnabled_[kPepResDecoy]) {
    peptide_lines_request decoy;
    decoy.matches = results.decoyMatches;
    decoy.job = job_;
    decoy.section = "decoy_peptides";
    if (writePeptideLines(tempFile_[kPepResDecoy], results, head_, decoy, first, *options_))
      sectionWritten_[kDecoyPeptides] = true;
  }
}

void outfile::writeQueries(const block_results& results) {
  const query_list& queries = *results.queries;
  for (int i = 0; i < queries.countQueries(); ++i) {
    const query* q = queries.queryAt(kFirstQueryIndex + i);
    // Empty slots take no number, so the sections are numbered without gaps: with the second of
    // three slots empty, the others become query1 and query2.
    if (!q) continue;
    const int number = ++queriesWritten_;
    // The position is relative to the queries file, as its place in the results file is unknown
    // until the merge. It is recorded before the section head moves the count.
    queryLines_.emplace_back(number, tempFile_[kQueries].lines + 1);
    writeQuerySection(tempFile_[kQueries], *q, queries.queryInfoAt(q->number), number, head_, *options_);
  }
}

// Runs once, after the last block. Files are copied in the order of enum temp_file, and every
// position is fixed just before its copy, while out.lines still tells where the copy will begin.
void outfile::merge(const block_results& results) {
  std::string buffer(kCopyBuffer, '\0');
  line_file& out = resultsFile_;
  for (int i = 0; i < kTempFiles - 1; ++i) {
    if (!tempEnabled_[i]) continue;
    const int section = kTempSection[i];
    sectionLine_[section] = out.lines + 1;
    if (i == kSumQue && sectionWritten_[kMixture]) sectionLine_[kMixture] += out.lines;
    if (i == kSumQueDecoy && sectionWritten_[kDecoyMixture]) sectionLine_[kDecoyMixture] += out.lines;
    line_file& temp = tempFile_[i];
    const int lines = temp.lines;
    // Closed before it is read back, so that lines still held in memory reach the file.
    if (!temp.close()) noteFailure(temp);
    // Summaries are always copied. A peptides file without a match holds just its section head, so
    // it is left out, though its temporary file is removed all the same.
    if (i <= kEtSumQue || sectionWritten_[section]) appendTempFile(i, lines, buffer);
    folder_.removeFile(tempSuffix(i));
  }
  // The proteins section depends on target peptide matches alone; without one it is neither
  // written nor indexed.
  sectionLine_[kProteins] = out.lines + 1;
  if (sectionWritten_[kPeptides]) {
    sectionWritten_[kProteins] = true;
    writeSectionHead(out, kSectionNames[kProteins]);
    writeProteins(out, proteins_, results.entries, *options_, head_.progressDots);
  }
  line_file& queries = tempFile_[kQueries];
  const int queryBase = out.lines;
  const int queryFileLines = queries.lines;
  if (!queries.close()) noteFailure(queries);
  appendTempFile(kQueries, queryFileLines, buffer);
  folder_.removeFile(tempSuffix(kQueries));

  writeSectionHead(out, "index");
  for (int s = 0; s < kSections; ++s)
    if (sectionWritten_[s]) out.linef("%s=%d", kSectionNames[s], sectionLine_[s]);
  for (const auto& [number, line] : queryLines_) out.linef("query%d=%d", number, queryBase + line);
  out.linef("--%s--", kBoundary);
  // These accessions follow the closing boundary and so belong to no MIME part. The set gives each
  // one once, in sorted order.
  if (results.switches.keepErrorTolerantProteins)
    for (const std::string& accession : errorTolerantAccessions_) out.line("\"" + accession + "\"");
  merged_ = true;
  complete();
}

void outfile::appendTempFile(int index, int lines, std::string& buffer) {
  // Opened anew through the held folder, because the writer's own descriptor was write-only and is
  // closed by now.
  const int fd = folder_.openFile(tempSuffix(index), O_RDONLY);
  if (fd < 0) {
    fail("read", errno, tempPath_[index]);
    return;
  }
  // The line count is handed over with the bytes, so the positions that follow stay right without
  // counting line ends in the copy.
  if (!resultsFile_.append(fd, lines, buffer)) noteFailure(resultsFile_);
  ::close(fd);
}

void outfile::complete() {
  noteFailure(resultsFile_);
  if (!resultsFile_.close()) noteFailure(resultsFile_);
  // A failure at any earlier point skips the rename, so an incomplete file never gets the final
  // name.
  if (!failed_ && !folder_.install()) fail("rename", errno, partPath_ + " to " + basePath_);
  if (failed_) {
    folder_.removeFile(kPartSuffix);
    return;
  }
  // Made only after the rename, so whoever sees the flag file also finds the results file under
  // its final name. A failure here sets failed_, which makes finish pass false to deleteTempFiles.
  line_file flag;
  if (!flag.adopt(folder_.createFile(".flg", O_WRONLY), flagPath_)) {
    failed_ = true;
    error_reporter::report(ERR_OPEN_INTERMEDIATE_FILE, job_, flagPath_.c_str(), "w");
  } else if (!flag.close()) {
    noteFailure(flag);
  }
}

void outfile::closeTempFiles() {
  for (int i = 0; i < kTempFiles; ++i) {
    // After a merge these files are closed already; those still open belong to a search that ended
    // early.
    if (!tempFile_[i].isOpen()) continue;
    if (!tempFile_[i].close() && tempEnabled_[i]) {
      error_reporter::report(ERR_FAILED_TO_CLOSE_FILE, job_, tempPath_[i].c_str());
      break;
    }
  }
}

void outfile::finish() {
  if (finished_) return;
  // The side thread must be gone before anything is closed, as it writes to the queries file.
  querySections_.reset();
  finished_ = true;
  if (noFile_) return;
  // The merge closes this file, so one that is still open was never completed and its ".part" file
  // is dropped.
  if (resultsFile_.isOpen()) {
    // The search ended before the merge: the file is incomplete.
    resultsFile_.abandon();
    folder_.removeFile(kPartSuffix);
  }
  closeTempFiles();
  // For a completed search the results file and its flag file stay;
  // otherwise, and when a file could not be written, both go, when this
  // search made them.
  deleteTempFiles(folder_, completed && merged_ && !failed_, basePath_, nameGiven_);
  // Another search may take the name now.
  folder_.release();
}

}  // namespace vendrax
