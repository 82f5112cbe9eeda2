// The results file of a search and its one writer.
//
// The results file is a MIME multipart text file: a three-line head, one
// section per kind of result ("parameters", "masses", ..., "proteins"), one
// section per query, an index giving the 1-based line number of every
// section's boundary line, and the closing boundary. Result sections are
// gathered in temporary section files while the blocks of queries are
// searched and merged into the results file after the last block, so the
// index can give absolute line numbers without reading anything back.
//
// Order of use: openResultsFile (by the program's entry), writeFileHead (at
// the start of the first search stage), writeSearchResults (after every
// block of every stage; the last block of the last stage merges), finish
// (by the program's entry; the destructor calls it when it was not called).
// Until a results file is opened every write does nothing.
//
// Safety: the results file is written under a temporary name in its folder
// ("<name>.part", the search's claim on the name: see results_folder.h) and
// only renamed to its final name after everything has been written, flushed
// to disk and closed, so a results file is never half written under its
// final name, and two searches never write one results file. The folder is
// opened once; the temporary section files and the flag file are created
// exclusively in it, readable and writable by owner and group only, and
// never through a link someone put at their names. The empty flag file
// beside the results file says that the search has finished. A file that
// cannot be created, written, synced, closed or renamed ends the search
// (message 13 or 531, naming the file and why): no results file and no
// flag file are left, and the search's clean-up removes the rest of what
// it made. CR and LF inside a
// value never reach the file unescaped: a CR is written as the two
// characters "\r", a LF as "\n".
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/sys/side_task.h"
#include "nph_tolvex/engine/records/block_results.h"
#include "nph_tolvex/results/protein_map.h"
#include "nph_tolvex/results/results_lines.h"

namespace vendrax {

class form_fields;
class results_folder;
class form_items;
class mod_group;
struct search_params;
class vx_enzymes_file;
class vx_unimod_file;
class vx_quantitation_file;
struct engine_options;

// The records the head sections are written from.
struct results_head {
  const form_fields* fields = nullptr;    // the request's fields as the search uses them
  const form_items* items = nullptr;      // the request's items: the "_" names are kept
  bool decoy = false;                     // a decoy search runs beside the target one
  bool progressDots = true;               // the merge prints dots on the search page
  std::optional<std::int64_t> taskId;     // the unique task the run reports to, if any
  const query_list* queries = nullptr;    // the first block's queries
  const search_params* params = nullptr;  // instruments, mass type, error tolerance
  const mod_group* groups = nullptr;      // the first stage's modification groups
  // The documents the modification groups read (unimod only when they
  // loaded it; quantitation only with a method in use).
  const vx_unimod_file* unimod = nullptr;
  const vx_quantitation_file* quantitation = nullptr;
  const vx_enzymes_file* enzymes = nullptr;  // the enzymes file
  std::string taxonomyFile = "../config/taxonomy";  // where the taxonomy choices are kept
  int maxHits = 0;  // the number of protein hits asked for
};

class outfile {
 public:
  static constexpr const char* kBoundary = "gc0p4Jq0M2Yt08jU534c0p";
  static constexpr int kSections = 16;
  static constexpr int kTempFiles = 7;
  enum section : int {
    kParameters, kMasses, kQuantitation, kUnimod, kEnzyme, kTaxonomy, kHeader, kSummary, kMixture,
    kDecoySummary, kDecoyMixture, kEtSummary, kPeptides, kDecoyPeptides, kEtPeptides, kProteins
  };
  static const std::array<const char*, kSections> kSectionNames;
  // The temporary section files, named "<results file>.<suffix>"; the
  // clean-up of an unfinished search removes them by these names too.
  static const std::array<const char*, kTempFiles> kTempSuffixes;

  // The writer makes its files in folder, which outlives it.
  explicit outfile(results_folder& folder) : folder_(folder) {}
  outfile(const outfile&) = delete;
  outfile& operator=(const outfile&) = delete;
  ~outfile();

