#include "nph_tolvex/run/program_entry.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <new>

#include "common/bridge/common_config.h"
#include "common/bridge/engine_config.h"
#include "common/cluster/m_socket.h"
#include "common/cluster/report_sinks.h"
#include "common/jobs/control_file.h"
#include "common/jobs/fatal_hooks.h"
#include "common/jobs/vx_uniquetask.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/seqdb/seq_iter.h"
#include "common/sys/cpu_table.h"
#include "common/sys/file_utils.h"
#include "common/sys/memory.h"
#include "common/sys/string_utils.h"
#include "nph_tolvex/front/cgi_variables.h"
#include "nph_tolvex/run/cluster_node.h"
#include "nph_tolvex/run/cluster_protocol.h"
#include "nph_tolvex/run/search_driver.h"
#include "platform/heap.h"
#include "nph_tolvex/front/address_check.h"
#include "nph_tolvex/front/file_upload.h"
#include "nph_tolvex/model/form_items.h"
#include "nph_tolvex/run/job_control.h"
#include "nph_tolvex/results/results_folder.h"
#include "nph_tolvex/front/permissions.h"
#include "nph_tolvex/model/process_data.h"
#include "nph_tolvex/front/program_arguments.h"
#include "nph_tolvex/front/program_request.h"
#include "nph_tolvex/front/query_line_parser.h"
#include "nph_tolvex/front/search_field_help.h"
#include "nph_tolvex/front/search_form.h"
#include "nph_tolvex/front/search_request.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/model/mod_group.h"
#include "nph_tolvex/model/query.h"
#include "nph_tolvex/model/query_list.h"
#include "nph_tolvex/model/request_context.h"
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/results/outfile.h"
#include "quorlib/chemistry/vx_enzymes_file.h"
#include "quorlib/chemistry/vx_fragmentation_rules_file.h"
#include "quorlib/config/vx_datfile.h"
#include "quorlib/security/vx_security_session.h"
#include "quorlib/xml/vx_quantitation_file.h"
#include "quorlib/xml/vx_unimod_file.h"

