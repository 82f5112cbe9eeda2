/*
 * Runs a search from its first stage to its last over the blocks of queries. For each stage,
 * searchStages rebuilds the modification groups from the form fields, settles the results head
 * when the stage is stage 0, and hands the blocks to one search_driver that serves the whole run.
 * The driver is given pointers and callbacks into this run instead of results of its own, so a
 * change made here between stages is seen by it. The stage and block counters in runState_ and
 * queries_ steer both loops.
 */
#include "nph_tolvex/run/program_run.h"

#include <cstdio>

#include "common/bridge/common_config.h"
#include "common/jobs/vx_uniquetask.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/seqdb/residue_frequencies.h"
#include "common/sys/file_utils.h"
#include "nph_tolvex/front/typed_names.h"
#include "nph_tolvex/model/process_data.h"
#include "nph_tolvex/model/request_context.h"
#include "nph_tolvex/run/cluster_options.h"
#include "nph_tolvex/run/cluster_protocol.h"
#include "nph_tolvex/run/search_driver.h"
#include "platform/paths.h"

namespace vendrax {

namespace {

// In modes 2 and 3: the monitor program's status file, named by its
// argument as spelt.
void writeStatusFile(const std::string& path) {
  // A file that cannot be opened is passed over, and the run ends as it would without one.
  if (std::FILE* file = openFile(path.c_str(), "w", true, platform::path_origin::given)) {
    std::fputs("Success", file);
    std::fclose(file);
  }
}
}  // namespace

// The head of the results file, once the first stage's modification groups
// are built.
void program_run::fillResultsHead(results_head& head) const {
  const mod_group& groups = *objects_.modGroups;
  head.queries = &queries_;
  head.params = &request_.params;
  head.groups = &groups;
  // Each document is handed on only when the groups made use of it; null tells the reader of the
  // head that there is none.
  head.unimod = groups.unimodLoaded ? objects_.unimod.get() : nullptr;
  head.quantitation = groups.quantitationInUse ? objects_.quantitation.get() : nullptr;
  head.enzymes = objects_.enzymes.get();
  head.maxHits = request_.params.reportSize;
  head.fields = &request_.fields;
  head.items = &request_.items;
  head.decoy = request_.settings.decoy;
  head.progressDots = !commandLine_;
  if (const vx_uniquetask* task = processData().uniqueTask()) head.taskId = task->getTaskID();
}

// What the search driver is given for the whole run.
search_run program_run::driverInputs(results_head& head, residue_frequencies& masterFrequencies) {
  search_run inputs;
  inputs.request = &request_;
  inputs.queries = &queries_;
  inputs.runState = &runState_;
  inputs.groups = objects_.modGroups.get();
  inputs.configuration = objects_.config.get();
  // The callbacks capture this run, so it must outlive the driver that calls them.
  inputs.readQueryBlock = [this](int block) { upload_.readQueryFile(block); };
  inputs.results = worker_ ? nullptr : &results_;
  inputs.head = worker_ ? nullptr : &head;
  inputs.mode = arguments_.mode;
  inputs.instance = static_cast<signed char>(instanceCharacter(arguments_.words[0]));
  inputs.nodeForm = [this] { return upload_.nodeFormText(); };
  inputs.queryFilePath = [this](int block) {
    const std::vector<std::string>& files = upload_.dataFiles();
    // A block number outside the list gives an empty path: with two files, 0 and 1 have paths,
    // while -1 and 2 give an empty string.
    return block >= 0 && static_cast<std::size_t>(block) < files.size() ? files[static_cast<std::size_t>(block)]
                                                                          : std::string();
  };
  if (worker_) {
    inputs.masterConnection = &nodeJob_.connection;
    if (nodeJob_.residueFrequenciesSent) {
      // Copied into the caller's object because the driver keeps a pointer to it beyond this call.
      for (const auto& [letter, value] : nodeJob_.residueFrequencies) masterFrequencies.add(letter, value);
      inputs.masterFrequencies = &masterFrequencies;
    }
    // The switch decides, not the size of the list, so an empty list still arrives as a non-null
    // pointer.
    if (nodeJob_.switches[kSwitchErrorTolerantPass]) inputs.masterErrorTolerantEntries = &nodeJob_.errorTolerantEntries;
    if (nodeJob_.entriesSent) inputs.masterEntries = &nodeJob_.entries;
    inputs.nodeGeneration = nodeJob_.generation;
    inputs.masterExtensions = nodeJob_.databaseNamed;
    inputs.masterSwitches = nodeJob_.switches;
  }
  return inputs;
}

// Every block of queries of one stage; the first block of the run's first
// stage was read when the job began.
void program_run::searchStageBlocks(search_driver& driver, bool firstStage) {
  process_data& data = processData();
  // Starts at the current blockIndex and does not set it back: a stage entered with blockIndex
  // still at blockCount would search nothing.
  while (queries_.blockIndex < queries_.blockCount) {
    const bool firstBlock = firstStage && queries_.blockIndex == 0;
    if (firstBlock) {
      reportThrottleSummary(request_.job);
    } else {
      upload_.readQueryFile(queries_.blockIndex);
      data.priorityResend.store(true);
      if (request_.queryLinesSeen.itModsRejected && queries_.countQueries() == 0) {
        error_reporter::report(ERR_NO_QUERIES, request_.job);
      }
    }
    if (arguments_.subCluster && !node_) runState_.subCluster = *arguments_.subCluster;
    if (firstBlock) data.updateUniqueTask(vx_uniquetask::kRunning, 0);
    driver.runSearch();
    // The second argument is true only in the last stage: with two stages it is false at index 0,
    // as the next stage reads the blocks again, and true at index 1.
    upload_.removeQueryFile(queries_.blockIndex, runState_.stageIndex >= runState_.stageCount - 1);
    // A node leaves after one block, with blockIndex still on the block it searched.
    if (node_) break;
    queries_.nextBlock();
  }
}

// The search stages, then the monitor program's status file in modes 2
// and 3.
void program_run::searchStages() {
  page_.searching();
  process_data& data = processData();
  search_form_settings& settings = request_.settings;
  form_fields& fields = request_.fields;
  mod_group& groups = *objects_.modGroups;
  results_head head;
  residue_frequencies masterFrequencies;
  // The driver holds pointers to head and masterFrequencies, so both are declared before it and
  // outlive it; head is still unfilled here.
  search_driver driver(driverInputs(head, masterFrequencies));
  const int firstStage = runState_.stageIndex;
  for (int stage = firstStage; runState_.stageIndex < runState_.stageCount;) {
    if (stage > 0) groups.reset();
    request_context context;
    context.jobNumber = request_.job;
    context.pass = runState_.stageIndex;
    context.startTime = data.startTime;
    context.icat = settings.icatFromOptions;
    context.refuseNameReadOtherwise = [this](const char* field, const std::string& name, const std::string& named) {
      return refuseNameReadOtherwise(request_, field, name, named);
    };
    groups.build(fields.value(kFieldQUANTITATION), fields.value(kFieldMODS), fields.value(kFieldIT_MODS),
                 *objects_.unimod, *objects_.quantitation, context, request_.params, request_.options);
    // Set after build, so the first stage builds from the field as sent, while a later stage and
    // the results head, which points to these fields, get the method's name.
    if (settings.icatFromOptions && request_.options.ICATQuantitationMethod[0] != '\0') {
      fields.set(kFieldQUANTITATION, request_.options.ICATQuantitationMethod);
    }
    if (!isClusterNode(getCommonClusterConfig()) && !request_.queryLinesSeen.ionsOrTagsPresent && groups.quantitationInUse) {
      error_reporter::report(ERR_QUANT_WITH_PMF, request_.job);
    }
    groups.finishComponents(request_.params, context, request_.options);
    request_.queryLines.groups = &groups;
    if (stage == 0) fillResultsHead(head);
    driver.startSearchStage(stage);
    page_.stageStarts(runState_.stageCount, runState_.stageName());
    searchStageBlocks(driver, stage == firstStage);
    reportThrottleSummary(request_.job);
    page_.stageEnds(runState_.stageCount, runState_.stageName());
    runState_.stageIndex = ++stage;
  }
  // The loop leaves stageIndex one past the end, 2 after two stages; it goes back to the last
  // stage, 1, before the page is ended.
  runState_.stageIndex = runState_.stageCount - 1;
  driver.endSearchPage();
  searchCompleted_ = true;
  // Comes last, so that "Success" is written only after every stage has run and the page has
  // ended.
  if (monitorTestMode(arguments_.mode) && !node_ && !arguments_.statusFile.empty()) {
    writeStatusFile(arguments_.statusFile);
  }
}

}  // namespace vendrax
