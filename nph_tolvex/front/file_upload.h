// The request reader of the search program: the object of one run that
// reads the posted search form once (a multipart/form-data body on standard
// input, or on a cluster node the form text the master sent), keeps its
// form items (form_items.h), copies the uploaded peak list verbatim into the
// temporary ".tmp" file, converts that peak list into query lines, sorts them
// by mass and writes them as numbered query files ("<base>.que.N"), which the
// search reads back block by block.
//
// Every temporary file is named after the upload base name (the results
// file's path) plus its extension; on a cluster node, where that base name
// is empty, after InterFileBasePath and the results file's name. Every file
// it creates is made in the results file's folder as the search's own
// (results_folder.h): exclusively, never through a link or over a file
// that is not ours, readable and writable by the owner and the product's
// group only. Every buffer that the request fills is bounded: the boundary (255
// characters), a line of the peak list or a query line (299,999
// characters); longer input is refused with its numbered message, never cut
// into two.
//
// Order of use in one run: readUpload; the search form validation (which
// sets the request's format, default charge and precursor); convertPeakList;
// then per stage and block readQueryFile and removeQueryFile. Failures are numbered
// messages of the reporter; when a message that ends the search returns
// (tests), the operation stops and leaves the object consistent.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/sys/text_scanner.h"
#include "nph_tolvex/model/form_items.h"

namespace vendrax {

class query;
class query_info;
class query_list;
class results_folder;
struct search_request;

// The indexes of the peak-list formats (kPeakListFormats of the search
// form).
enum peak_list_format : int {
  kFormatGeneric = 0,
  kFormatSequest = 1,
  kFormatFinnigan = 2,
  kFormatMicromass = 3,
  kFormatPks = 4,
  kFormatPkm = 5,
  kFormatSciex = 6,
  kFormatBrukerReport = 7,
  kFormatBrukerXml = 8,
  kFormatMzData = 9,
};
// The first line of a Bruker report file; it also ends the embedded
// parameters of an uploaded file.
inline constexpr const char kBrukerReportMarker[] = "/#########################";

// What the program's entry tells the reader about the run, and when the
// reader finished reading the request.
struct upload_run {
  std::string resultsFile;      // the results file's path: the base name of the temporary files
  std::string resultsFileName;  // on a cluster node: the results file's name relative to InterFileBasePath
  std::string workingDirectory;  // the cgi folder: schemas are found from it
  bool bareOutput = false;      // mode 5: no page, and no copies of the body
  bool monitorTest = false;     // modes 2 and 3: the monitor program's test searches
  std::FILE* body = nullptr;    // the request body; null: standard input
  std::size_t window = text_scanner::kWindow;  // the largest read window of the body
  std::time_t uploadEnd = 0;    // set by readUpload once the body has been read
};

// One stored query line of the conversion: its first relative mass, its
// offset in the ".tmp" file and its charge mask.
struct query_sort_record {
  double mass = 0;
  std::int64_t offset = 0;
  std::int32_t chargeMask = 0;
};

class file_upload final : public upload_sink {
 public:
  static constexpr std::size_t kBoundaryRoom = 256;   // "--" and the boundary text, with its end
  static constexpr std::size_t kLookAhead = 300000;   // characters kept ahead of the reading position
  static constexpr std::size_t kLineRoom = 300000;    // a peak-list or query line, with its end
  static constexpr int kMaxPeaks = 10000;             // fragment ions of one spectrum (9,999 kept)
  static constexpr int kPmfQueryLimit = 1000;         // queries of a PMF search
  static constexpr int kLongestPeptideCap = 1000;
  // The longest value of a form part: what the look-ahead holds besides a
  // boundary.
  static constexpr std::size_t kItemRoom = kLookAhead - kBoundaryRoom;
  // The "_NAME=value" lines of an uploaded file or query area that one
  // request keeps: at most this many, with at most this many characters of
  // names and values together (message 59 for the first one refused).
  static constexpr int kExtraItemLimit = 1000;
  static constexpr std::size_t kExtraByteLimit = 1 << 20;

  // The reader fills the request's form items and reads its settings, reads
  // the block's queries into queries and makes its files in folder (the
  // results file's).
  file_upload(search_request& request, query_list& queries, results_folder& folder);
  file_upload(const file_upload&) = delete;
  file_upload& operator=(const file_upload&) = delete;
  ~file_upload() override;