  // Chooses and opens the results file. With a path: that path; otherwise
  // "F%.6d.dat" in a dated folder (the task's date, or today's "%4d%02d%02d")
  // under the options' InterFileBasePath, the job number drawn from the job
  // counter when *jobNumber is below 1 (until it names a file that neither
  // exists nor is claimed by another search). Claims the file for this
  // search. Closes a file opened before. False after message 13 (path and
  // "w"), or message 12 (the ".part" path, "w" and the reason) when the path
  // or the job number was given and another search holds that file: this
  // search then touches nothing of it.
  bool openResultsFile(const char* path, std::int64_t taskId, int* jobNumber, const engine_options& options);
  // The MIME head and the head sections; prepares the temporary section files.
  void writeFileHead(const results_head& head);
  // The block's query sections (in the first stage), on a thread of their
  // own while the block is searched: they hold the queries alone, which
  // stay as they are until the block's results are written. The
  // writer's next call waits for them.
  void startQuerySections(const block_results& results);
  // One block's results; after the last block of the last stage the merge.
  void writeSearchResults(const block_results& results);
  // Closes everything and removes what the search's end leaves behind
  // (deleteTempFiles): for a completed search the temporary files; otherwise
  // also the results file and the flag file when this search wrote them.
  // Then gives up the claim on the results file.
  void finish();

  // Set by the program's entry just before finish when the search ran to its
  // end.
  bool completed = false;

  // The three names of the results file: the form given to the result
  // pages, the relative name (folder and file; it names the flag file) and
  // the path opened.
  const std::string& resultsPath() const { return resultsPath_; }
  const std::string& relativeName() const { return relativeName_; }
  const std::string& basePath() const { return basePath_; }
  const std::string& flagPath() const { return flagPath_; }
  // True once a file of the writer could not be made or written; the
  // search then keeps none of them.
  bool failed() const { return failed_; }

 private:
  void writeHead();
  void writeSummaries(const block_results& results);
  void writeStageEnd(const block_results& results);
  void writePeptides(const block_results& results);
  void writeQueries(const block_results& results);
  // Waits for the query sections started; true when they were.
  bool waitForQuerySections();
  void writeTgfExport(const block_results& results);
  void merge(const block_results& results);
  // Appends the temporary section file (lines lines) to the results file.
  void appendTempFile(int index, int lines, std::string& buffer);
  // Closes the results file and, when nothing failed, puts it under its
  // final name; then writes the flag file.
  void complete();
  // The first failure to write a file: message 531 with the step that
  // failed, the file and the reason, whose class ends the search.
  void fail(const char* step, int error, const std::string& path);
  // fail() for the file's first failure, when it has one.
  void noteFailure(const line_file& file);
  void closeTempFiles();

  std::array<int, kSections> sectionLine_{};
  std::array<bool, kSections> sectionWritten_{};
  std::string resultsPath_;
  std::string relativeName_;
  std::string basePath_;
  std::string partPath_;
  std::string flagPath_;
  results_folder& folder_;
  // The job number of the messages: the one given, then the one the
  // results file took.
  int job_ = 0;
  bool nameGiven_ = false;  // the caller named the results file
  const engine_options* options_ = nullptr;
  protein_map proteins_;
  std::array<std::string, kTempFiles> tempPath_;
  std::array<bool, kTempFiles> tempEnabled_{true, true, true, true, true, true, true};
  std::array<line_file, kTempFiles> tempFile_;
  std::vector<std::pair<int, int>> queryLines_;  // {query number, line in the queries file}
  line_file resultsFile_;
  bool noFile_ = true;
  bool finished_ = false;
  bool merged_ = false;
  bool failed_ = false;
  results_head head_;
  int queriesWritten_ = 0;  // query sections so far
  bool tgfStarted_ = false;
  std::set<std::string> errorTolerantAccessions_;
  // The block's query sections while they are written beside the search
  // (last: gone first, waited for before the files it writes).
  std::unique_ptr<side_task> querySections_;
};

}  // namespace vendrax
