// The search page while a search runs and when it ends: a dot at most every
// 2 seconds, a percentage line whenever the percentage has moved on enough,
// and at the end the counts and the script that sends the browser on to
// the results report. Nothing else goes on the page from here.
//
// Times are whole seconds of the system clock, passed in so that the
// behaviour can be followed step by step.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace vendrax {

struct engine_options;

struct job_entry;

// What the progress of a stage is measured against.
struct progress_inputs {
  int stage = 0;
  int blockCount = 1;
  bool decoy = false;        // every entry is searched twice
  bool clusterNode = false;  // a node counts its own block only
  int accessionCount = 0;    // the ACCESSION list's size
  int frames = 0;            // FRAMES bits 0-5; 0 counts as six frames
  bool nucleicAcid = false;
  std::int64_t databaseEntries = 0;
  std::int64_t errorTolerantEntries = 0;  // the size of stage 1's entry set
  bool commandLine = false;
};

class search_progress {
 public:
  static constexpr int kDotsPerLine = 80;

  // out: the page (standard output in the program).
  explicit search_progress(std::FILE* out) : out_(out) {}

  // Takes the progress count (hundredths of an entry) at time now; stores
  // the percentage in the job entry (when given) and prints a dot or a
  // percentage line when 2 seconds have passed since the last call that
  // did.
  void report(std::int64_t progress, const progress_inputs& inputs, std::time_t now, job_entry* job);

  double total() const { return total_; }

 private:
  // The first call of a stage: the time, the output state and the total.
  void startStage(const progress_inputs& inputs, std::time_t now);
  // One more dot; printed unless page is null.
  void dot(std::FILE* page);

  std::FILE* out_;
  std::time_t lastCall_ = 0;
  std::time_t lastLine_ = 0;
  int lastPercent_ = 0;
  int dots_ = 0;
  int dotTarget_ = 0;
  double total_ = 1;
  bool started_[2] = {false, false};
};

// The link of the end page: the options' results script and the results
// file name ("%s?file=%s"), scrambled when the options' EncryptURL is set;
// the no-results script when there are no results. False when the name
// cannot be scrambled (reported).
bool resultsLink(const std::string& resultsFile, bool resultsExist, const engine_options& options, std::string& link);

// Prints the end of the page: the counts line and the redirect script.
void printEndPage(std::FILE* out, long sequences, double residues, const std::string& link);

}  // namespace vendrax
