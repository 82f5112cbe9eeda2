#include "nph_tolvex/run/program_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <new>

#include "common/bridge/common_config.h"
#include "common/bridge/engine_config.h"
#include "common/cluster/definition_files.h"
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
#include "nph_tolvex/run/cluster_options.h"
#include "nph_tolvex/run/cluster_protocol.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/paths.h"
#include "platform/pinned_files.h"
#include "platform/written_files.h"
#include "nph_tolvex/front/address_check.h"
#include "nph_tolvex/front/file_upload.h"
#include "nph_tolvex/model/form_items.h"
#include "nph_tolvex/run/job_control.h"
#include "nph_tolvex/run/program_page.h"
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
#include "nph_tolvex/model/search_params.h"
#include "nph_tolvex/results/outfile.h"
#include "quorlib/chemistry/vx_enzymes_file.h"
#include "quorlib/chemistry/vx_fragmentation_rules_file.h"
#include "quorlib/config/config_message_numbers.h"
#include "quorlib/config/vx_datfile.h"
#include "quorlib/security/vx_security_session.h"
#include "quorlib/xml/vx_quantitation_file.h"
#include "quorlib/xml/vx_unimod_file.h"
#include "nph_tolvex/run/program_run.h"

namespace vendrax {

namespace {

// The first stretch of the heap backed by huge pages; a search of a few
// hundred spectra against the common modifications stays within it.
constexpr std::size_t kHugePageHeapReserve = std::size_t{64} << 20;

// What the fatal path of the reporter does last, after the fatal-error hook:
// the socket layer is closed and the files of the unfinished search go (on a
// cluster node, those of the master's job).
void endRunEarly(int job) {
  closeSocketLibrary(job);
  removeUnfinishedRunFiles();
  removeNodeJobFiles();
}

// When the main configuration file is missing: where it was looked for,
// for the message that says so. The program finds it from the cgi folder of
// the installation, its working directory.
std::string whereConfigurationWasSought(const std::string& directory) {
  std::error_code ignored;
  if (std::filesystem::exists(kMainConfigFile, ignored)) return std::string();
  const std::string sought = (std::filesystem::path(directory) / kMainConfigFile).lexically_normal().string();
  return " (looked for " + sought + ", which is " + kMainConfigFile + " from the working directory " + directory +
         "; run the program from the cgi folder of the installation)";
}

}  // namespace

void program_run::setJob(int number) {
  processData().setJobNumber(number);
  request_.job = number;
}

// The options given by the program's caller.
void program_run::applyOptions() {
  process_data& data = processData();
  if (arguments_.unreadNumber) {
    error_reporter::report(ERR_COMMAND_LINE_NUMBER_UNREAD, process_data::kInitialJobNumber,
                           arguments_.unreadNumber->first.c_str(), arguments_.unreadNumber->second.c_str());
    return;
  }
  if (arguments_.taskId) {
    const std::int64_t taskId = taskIdFromText(*arguments_.taskId).value_or(0);
    auto task = std::make_unique<vx_uniquetask>(taskId);
    if (task->getStatus() != vx_uniquetask::kNew || task->lastErrorCode() != vx_uniquetask::kNoError) {
      error_reporter::report(ERR_TASKID_INVALID, process_data::kInitialJobNumber, static_cast<double>(taskId));
      return;
    }
    data.setUniqueTask(task.release());
    setFatalErrorCallback(taskFatalErrorHook);
  }
  if (arguments_.sessionId) {
    auto session = std::make_unique<vx_security_session>(*arguments_.sessionId);
    // A faulty security options file fails every session; the permission
    // check refuses the search with the file's own message instead.
    if (!session->isOk() && vx_security_options().isOk()) {
      const char* referer = std::getenv("HTTP_REFERER");
      error_reporter::report(ERR_SESSION_INVALID, process_data::kInitialJobNumber,
                             urlEncode(referer ? referer : "").c_str(), session->lastErrorText().c_str());
    }
    data.setSession(std::move(session));
  }
  if (arguments_.jobNumber) setJob(*arguments_.jobNumber);
}


// The last of the main configuration file's errors that concerns every
// search: a Databases line that cannot be read is no database a search can
// ask for (a search that names it is refused as one of a database the
// configuration does not hold), and tolvex-dbprep names it as it starts.
namespace {
std::string configurationWarning(const vx_error_list& errors) {
  for (int i = errors.countErrors(); i >= 1; --i) {
    const int number = errors.getErrorNumber(i);
    if (number != CFG_DATABASE_TOO_FEW_FIELDS && number != CFG_DATABASE_FIELD_TOO_LONG &&
        number != CFG_DATABASE_RULE_UNDEFINED)
      return errors.errorText(i);
  }
  return {};
}
}  // namespace

// The main configuration file and what is taken from it.
bool program_run::readConfiguration() {
  vx_datfile& config = *objects_.config;
  config.setFindFileTimeout(10);
  config.setFileName(kMainConfigFile);
  config.readFile();
  if (!config.isOk()) {
    error_reporter::report(ERR_IN_CONFIGURATION_FILE, request_.job,
                           (config.lastErrorText() + whereConfigurationWasSought(workingDirectory_)).c_str());
    return false;
  }
  const std::string warning = configurationWarning(*config.getErrorHandler());
  if (!warning.empty()) error_reporter::report(ERR_IN_CONFIGURATION_FILE_QUIET, request_.job, warning.c_str());
  setCommonConfig(*config.getTolvexOptions(), *config.getClusterParams());
  copyEngineOptions(*config.getTolvexOptions(), request_.options);
  fatalHookContext().clusterRole = getCommonClusterConfig().role;
  return true;
}

// The chemistry files.
bool program_run::readChemistryFiles() {
  vx_enzymes_file& enzymes = *objects_.enzymes;
  enzymes.setDefaults();
  enzymes.setFileName(objects_.config->getTolvexFiles()->getEnzymesFileName());
  enzymes.readFile();
  if (!enzymes.isOk()) {
    error_reporter::report(ERR_IN_ENZYME_FILE, request_.job, enzymes.getFileName().c_str(),
                           enzymes.lastErrorText().c_str());
  }
  vx_fragmentation_rules_file& rules = *objects_.fragmentationRules;
  rules.readFile();
  if (!rules.isOk()) {
    error_reporter::report(ERR_FRAGMENTATION_RULES, request_.job, rules.lastErrorText().c_str());
    return false;
  }
  return true;
}

// The process, the program's arguments and the options they give; the page
// head.
bool program_run::readArguments() {
  process_data& data = processData();
  data.startTime = std::time(nullptr);
  setFatalErrorCallback(fatalErrorHook);
  error_reporter::setFatalClosingStep(endRunEarly);
  resetErrorCounters();
  // The working directory at whatever length; when its name cannot be read
  // it is still there to open files from, as ".".
  workingDirectory_ = platform::working_folder().value_or(".");
  upload_.run.workingDirectory = workingDirectory_;
  request_.job = data.jobNumber();
  // The answer begins with its head, whatever the options or the mode
  // then make the run report.
  const bool worker = arguments_.workerRun();
  commandLine_ = !worker && arguments_.commandLine;
  runState_.commandLineRun = commandLine_;
  upload_.run.bareOutput = !worker && arguments_.baseMode() == kModeBareOutput;
  setCommandLineMode(commandLine_);
  page_.setClient(commandLine_, upload_.run.bareOutput);
  if (!arguments_.validMode()) {
    page_.refusalHead();
    error_reporter::report(ERR_INVALID_CMD_LINE_NUM, -1, arguments_.words[1].c_str());
    return false;
  }
  page_.head(arguments_.forked);
  if (!worker) applyOptions();
  recordRunFolder(&folder_, !worker && arguments_.resultsFile.has_value());
  return true;
}

// The configuration, the queue limit, the processors, the restart in the
// background and the chemistry files.
bool program_run::admit() {
  const engine_options& options = request_.options;
  // The search reads each definition file once: the configuration now, the
  // others when first read, and every later read takes the same bytes.
  platform::pin_on_first_read(kMainConfigFile);
  if (!readConfiguration()) return false;
  pinDefinitionFiles(*objects_.config);
  node_ = isClusterNode(getCommonClusterConfig());
  if (!node_) {
    // An account that may not use the installation (root in one that the
    // web server's account owns) is refused before it writes anything.
    if (!controlFileUsable(request_.job)) return false;
    if (countActiveJobs() >= options.MaxConcurrentSearches) {
      error_reporter::report(ERR_RAN_OUT_OF_JOB_SLOTS, request_.job);
      return false;
    }
    getCpuTable().init(cpu_table::kColumns, *objects_.config, 0);
    getCpuTable().applyAffinity();
  }
  if (!arguments_.workerRun() && !arguments_.forked && !commandLine_ && options.ForkForUnixApache) {
    restartInBackground(arguments_);
  }
  startTerminationWatch();
  page_.title(options.LogoImageFile, options.TolvexMessage);
  // A cluster worker reads them once the master has named its definitions
  // (and sent those its copies differ from).
  if (!arguments_.workerRun() && !readChemistryFiles()) return false;
  runState_.stageCount = 1;
  runState_.stageIndex = 0;
  return true;
}

// A cluster worker: only on a node, and only when its caller (the node
// service) gave the command line. The master sends the job; a connection
// that ends first ends the run.
bool program_run::takeMastersJob() {
  if (!node_ || !arguments_.fromCaller) return false;
  const std::vector<std::string> numbers(arguments_.words.begin() + 2, arguments_.words.end());
  if (!clusterNodeLoop(numbers, nodeJob_)) return false;
  worker_ = true;
  setJob(nodeJob_.job);
  getCommonClusterConfig().nodeProcessors = nodeJob_.processors;
  getCpuTable().init(cpu_table::kColumns, *objects_.config, nodeJob_.processors);
  getCpuTable().applyAffinity();
  upload_.setNodeFormText(std::move(nodeJob_.form));
  upload_.setNodeQueryFile(nodeJob_.queryFile);
  setNodeCgiLines(nodeJob_.environment);
  // A node's queries name instruments and query-only modifications by
  // their places in the master's lists.
  request_.params.instrumentNames = nodeJob_.instruments;
  request_.params.queryOnlyModNames = nodeJob_.queryOnlyModNames;
  // The options that change results are the master's (checked when they
  // came), whatever the node's configuration holds.
  std::string problem;
  for (const std::string& option : nodeJob_.searchOptions) takeSearchOption(option, request_.options, problem);
  if (nodeJob_.mastersConfiguration) takeMastersRules();
  return true;
}

// The parse and taxonomy rules of the main configuration the master's
// search read (its bytes, checked against the master's digests when they
// came, now read in place of the node's own), for this job alone: the
// node's own file and its other settings stay as they are.
void program_run::takeMastersRules() {
  vx_datfile masters(kMainConfigFile, 0, nullptr);
  if (!masters.isOk()) return;
  vx_datfile& own = *objects_.config;
  own.setParseOptions(*masters.getParseOptions());
  for (int section = 0; section <= own.getMaxTaxonomyRules(); ++section)
    own.setTaxonomyRules(section, masters.getTaxonomyRules(section));
}

// Whether -f names one of the run's own inputs (the peak list FILE names,
// or the request body on standard input), over which the results would be
// written: the run is then refused before anything is written (message
// 582).
bool program_run::resultsOverInput() const {
  if (!arguments_.resultsFile) return false;
  const std::string& results = *arguments_.resultsFile;
  std::string input;
  if (arguments_.requestOnCommandLine()) {
    const std::string peakList = splitCommandLineRequest(arguments_.words).peakListPath;
    if (!peakList.empty() && platform::same_file(results, peakList)) input = "the peak list " + peakList;
  }
  if (input.empty() && platform::names_open_file(results, STDIN_FILENO)) input = "the request on standard input";
  if (input.empty()) return false;
  error_reporter::report(ERR_RESULTS_FILE_IS_INPUT, request_.job, results.c_str(), input.c_str());
  return true;
}

// The results file; it gives the job number when none was given.
void program_run::openResultsFile() {
  if (resultsOverInput()) return;
  process_data& data = processData();
  int jobNumber = data.jobNumber();
  const std::int64_t taskId = data.uniqueTask() ? data.uniqueTask()->getTaskID() : 0;
  const std::unique_lock files = holdRunFiles();
  results_.openResultsFile(arguments_.resultsFile ? arguments_.resultsFile->c_str() : nullptr, taskId, &jobNumber,
                           request_.options);
  setJob(jobNumber);
  data.setResultsFile(results_.basePath());
  upload_.run.resultsFile = data.resultsFile();
}

// The job: the master's on a cluster worker, else the results file's.
bool program_run::takeJob() {
  if (arguments_.workerRun()) {
    if (!takeMastersJob() || !readChemistryFiles()) return false;
  } else {
    openResultsFile();
  }
  prepareOutOfMemoryMessage(request_.job);
  return true;
}

// A request on the command line: the form items come from the
// name/value arguments (the program's own options left out), and the
// request is handed to the upload reader as the multipart body a browser
// would post, with the peak list named by FILE as its uploaded file, so that
// it is read, converted and searched as a posted form is.
void program_run::readCommandLineIntake() {
  const command_line_request request = splitCommandLineRequest(arguments_.words);
  if (!checkCommandLineRequest(request, request_.job)) return;
  std::vector<const char*> pairs;
  for (const std::string& word : request.words) pairs.push_back(word.c_str());
  form_items items;
  if (!readCommandLineRequest(static_cast<int>(pairs.size()), pairs.data(), items, request_.job)) return;
  // A peak list read from a pipe is copied once beside the results file,
  // under no name that outlives the search.
  static constexpr const char* kPeakListCopy = ".list.tmp";
  peak_list_copy copy;
  copy.name = results_.basePath() + kPeakListCopy;
  copy.open = [this] {
    const int fd = folder_.createFile(kPeakListCopy, O_RDWR);
    if (fd >= 0) folder_.removeFile(kPeakListCopy);
    return fd;
  };
  request_body body;
  if (!buildRequestBody(items, request.filePaths, body, copy)) return;
  std::FILE* stream = openRequestBody(body, request_.job);
  if (stream == nullptr) return;
  upload_.run.body = stream;
  upload_.readUpload();
  upload_.run.body = nullptr;
  std::fclose(stream);
}

// The request: the posted form, the command line's pairs, or the form the
// master sent; false when it holds no queries.
bool program_run::readRequest() {
  upload_.run.monitorTest = monitorTestMode(arguments_.mode);
  request_.monitorTestHalf = arguments_.monitorTestHalf();
  if (arguments_.requestOnCommandLine()) {
    readCommandLineIntake();
  } else {
    upload_.readUpload();
  }
  runState_.uploadEndTime = upload_.run.uploadEnd;
  if (worker_) {
    // The node searches the one block the master sent.
    queries_.blockCount = 1;
    queries_.severalBlocks = nodeJob_.blockCount > 1;
  }
  if (upload_.dataFiles().empty()) {
    error_reporter::report(ERR_NO_QUERIES, request_.job);
    return false;
  }
  return true;
}

// The request's checks and its peak list turned into query files; false
// when no query file was made.
bool program_run::validateRequest() {
  search_form_inputs inputs;
  inputs.mode = arguments_.mode;
  inputs.clusterNode = node_;
  // A node searches the one stage the master asks for: the error-tolerant
  // second pass when the master's switch says so, else the ordinary one.
  if (worker_) inputs.stage = nodeJob_.switches[kSwitchErrorTolerantPass] ? 1 : 0;
  inputs.commandLine = arguments_.requestOnCommandLine();
  if (inputs.commandLine) request_.typedArguments = splitCommandLineRequest(arguments_.words).typedArguments;
  inputs.enzymes = objects_.enzymes.get();
  inputs.fragmentationRules = objects_.fragmentationRules.get();
  inputs.databases = objects_.config->getDatabases();
  const form_fields& fields = request_.fields;
  validateSearchForm(request_, inputs, nullptr);
  runState_.stageCount = request_.settings.stageCount;
  if (worker_) {
    runState_.stageIndex = inputs.stage;
    runState_.stageCount = inputs.stage + 1;
  }
  if (request_.settings.subCluster) runState_.subCluster = *request_.settings.subCluster;
  applySecurityPermissions(request_, processData(), [this] { upload_.dropRequestCopy(); });
  verify_request verify;
  verify.email = fields.value(kFieldUSEREMAIL);
  verify.mode = arguments_.mode;
  verify.clusterNode = isClusterNode(getCommonClusterConfig());
  verify.job = request_.job;
  runVerifyScript(verify);
  upload_.convertPeakList();
  showAdvert(request_.job);
  mailPromised_ = page_.uploadFinished(fields.hasValue(kFieldFILE), mailWillBeSent());
  request_.params.setupInstruments(fields.value(kFieldINSTRUMENT).c_str(), *objects_.fragmentationRules,
                                   request_.job);
  if (request_.queryLinesSeen.autoChargeApplicable) request_.options.AutoSelectCharge = false;
  if (worker_) takeMastersSwitches();
  return !upload_.dataFiles().empty();
}

// A worker searches with the master's switches, whatever its own
// configuration says: the master reads the nodes' results as its own.
void program_run::takeMastersSwitches() {
  const bool* master = nodeJob_.switches;
  request_.options.AutoSelectCharge = master[kSwitchAutoSelectCharge];
  request_.settings.decoy = master[kSwitchDecoy];
  request_.settings.centroid = master[kSwitchCentroid];
}

void program_run::end() {
  endTerminationWatch();
  process_data& data = processData();
  data.updateUniqueTask(vx_uniquetask::kFinished, 0);
  data.releaseUniqueTask();
  closeSocketLibrary(request_.job);
  results_.completed = true;
  results_.finish();
  upload_.reset(true);
  const bool pageReachedReader = page_.success(data.resultsFile());
  if (mailPromised_ && searchCompleted_ && !results_.failed()) {
    // The answer ends for the browser before the mail program runs.
    page_.release();
    mailResults(!pageReachedReader);
  }
}

namespace {

int runProgram(const program_arguments& arguments) {
  program_run run(arguments);
  // Memory that runs out is handled while the run still holds its files, so
  // that the end steps find them and remove them.
  try {
    if (!run.readArguments() || !run.admit() || !run.takeJob()) return 0;
    if (run.readRequest() && run.validateRequest()) run.searchStages();
    run.end();
  } catch (const std::bad_alloc&) {
    outOfMemoryHandler();
    return 255;
  }
  return 0;
}

// The program from its first allocation on.
int startSearchProgram(int argc, char** argv) {
  // A search builds tens of MiB of records on the first thread's heap (the
  // modification documents, the queries, the results): backed by huge pages
  // they cost a few page faults instead of thousands.
  platform::use_huge_page_heap(kHugePageHeapReserve);
  // A file that outgrows the account's size limit is a failure to write
  // that the search reports, not a silent end of the process.
  platform::ignore_file_size_signal();
  registerReportSinks();
  prepareOutOfMemoryMessage(process_data::kInitialJobNumber);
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
  return runProgram(arguments);
}

}  // namespace

int runSearchProgram(int argc, char** argv) {
  endUnlessMemoryAtStart();
  try {
    return startSearchProgram(argc, argv);
  } catch (const std::bad_alloc&) {
    outOfMemoryHandler();
    return 255;
  }
}

}  // namespace vendrax
