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
// ("<name>.part") and only renamed to its final name after everything has
// been written, flushed to disk and closed, so a results file is never half
// written under its final name. Temporary files are created readable and
// writable by owner and group only. The flag file beside the results file
// says how the search ended: it is empty when the results file is complete
// and holds the failure text when writing it failed. CR and LF inside a
// value never reach the file unescaped (values are written one per line):
// a CR is written as "\r", a LF as "\n" and a backslash before either as
// "\\", only in values that hold a CR or a LF.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "nph_tolvex/results/block_results.h"

namespace vendrax {

class mass_component;
struct search_params;
class vx_customproperty;
class vx_enzymes_file;
class vx_unimod_file;
class vx_quantitation_file;
struct engine_options;

// What the head sections and the run-wide lines print, filled by the
// caller of writeFileHead from the request and the search set-up.
struct results_head {
  // The search form's fields in the order of the form field table: name and
  // value (empty when none). "PEAK" with a value starting with "AUTO" is
  // written as the largest peak count of the first block's queries.
  std::vector<std::pair<std::string, std::string>> formFields;
  // The further fields of the request whose name begins with "_", in the
  // order received.
  std::vector<std::pair<std::string, std::string>> extraFields;

  const search_params* params = nullptr;     // instruments, mass type, error tolerance
  const mass_component* masses = nullptr;    // the first stage's mass component
  const vx_unimod_file* unimod = nullptr;    // null when the search loaded no unimod document
  const vx_quantitation_file* quantitation = nullptr;
  std::string quantitationMethod;            // empty when none is chosen
  const vx_enzymes_file* enzymes = nullptr;  // the enzymes file
  std::string enzymeName;                    // the form's CLE ("None" for no enzyme)
  const vx_customproperty* taxonomy = nullptr;  // the chosen taxonomy entry; null when none or not in the file

  bool decoySearch = false;
  bool errorTolerant = false;  // a single-pass or two-pass error-tolerant search
  int maxHits = 0;             // the number of protein hits asked for
  std::int64_t taskId = 0;     // the unique task's id; 0 when none
  std::time_t startTime = 0;   // when the program started
  bool commandLine = false;    // no page to show progress on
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

  outfile() = default;
  outfile(const outfile&) = delete;
  outfile& operator=(const outfile&) = delete;
  ~outfile();

  // Chooses and opens the results file. With a path: that path; otherwise
  // "F%.6d.dat" in a dated folder (the task's date, or today's "%4d%02d%02d")
  // under the options' InterFileBasePath, the job number drawn from the job
  // counter when *jobNumber is below 1 (until it names a new file). Closes a
  // file opened before. False after message 13 (path and "w").
  bool openResultsFile(const char* path, std::int64_t taskId, int* jobNumber, const engine_options& options);
  // The MIME head and the head sections; prepares the temporary section files.
  void writeFileHead(const results_head& head);
  // One block's results; after the last block of the last stage the merge.
  void writeSearchResults(const block_results& results);
  // Closes everything, writes the flag file and removes what the search's
  // end leaves behind: for a completed search the temporary files; otherwise
  // also the results file and the flag file.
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
  // True once writing or closing the results file has failed; the flag file
  // then holds the failure.
  bool failed() const { return failed_; }

 private:
  struct protein_entry {
    std::int32_t entry = 0;
    std::int32_t frame = 0;
    bool decoy = false;
    std::string accession;
    double mass = 0;
    bool write = false;
  };
  struct sink;  // an open file and its line counter

  void writeTgfExport(const block_results& results);
  void merge(const block_results& results);
  void fail(const std::string& what);

  std::array<int, kSections> sectionLine_{};
  std::array<bool, kSections> sectionWritten_{};
  std::string resultsPath_;
  std::string relativeName_;
  std::string basePath_;
  std::string partPath_;  // the name written until the file is complete
  std::string flagPath_;
  std::map<std::int32_t, protein_entry> proteins_;
  std::array<std::string, kTempFiles> tempPath_;
  std::array<bool, kTempFiles> tempEnabled_{true, true, true, true, true, true, true};
  std::array<std::FILE*, kTempFiles> tempFile_{};
  std::array<int, kTempFiles> tempLines_{};
  std::vector<std::pair<int, int>> queryLines_;  // {query number, line in the queries file}
  std::FILE* resultsFile_ = nullptr;
  int lineCount_ = 0;
  bool noFile_ = true;
  bool finished_ = false;
  bool failed_ = false;
  std::string failure_;
  results_head head_;
  int queriesWritten_ = 0;         // query sections and summary lines so far
  int summaryQueriesWritten_ = 0;
  int tgfBlocksWritten_ = 0;
  std::vector<std::string> errorTolerantAccessions_;
};

// The process's one writer.
outfile& resultsFile();

}  // namespace vendrax
