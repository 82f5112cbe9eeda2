// The run of one search as the program's entry drives it: what the run owns
// from its start to its end and its phases. Only the entry's own files
// include it: program_entry.cpp (start, request, end), program_stages.cpp
// (the search stages) and program_results_mail.cpp (the results mail).
#pragma once

#include <memory>
#include <string>

#include "nph_tolvex/front/file_upload.h"
#include "nph_tolvex/front/program_arguments.h"
#include "nph_tolvex/front/search_request.h"
#include "nph_tolvex/model/mod_group.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/results/outfile.h"
#include "nph_tolvex/results/results_folder.h"
#include "nph_tolvex/run/cluster_node.h"
#include "nph_tolvex/run/job_control.h"
#include "nph_tolvex/run/program_page.h"
#include "nph_tolvex/run/search_run.h"
#include "quorlib/chemistry/vx_enzymes_file.h"
#include "quorlib/chemistry/vx_fragmentation_rules_file.h"
#include "quorlib/config/vx_datfile.h"
#include "quorlib/xml/vx_quantitation_file.h"
#include "quorlib/xml/vx_unimod_file.h"

namespace vendrax {

class search_driver;

// The files the run reads and what it builds of them: the main
// configuration file, the chemistry files, the modification groups of the
// current stage and the documents they read.
struct program_objects {
  std::unique_ptr<vx_datfile> config = std::make_unique<vx_datfile>();
  std::unique_ptr<vx_enzymes_file> enzymes = std::make_unique<vx_enzymes_file>();
  std::unique_ptr<vx_fragmentation_rules_file> fragmentationRules = std::make_unique<vx_fragmentation_rules_file>();
  std::unique_ptr<mod_group> modGroups = std::make_unique<mod_group>();
  std::unique_ptr<vx_unimod_file> unimod = std::make_unique<vx_unimod_file>();
  std::unique_ptr<vx_quantitation_file> quantitation = std::make_unique<vx_quantitation_file>();
};

// What one run of the program owns from its start to its end, and its
// phases in the order runProgram takes them. The run hands its request, its
// block of queries and its results folder down by reference; the
// process-wide run record (process_data.h) keeps what job control, the
// termination signals and the fatal hooks reach, and the folder is recorded
// for them (recordRunFolder) for as long as it exists.
class program_run {
 public:
  explicit program_run(const program_arguments& arguments) : arguments_(arguments) {}
  ~program_run() { endTerminationWatch(); }
  program_run(const program_run&) = delete;
  program_run& operator=(const program_run&) = delete;

  // Each phase returns false when the run ends with it.
  bool readArguments();
  bool admit();
  bool takeJob();
  bool readRequest();
  bool validateRequest();
  void searchStages();
  // The end of every run that got as far as reading its request; from here
  // a termination signal no longer ends it.
  void end();

 private:
  // Forgets the recorded folder when the run's files are done with.
  struct folder_record {
    explicit folder_record(results_folder& folder) : folder(folder) {}
    ~folder_record() { recordRunFolder(nullptr, false); }
    results_folder& folder;
  };

  void setJob(int number);
  void applyOptions();
  bool readConfiguration();
  bool readChemistryFiles();
  bool takeMastersJob();
  void takeMastersRules();
  void takeMastersSwitches();
  bool resultsOverInput() const;
  void openResultsFile();
  void readCommandLineIntake();
  void fillResultsHead(results_head& head) const;
  search_run driverInputs(results_head& head, residue_frequencies& masterFrequencies);
  void searchStageBlocks(search_driver& driver, bool firstStage);
  bool mailWillBeSent() const;
  void mailResults(bool browserGone);

  const program_arguments& arguments_;
  program_objects objects_;
  search_request request_;
  query_list queries_;
  run_state runState_;
  // The folder outlives the reader and the writer, which make their files
  // in it.
  results_folder folder_;
  folder_record folderRecord_{folder_};
  file_upload upload_{request_, queries_, folder_};
  outfile results_{folder_};
  node_job nodeJob_;  // on a cluster node: the master's job
  program_page page_;
  std::string workingDirectory_;
  bool worker_ = false;
  bool node_ = false;
  bool commandLine_ = false;
  bool mailPromised_ = false;     // the page said the results go by e-mail
  bool searchCompleted_ = false;  // every stage ran and the end page was written
};

}  // namespace vendrax