  // ---- the intake
  // reset(false); node and master flags from the cluster record; the upload
  // base name; openNodeForm; openRequestBody; readBoundary; readParts;
  // buildNodeForm.
  void readUpload();
  // On a cluster node: scans the form text the master sent (setNodeFormText).
  void openNodeForm();
  // Outside a node: scans standard input with the length of CONTENT_LENGTH
  // (message 270 when it reads as 0); the copies of the body as the engine
  // options and the mode ask.
  void openRequestBody();
  // The boundary from CONTENT_TYPE or the first input line (messages 55, 56).
  void readBoundary();
  // The parts of the body: form items, the uploaded file or query area copied
  // into the ".tmp" file, embedded NAME=value parameters (messages 57, 59,
  // 72, 259, 583). Appends the ".tmp" path to the data files.
  void readParts();
  // On the master of a cluster search: the form items as multipart text for
  // the nodes (nodeFormText).
  void buildNodeForm();
  // Deletes the scanner, closes the ".tmp" file, empties the data files, the
  // sort records, the counters and the title; with clearBaseName also the
  // upload base name.
  void reset(bool clearBaseName);
  // Removes the ".inp" copy of the request's body: a request refused before
  // anyone is known to have sent it keeps nothing of its body.
  void dropRequestCopy();

  // ---- peak-list conversion and query files
  // Recognises the peak-list format of the ".tmp" file, reads it into query
  // lines, checks and stores each, sorts them and writes the query files.
  void convertPeakList();
  // Parses each produced line once and stores those that make a query in
  // the ".tmp" file with a sort record; false when storing must stop
  // (message 111).
  bool storeQueryLines(const std::vector<std::string>& lines, int lineNumber);
  // Sorts the records by mass and computes the longest peptide.
  void sortQueries();
  // Copies the stored lines in sorted order into the query files, a new
  // file whenever SplitDataFileSize bytes or SplitNumberOfQueries queries
  // are reached; removes the ".tmp" file.
  void writeQueryFiles();
  // Reads the block's query file and hands each line to parseQueryLine. A
  // line longer than the line buffer is message 60, never taken as two.
  void readQueryFile(int block);
  // Removes the block's query file once the run's last stage has searched
  // it (on a node, its one query file at once).
  void removeQueryFile(int block, bool lastStage);

  // ---- re-search of earlier queries
  // Collects the names of the text's IT_MODS(...) qualifiers into the
  // request's error-tolerant modification names and the first name of each
  // INSTRUMENT(...) into its instrument names (messages 492, 494 for a
  // qualifier without its ")").
  void collectQualifierNames(std::string_view text, int lineNumber);
  // The query number of the QUERY(n) qualifier that starts at `at` on a
  // line of the query area; none after message 88 for a number that is not
  // whole ("QUERY(2abc)", "QUERY()", no ")"), or 572 when the line asks
  // again (askedAgain: a second QUERY() follows).
  std::optional<int> researchedQuery(const std::string& line, std::size_t at, int lineNumber, bool askedAgain);
  // The arguments of every qualifier keyword (such as "IT_MODS(", any case)
  // in the text, split as every list of names is (splitListedNames) and
  // %-decoded, in names (emptied first); false after the message for a
  // qualifier without its ")".
  bool splitQualifierArguments(std::string_view text, int message, int lineNumber, std::string_view keyword,
                               std::vector<std::string>& names);
  // Completes every query area line that asked for QUERY(n) with query n's
  // charge and fragment ions (several lines may ask for one query, each
  // with its own qualifiers, and each is searched) from the earlier results
  // file the form item
  // INTERMEDIATE names, and appends it to the ".tmp" file (messages 76, 397,
  // 398). The earlier results file is opened by its file name alone in this
  // search's results folder.
  void mergeResearchQueries();

  // ---- the copies of the body (called by the text scanner)
  void noData() override;
  void copyToLastQueryFile(const char* data, std::size_t count, std::int64_t offset) override;
  void copyToInputFile(const char* data, std::size_t count, std::int64_t offset) override;
  void lengthMismatch(std::int64_t bytesRead, std::int64_t expectedSize) override;

  // ---- state
  upload_run run;
  search_request& request() const { return request_; }
  query_list& queries() const { return queries_; }

  // The request's data files: the ".tmp" path after readUpload, the query
  // file paths in block order after convertPeakList.
  const std::vector<std::string>& dataFiles() const { return dataFiles_; }
  const std::string& uploadedFileName() const { return uploadedFileName_; }
  // A temporary file's path: the base name (or InterFileBasePath and the
  // results file's name) with the extension (".tmp", ".que.3").
  std::string tempPath(const std::string& extension) const;

  // The form text for a node (master), and the text a node received.
  const std::string& nodeFormText() const { return nodeForm_; }
  void setNodeFormText(std::string text) { nodeForm_ = std::move(text); }
  // A node's one query file, as the master sent it.
  void setNodeQueryFile(std::string path) { nodeQueryFile_ = std::move(path); }

  // Lines stored by the conversion so far.
  int storedQueryCount() const { return storedQueries_; }
  // Results of sortQueries and writeQueryFiles: the lines written, the most
  // queries of one file, the longest peptide (residues) the queries' masses
  // allow.
  int storedLineCount() const { return storedLines_; }
  int largestFileQueryCount() const { return largestFileQueries_; }
  int longestPeptide() const { return longestPeptide_; }