namespace vendrax {

namespace {

// The first stretch of the heap backed by huge pages; a search of a few
// hundred spectra against the common modifications stays within it.
constexpr std::size_t kHugePageHeapReserve = std::size_t{64} << 20;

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

// What one run of the program owns from its start to its end: the files it
// reads, the one search request, the request's reader and the results
// writer.
struct program_run {
  program_run() : upload(request) {}
  program_objects objects;
  search_request request;
  file_upload upload;
  outfile results;
  node_job nodeJob;  // on a cluster node: the master's job
  bool worker = false;
};

bool isClusterNode() {
  return getCommonClusterParams().isEnabled() && getCommonClusterConfig().role >= 0;
}

// What the fatal path of the reporter does last, after the fatal-error hook:
// the socket layer is closed and the files of the unfinished search go (on a
// cluster node, those of the master's job).
void endRunEarly(int job) {
  closeSocketLibrary(job);
  deleteTempFiles(false, processData().resultsFile().c_str());
  removeNodeJobFiles();
}

// The options given by the program's caller.
void applyOptions(const program_arguments& arguments) {
  process_data& data = processData();
  data.noHtmlOutput = arguments.baseMode() == kModeBareOutput;
  if (arguments.resultsFile) data.resultsFileGiven = true;
  data.commandLineRun = arguments.commandLine;
  if (arguments.taskId) {
    auto task = std::make_unique<vx_uniquetask>(taskIdFromText(*arguments.taskId));
    if (task->getStatus() != vx_uniquetask::kNew || task->lastErrorCode() != vx_uniquetask::kNoError) {
      error_reporter::report(ERR_TASKID_INVALID, process_data::kInitialJobNumber,
                             std::strtod(arguments.taskId->c_str(), nullptr) + 0.1);
      return;
    }
    data.setUniqueTask(task.release());
    setFatalErrorCallback(taskFatalErrorHook);
  }
  if (arguments.sessionId) {
    auto session = std::make_unique<vx_security_session>(*arguments.sessionId);
    if (!session->isOk()) {
      const char* referer = std::getenv("HTTP_REFERER");
      error_reporter::report(ERR_SESSION_INVALID, process_data::kInitialJobNumber,
                             urlEncode(referer ? referer : "").c_str(), session->lastErrorText().c_str());
    }
    data.setSession(std::move(session));
  }
  if (arguments.jobNumber) data.setJobNumber(*arguments.jobNumber);
}

// When the main configuration file is missing: where it was looked for,
// for the message that says so. The program finds it from the cgi folder of
// the installation, its working directory.
std::string whereConfigurationWasSought() {
  std::error_code ignored;
  if (std::filesystem::exists(kMainConfigFile, ignored)) return std::string();
  const std::string& directory = processData().workingDirectory;
  const std::string sought = (std::filesystem::path(directory) / kMainConfigFile).lexically_normal().string();
  return " (looked for " + sought + ", which is " + kMainConfigFile + " from the working directory " + directory +
         "; run the program from the cgi folder of the installation)";
}

// The main configuration file and what is taken from it.
bool readConfiguration(program_objects& objects, engine_options& options) {
  vx_datfile& config = *objects.config;
  config.setFindFileTimeout(10);
  config.setFileName(kMainConfigFile);
  config.readFile();
  const int job = processData().jobNumber();
  if (!config.isOk()) {
    error_reporter::report(ERR_IN_CONFIGURATION_FILE, job,
                           (config.lastErrorText() + whereConfigurationWasSought()).c_str());
    return false;
  }
  if (!config.lastErrorText().empty()) {
    error_reporter::report(ERR_IN_CONFIGURATION_FILE_QUIET, job, config.lastErrorText().c_str());
  }
  setCommonConfig(*config.getTolvexOptions(), *config.getClusterParams());
  copyEngineOptions(*config.getTolvexOptions(), options);
  fatalHookContext().clusterRole = getCommonClusterConfig().role;
  return true;
}

// The chemistry files.
bool readChemistryFiles(program_objects& objects) {
  const int job = processData().jobNumber();
  vx_enzymes_file& enzymes = *objects.enzymes;
  enzymes.setDefaults();
  enzymes.setFileName(objects.config->getTolvexFiles()->getEnzymesFileName());
  enzymes.readFile();
  if (!enzymes.isOk()) {
    error_reporter::report(ERR_IN_ENZYME_FILE, job, enzymes.getFileName().c_str(), enzymes.lastErrorText().c_str());
  }
  vx_fragmentation_rules_file& rules = *objects.fragmentationRules;
  rules.readFile();
  if (!rules.isOk()) {
    error_reporter::report(ERR_FRAGMENTATION_RULES, job, rules.lastErrorText().c_str());
    return false;
  }
  return true;
}

// A request on the command line: the form items come from the
// name/value arguments (the program's own options left out), and the
// request is handed to the upload reader as the multipart body a browser
// would post, with the peak list named by FILE as its uploaded file, so that
// it is read, converted and searched as a posted form is.
void readCommandLineIntake(const program_arguments& arguments, file_upload& upload) {
  const command_line_request request = splitCommandLineRequest(arguments.words);
  if (!checkCommandLineRequest(request, processData().jobNumber())) return;
  std::vector<const char*> pairs;
  for (const std::string& word : request.words) pairs.push_back(word.c_str());
  form_items items;
  if (!readCommandLineRequest(static_cast<int>(pairs.size()), pairs.data(), items)) return;
  std::string body, boundary;
  if (!buildRequestBody(items, request.peakListPath, body, boundary)) return;
  std::FILE* stream = openRequestBody(body, boundary);
  if (stream == nullptr) return;
  upload.run.body = stream;
  upload.readUpload();
  upload.run.body = nullptr;
  std::fclose(stream);
}

// The head of the results file, once the first stage's modification groups
// are built.
void fillResultsHead(const program_objects& objects, const search_request& request, results_head& head) {
  const mod_group& groups = *objects.modGroups;
  head.queries = &queryList();
  head.params = &request.params;
  head.groups = &groups;
  head.unimod = groups.unimodLoaded ? objects.unimod.get() : nullptr;
  head.quantitation = groups.quantitationInUse ? objects.quantitation.get() : nullptr;
  head.enzymes = objects.enzymes.get();
  head.maxHits = request.params.reportSize;
  head.fields = &request.fields;
  head.items = &request.items;
  head.decoy = request.settings.decoy;
  head.progressDots = !processData().commandLineRun;
  if (const vx_uniquetask* task = processData().uniqueTask()) head.taskId = task->getTaskID();
}

// Every block of queries of one stage; the first block of the run's first
// stage was read when the job began.
void searchStageBlocks(program_run& run, search_driver& driver, const program_arguments& arguments,
                       bool firstStage) {
  process_data& data = processData();
  query_list& queries = queryList();
  const bool node = isClusterNode();
  while (queries.blockIndex < queries.blockCount) {
    const bool firstBlock = firstStage && queries.blockIndex == 0;
    if (firstBlock) {
      reportThrottleSummary(data.jobNumber());
    } else {
      run.upload.readQueryFile(queries.blockIndex);
      data.priorityResend.store(true);
      if (run.request.queryLinesSeen.itModsRejected && queries.countQueries() == 0) {
        error_reporter::report(ERR_NO_QUERIES, data.jobNumber());
      }
    }
    if (arguments.subCluster && !node) data.subCluster = *arguments.subCluster;
    if (firstBlock) data.updateUniqueTask(vx_uniquetask::kRunning, 0);
    driver.runSearch();
    run.upload.removeQueryFile(queries.blockIndex);
    if (node) break;
    queries.nextBlock();
  }
}

// The search stages.
void runStages(program_run& run, const program_arguments& arguments) {
  process_data& data = processData();
  program_objects& objects = run.objects;
  search_request& request = run.request;
  form_fields& fields = request.fields;
  const search_form_settings& settings = request.settings;
  mod_group& groups = *objects.modGroups;
  results_head head;
  search_run inputs;
  inputs.request = &request;
  inputs.groups = &groups;
  inputs.configuration = objects.config.get();
  inputs.readQueryBlock = [&run](int block) { run.upload.readQueryFile(block); };
  inputs.results = run.worker ? nullptr : &run.results;
  inputs.head = run.worker ? nullptr : &head;
  inputs.mode = arguments.mode;
  inputs.instance = static_cast<signed char>(data.instanceChar);
  inputs.nodeForm = [&run] { return run.upload.nodeFormText(); };
  inputs.queryFilePath = [&run](int block) {
    const std::vector<std::string>& files = run.upload.dataFiles();
    return block >= 0 && static_cast<std::size_t>(block) < files.size() ? files[static_cast<std::size_t>(block)]
                                                                          : std::string();
  };
  residue_frequencies masterFrequencies;
  if (run.worker) {
    inputs.masterConnection = &run.nodeJob.connection;
    if (run.nodeJob.residueFrequenciesSent) {
      for (const auto& [letter, value] : run.nodeJob.residueFrequencies) masterFrequencies.add(letter, value);
      inputs.masterFrequencies = &masterFrequencies;
    }
    if (run.nodeJob.switches[kSwitchErrorTolerantPass])
      inputs.masterErrorTolerantEntries = &run.nodeJob.errorTolerantEntries;
  }
  search_driver driver(std::move(inputs));
  const int firstStage = data.stageIndex;
  for (int stage = firstStage; data.stageIndex < data.stageCount;) {
    if (stage > 0) groups.reset();
    const request_context context{data.jobNumber(), data.stageIndex, data.startTime, settings.icatFromOptions};
    groups.build(fields.value(kFieldQUANTITATION), fields.value(kFieldMODS), fields.value(kFieldIT_MODS),
                 *objects.unimod, *objects.quantitation, context, request.params, request.options);
    if (settings.icatFromOptions && request.options.ICATQuantitationMethod[0] != '\0') {
      fields.set(kFieldQUANTITATION, request.options.ICATQuantitationMethod);
    }
    if (!isClusterNode() && !request.queryLinesSeen.ionsOrTagsPresent && groups.quantitationInUse) {
      error_reporter::report(ERR_QUANT_WITH_PMF, data.jobNumber());
    }
    groups.finishComponents(request.params, context, request.options);
    request.queryLines.groups = &groups;
    if (stage == 0) fillResultsHead(objects, request, head);
    driver.startSearchStage(stage);
    if (!data.commandLineRun && data.stageCount > 1) std::printf("Search stage: %s<BR>\n", data.stageName());
    searchStageBlocks(run, driver, arguments, stage == firstStage);
    reportThrottleSummary(data.jobNumber());
    if (!data.commandLineRun && data.stageCount > 1) std::printf("%s complete<BR>\n", data.stageName());
    std::fflush(stdout);
    data.stageIndex = ++stage;
  }
  data.stageIndex = data.stageCount - 1;
  driver.endSearchPage();
}

// In modes 2 and 3: the monitor program's status file.
void writeStatusFile(const std::string& path) {
  if (std::FILE* file = openFile(path.c_str(), "w")) {
    std::fputs("Success", file);
    std::fclose(file);
  }
}

// The end of every run that got as far as reading its request; from here
// a termination signal no longer ends it.
void endRun(program_run& run) {
  endTerminationWatch();
  process_data& data = processData();
  data.updateUniqueTask(vx_uniquetask::kFinished, 0);
  data.releaseUniqueTask();
  closeSocketLibrary(data.jobNumber());
  run.results.completed = true;
  run.results.finish();
  run.upload.reset(true);
  if (data.commandLineRun) std::printf("SUCCESS\n%s\n", data.resultsFile().c_str());
  std::fflush(stdout);
}

int runProgram(const program_arguments& arguments) {
  program_run run;
  search_request& request = run.request;
  const engine_options& options = request.options;
  process_data& data = processData();
  data.startTime = std::time(nullptr);
  setFatalErrorCallback(fatalErrorHook);
  error_reporter::setFatalClosingStep(endRunEarly);
  resetErrorCounters();
  // The working directory, or a fallback when it cannot be read.
  char directory[256];
  data.workingDirectory = ::getcwd(directory, sizeof directory) ? directory : process_data::kFallbackWorkingDirectory;
  data.instanceChar = instanceCharacter(arguments.words[0]);
  if (!arguments.validMode()) {
    error_reporter::report(ERR_INVALID_CMD_LINE_NUM, -1, arguments.words[1].c_str());
    return 0;
  }
  if (!arguments.workerRun()) applyOptions(arguments);
  setCommandLineMode(data.commandLineRun);
  if (!data.commandLineRun && !arguments.forked && !data.noHtmlOutput) printCgiHead();
  if (!readConfiguration(run.objects, request.options)) return 0;
  const bool node = isClusterNode();
  if (!node) {
    if (countActiveJobs() >= options.MaxConcurrentSearches) {
      error_reporter::report(ERR_RAN_OUT_OF_JOB_SLOTS, data.jobNumber());
      return 0;
    }
    data.cpus().init(cpu_table::kColumns, *run.objects.config, 0);
    data.cpus().applyAffinity();
  }
  if (!arguments.workerRun() && !arguments.forked && !data.commandLineRun && options.ForkForUnixApache) {
    restartInBackground(arguments);
  }
  startTerminationWatch();
  if (!data.commandLineRun && !data.noHtmlOutput) {
    printSearchTitle(options.LogoImageFile, options.TolvexMessage);
  }
  if (!readChemistryFiles(run.objects)) return 0;
  data.stageCount = 1;
  data.stageIndex = 0;
  file_upload& upload = run.upload;
  if (arguments.workerRun()) {
    // A cluster worker: only on a node, and only when its caller (the node
    // service) gave the command line. The master sends the job; a
    // connection that ends first ends the run.
    if (!node || !arguments.fromCaller) return 0;
    const std::vector<std::string> numbers(arguments.words.begin() + 2, arguments.words.end());
    if (!clusterNodeLoop(numbers, run.nodeJob)) return 0;
    run.worker = true;
    data.setJobNumber(run.nodeJob.job);
    getCommonClusterConfig().nodeProcessors = run.nodeJob.processors;
    data.cpus().init(cpu_table::kColumns, *run.objects.config, run.nodeJob.processors);
    data.cpus().applyAffinity();
    upload.setNodeFormText(std::move(run.nodeJob.form));
    upload.setNodeQueryFile(run.nodeJob.queryFile);
    setNodeCgiLines(run.nodeJob.environment);
    // A node's queries name instruments and query-only modifications by
    // their places in the master's lists.
    upload.request().params.instrumentNames = run.nodeJob.instruments;
    upload.request().params.queryOnlyModNames = run.nodeJob.queryOnlyModNames;
  } else {
    // The results file; it gives the job number when none was given.
    int jobNumber = data.jobNumber();
    const std::int64_t taskId = data.uniqueTask() ? data.uniqueTask()->getTaskID() : 0;
    const std::unique_lock files = holdRunFiles();
    run.results.openResultsFile(arguments.resultsFile ? arguments.resultsFile->c_str() : nullptr, taskId, &jobNumber,
                                options);
    data.setJobNumber(jobNumber);
    data.setResultsFile(run.results.basePath());
  }
  prepareOutOfMemoryMessage(data.jobNumber());
  // The request.
  upload.run.monitorTest = monitorTestMode(arguments.mode);
  if (arguments.requestOnCommandLine()) {
    readCommandLineIntake(arguments, upload);
  } else {
    upload.readUpload();
  }
  if (run.worker) {
    // The node searches the one block the master sent.
    queryList().blockCount = 1;
    queryList().severalBlocks = run.nodeJob.blockCount > 1;
  }
  if (upload.dataFiles().empty()) {
    error_reporter::report(ERR_NO_QUERIES, data.jobNumber());
    endRun(run);
    return 0;
  }
  // The request's checks and its peak list turned into query files.
  search_form_inputs inputs;
  inputs.mode = arguments.mode;
  inputs.clusterNode = node;
  // A node searches the one stage the master asks for: the error-tolerant
  // second pass when the master's switch says so, else the ordinary one.
  if (run.worker) inputs.stage = run.nodeJob.switches[kSwitchErrorTolerantPass] ? 1 : 0;
  inputs.commandLine = arguments.requestOnCommandLine();
  inputs.enzymes = run.objects.enzymes.get();
  inputs.databases = run.objects.config->getDatabases();
  const form_fields& fields = request.fields;
  validateSearchForm(request, inputs, nullptr);
  data.stageCount = request.settings.stageCount;
  if (run.worker) {
    data.stageIndex = inputs.stage;
    data.stageCount = inputs.stage + 1;
  }
  if (request.settings.subCluster) data.subCluster = *request.settings.subCluster;
  applySecurityPermissions(request);
  verify_request verify;
  verify.email = fields.value(kFieldUSEREMAIL);
  verify.mode = arguments.mode;
  verify.clusterEnabled = getCommonClusterParams().isEnabled();
  verify.clusterRole = getCommonClusterConfig().role;
  runVerifyScript(verify);
  upload.convertPeakList();
  showAdvert();
  if (!data.commandLineRun) {
    std::printf("Finished uploading search details%s...<BR>\n", fields.hasValue(kFieldFILE) ? " and file" : "");
    if (!isBlankLine(fields.value(kFieldUSEREMAIL).c_str()) && options.EmailUsersEnabled) {
      std::printf("<B>IMPORTANT:</B> If you get disconnected or choose not to wait for your search results<BR>");
      std::printf("DO NOT RESUBMIT THE SEARCH. Your results will be sent by email when the search is complete<BR>\n");
    }
  }
  request.params.setupInstruments(fields.value(kFieldINSTRUMENT).c_str(), *run.objects.fragmentationRules);
  if (request.queryLinesSeen.autoChargeApplicable) request.options.AutoSelectCharge = false;
  if (upload.dataFiles().empty()) {
    endRun(run);
    return 0;
  }
  if (!data.commandLineRun) std::printf("\n\nSearching....<BR>\n");
  std::fflush(stdout);
  // The search.
  runStages(run, arguments);
  if (monitorTestMode(arguments.mode) && !node && !arguments.statusFile.empty()) writeStatusFile(arguments.statusFile);
  endRun(run);
  return 0;
}

}  // namespace

int runSearchProgram(int argc, char** argv) {
  // A search builds tens of MiB of records on the first thread's heap (the
  // modification documents, the queries, the results): backed by huge pages
  // they cost a few page faults instead of thousands.
  platform::use_huge_page_heap(kHugePageHeapReserve);
  registerReportSinks();
  const char* queryString = std::getenv("QUERY_STRING");
  if (argc == 2 && !argumentsFromQueryString(queryString)) {
    const std::string only = argv[1];
    if (only == "--version") {
      std::printf("%s - Version %s\n", argv[0], kProgramVersion);
      return 0;
    }
    if (only == "--help") {
      std::fputs(searchFieldsHelp(argv[0]).c_str(), stdout);
      return 0;
    }
  }
  if (argc < 2) {
    printUsage(argc == 1 ? argv[0] : "nph-tolvex1");
    return 0;
  }
  const program_arguments arguments = readProgramArguments(argc, argv, queryString);
  if (arguments.words.size() < 2) std::exit(0);
  try {
    const int code = runProgram(arguments);
    endTerminationWatch();
    return code;
  } catch (const std::bad_alloc&) {
    outOfMemoryHandler();
    return 255;
  }
}

}  // namespace vendrax