  // The title carried from one generic-format block to the next.
  std::string& titleBuffer() { return title_; }

 private:
  // The parts of the body.
  void skipPartHeaders();
  void readFilePart();
  void readQueryArea();
  // The query box is skipped where a file is given, whichever part comes
  // first: its first line that is not blank, read before it (empty for a
  // blank box); warning 585 names the box with that line; a box read
  // before the file's part is undone (its ".tmp" and ".rep" lines and the
  // names its lines added to the request).
  std::string queryBoxFirstLine() const;
  void noteQueryBoxSkipped() const;
  void dropQueryArea();
  void readFieldValue(const std::string& name);
  // The NAME=value lines at the head of the uploaded file or query area
  // (and the comment and blank lines among them), counted in headLines_; a
  // field given again is named (message 583) and its later value kept.
  bool readEmbeddedParameters(form_items& target);
  void addExtraItem(form_items& target, std::string_view name, const std::string& value);
  bool copyFileBody(bool queryArea);
  void readQueryAreaLine(const std::string& line, int lineNumber);
  // Moves to the next boundary; false when there is none. closing tells
  // whether it is the closing one.
  bool skipToBoundary(bool& closing);
  bool openTmp();
  void closeFiles();
  // The ".inp" copy is written as ".inp.tmp" and becomes ".inp" only whole:
  // keepInputCopy, at the end of the body, flushes, closes and renames it
  // (a failure is inputCopyFailed); discardInputCopy closes and removes an
  // unfinished one.
  void keepInputCopy();
  void discardInputCopy();
  // The folder of the temporary files (results_folder.h): the results
  // file's, opened once.
  results_folder& tempFolder() const;
  // A temporary file (tempPath(extension)) with fopen's mode letters: "w"
  // and "w+" make it as this search's file, never through a link or over a
  // file that is not ours; "r" opens it again. With report, a failure is
  // message 12. Null on failure.
  std::FILE* openTempFile(const std::string& extension, const char* mode, bool report = true) const;
  // Message 531 for the file that could not be written at step ("write",
  // "close", "rename"), with errno's reason; it ends the search.
  void writeFailed(const char* step, const std::string& path) const;
  // The ".inp" copy could not be written at step ("<name>.inp.tmp", or
  // renamed to "<name>.inp"): it is removed, then writeFailed.
  void inputCopyFailed(const char* step);

  search_request& request_;
  query_list& queries_;
  results_folder& folder_;
  std::vector<std::string> dataFiles_;
  std::string nodeQueryFile_;
  std::string baseName_;
  std::string boundary_;  // "--" and the boundary text, shorter than kBoundaryRoom
  std::unique_ptr<text_scanner> scanner_;
  bool clusterNode_ = false;
  bool clusterMaster_ = false;
  std::string uploadedFileName_;
  bool fileStored_ = false;
  // The "_NAME=value" items kept for this request and whether one was refused.
  int extraItems_ = 0;
  std::size_t extraBytes_ = 0;
  bool extraRefused_ = false;
  form_items embeddedItems_;  // from the query area, kept apart until the end
  std::string queryBoxLine_;  // the query box's first line that is not blank
  // The request's error-tolerant modification and instrument names before
  // the query area was read.
  std::pair<std::size_t, std::size_t> areaNamesBefore_;
  std::string tmpPath_;
  std::FILE* tmpFile_ = nullptr;
  std::FILE* inputCopy_ = nullptr;  // the ".inp" copy of the body
  std::vector<query_sort_record> sortRecords_;
  // The re-search: the query area's lines that asked for QUERY(n), each
  // with n and its offset in the ".rep" file; the earlier results file.
  struct research_record {
    int query = 0;
    std::int64_t offset = 0;
    int line = 0;  // the line of the query area that asks for it
  };
  std::vector<research_record> research_;
  std::FILE* repFile_ = nullptr;
  std::string intermediateName_;
  int areaLine_ = 0;  // lines of the query area read
  // Lines at the head of the upload read as parameters: not copied to the
  // ".tmp" file, they are counted so that every message names a line as
  // the user's file numbers it.
  int headLines_ = 0;
  // One line of a query file, kLineRoom characters: allocated once for the
  // upload, not once per block.
  std::string queryLine_;
  std::string& queryLineBuffer();
  int storedQueries_ = 0;     // lines stored
  int storedCandidates_ = 0;  // their queries, one per candidate charge state
  int leftOut_ = 0;           // spectra and masses left out, each named by a message
  std::unique_ptr<query> scratchQuery_;  // each stored line is parsed into these
  std::unique_ptr<query_info> scratchInfo_;
  std::string title_;
  std::string nodeForm_;
  // query files
  int storedLines_ = 0;
  int largestFileQueries_ = 0;
  int longestPeptide_ = 0;
};

}  // namespace vendrax
