#include "nph_tolvex/run/cluster_node.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include "common/bridge/common_config.h"
#include "common/bridge/engine_config.h"
#include "common/cluster/cluster_worker.h"
#include "common/cluster/definition_files.h"
#include "common/cluster/node_auth.h"
#include "common/jobs/control_file.h"
#include "common/jobs/sequence_digest.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/seqdb/seq_iter.h"
#include "common/sys/mmapfile.h"
#include "nph_tolvex/engine/context/search_thread_context.h"
#include "nph_tolvex/engine/records/hit_list.h"
#include "nph_tolvex/engine/records/result_set.h"
#include "nph_tolvex/model/engine_options.h"
#include "nph_tolvex/run/cluster_options.h"
#include "nph_tolvex/run/cluster_protocol.h"
#include "nph_tolvex/run/cluster_results.h"
#include "nph_tolvex/run/walk_check.h"
#include "platform/pinned_files.h"
#include "platform/written_files.h"

namespace vendrax {

namespace {

constexpr int kNodeLoopJob = -4;

enum class loop_state { jobNumber, environment, upload };

bool startsWith(const std::string& line, const char* word) { return line.rfind(word, 0) == 0; }

void answer(m_socket& s, const char* text) { socketWriteString(s, text, __LINE__, __FILE__); }
void greet(m_socket& s) { answer(s, kNodeGreeting); }

// A protocol complaint: logged (the peer's text made safe) and answered.
void refuse(m_socket& s, int message, const std::string& line) {
  error_reporter::report(message, kNodeLoopJob, peerText(line.c_str()).c_str());
  answer(s, kReplyError);
}

// A line the node cannot take for the search: logged and answered with why
// (a reason longer than the master reads is cut and says so).
void decline(m_socket& s, const std::string& why) {
  error_reporter::report(ERR_IPC_DEBUG, kNodeLoopJob, peerText(why.c_str()).c_str());
  answer(s, refusalLine(why).c_str());
}

// Why the node does not search its database: its files or counts are not
// those tolvex-dbprep prepared. The master is told the database first.
std::string notAsPrepared(const std::string& database, const generation_problem& problem) {
  return "database " + database + " is not as tolvex-dbprep prepared it: " + problem.file + ": " + problem.what;
}

// "ENV <name> <value>": kept when the name is one of those passed on and
// there is room; false when it is refused.
bool keepEnvironment(const std::string& text, node_job& job) {
  const std::string name = text.substr(0, text.find(' '));
  bool passed = false;
  for (const char* variable : kPassedVariables) passed = passed || name == variable;
  if (!passed) return true;
  if (job.environment.size() >= kMaxEnvironmentLines) return false;
  job.environment.push_back(text);
  return true;
}

// "ITMODQUERY <length>" or "INSTRUMENTQUERY <length>" and the name as a
// block, appended to names.
bool receiveName(m_socket& s, const std::string& line, std::vector<std::string>& names) {
  auto length = lineNumbers(line, 1, 0, kNameRoom - 1);
  if (!length) {
    refuse(s, ERR_IPC_UPLOAD_LEN, line);
    return true;
  }
  greet(s);
  std::vector<unsigned char> name;
  if (!readAnnouncedBlock(s, (*length)[0], name)) {
    error_reporter::report(ERR_IPC_DEBUG, kNodeLoopJob, "Error reading large block");
    greet(s);
    return true;
  }
  names.emplace_back(name.begin(), name.end());
  return true;
}

// "DBSTATS <entries>" and a "DBSTATS_LETTER <letter> <value>" line per
// entry; a line of another kind ends the table and is refused. False when
// the connection ended.
bool receiveResidueFrequencies(m_socket& s, const std::string& line, node_job& job) {
  auto count = lineNumbers(line, 1, 0, kMaxResidueEntries - 1);
  if (!count) {
    refuse(s, ERR_IPC_UPLOAD_LEN, line);
    return true;
  }
  greet(s);
  job.residueFrequencies.clear();
  job.residueFrequenciesSent = true;
  char buffer[kNodeLineSize];
  for (std::int64_t i = 0; i < (*count)[0]; ++i) {
    if (socketReadString(s, buffer, sizeof buffer, __LINE__, __FILE__) <= 0) return false;
    // "DBSTATS_LETTER <letter> <value>": the letter is one character.
    const std::string entry = buffer;
    const std::string prefix = std::string(kCommandDbStatsLetter) + " ";
    const std::size_t letter = prefix.size();
    const bool shaped = entry.starts_with(prefix) && entry.size() > letter + 1 && entry[letter] != ' ' &&
                        entry[letter + 1] == ' ';
    const auto value = shaped ? lineNumbers(std::string_view(entry).substr(letter), 1, 0, INT32_MAX) : std::nullopt;
    if (!value) {
      error_reporter::report(ERR_IPC_DEBUG, kNodeLoopJob, "Error reading db stats");
      answer(s, kReplyError);
      return true;
    }
    job.residueFrequencies.emplace_back(entry[letter], static_cast<std::uint32_t>((*value)[0]));
    greet(s);
  }
  return true;
}

// "ETPROTEINLISTSIZE <count>" and, when above 0, the entries as a block of
// int32 values.
bool receiveErrorTolerantEntries(m_socket& s, const std::string& line, node_job& job) {
  auto count = lineNumbers(line, 1, INT32_MIN, kMaxErrorTolerantEntries);
  if (!count) {
    refuse(s, ERR_IPC_UPLOAD_LEN, line);
    return true;
  }
  greet(s);
  if ((*count)[0] <= 0) return true;
  std::vector<unsigned char> block;
  if (!readAnnouncedBlock(s, (*count)[0] * 4, block)) {
    error_reporter::report(ERR_IPC_DEBUG, kNodeLoopJob, "Error reading large block");
    greet(s);
    return true;
  }
  for (std::size_t at = 0; at < block.size(); at += 4) {
    std::int32_t entry = 0;
    std::memcpy(&entry, block.data() + at, 4);
    if (entry >= 0) job.errorTolerantEntries.insert(entry);
  }
  return true;
}

// "SEARCHENTRIES <first> <last>": the entries the node searches.
bool receiveSearchEntries(m_socket& s, const std::string& line, node_job& job) {
  auto numbers = lineNumbers(line, 2, -1, INT32_MAX);
  if (!numbers || (*numbers)[0] < 0 || (*numbers)[1] < (*numbers)[0] - 1) {
    refuse(s, ERR_IPC_UPLOAD_LEN, line);
    return true;
  }
  job.entries = {static_cast<std::int32_t>((*numbers)[0]), static_cast<std::int32_t>((*numbers)[1])};
  job.entriesSent = true;
  greet(s);
  return true;
}

// "SEARCHDATABASE ...": the node searches only a database that is the one
// the master names; the sub-cluster of a node's searches is 0.
bool receiveSearchDatabase(m_socket& s, const std::string& line, node_job& job) {
  const std::optional<database_identity> named = readDatabaseLine(line);
  if (!named) {
    refuse(s, ERR_IPC_UPLOAD_LEN, line);
    return true;
  }
  mmapfile controlFile;
  const database_slot* shared = findSearchHalf(named->name.c_str(), 0, controlFile);
  if (shared == nullptr) {
    decline(s, "no database " + named->name + " ready");
    return true;
  }
  // The node reads its copy of the half; its files must be those prepared,
  // as on one computer (said once a plainer difference is not).
  generation_problem problem;
  std::shared_ptr<database_generation> generation = takeGeneration(*shared, problem);
  const database_slot* half = generation != nullptr ? &generation->half : shared;
  residue_frequencies frequencies;
  if (!frequencies.loadFromStats(half)) {
    std::string stats;
    decline(s, "its statistics file " + std::string(getStatsFileName(half, stats)) + " cannot be read");
    return true;
  }
  residue_table own;
  for (int row = 0; row < frequencies.size(); ++row) own.emplace_back(frequencies.letter(row), frequencies.value(row));
  const std::string difference = databaseDifference(*named, job.residueFrequencies, identityOf(*half), own);
  if (!difference.empty()) {
    decline(s, difference);
    return true;
  }
  if (!generation) {
    decline(s, notAsPrepared(named->name, problem));
    return true;
  }
  job.databaseName = named->name;
  job.generation = std::move(generation);
  greet(s);
  return true;
}

// The half of the database "SEARCHDATABASE" named, as the node took it;
// null (declined with why) before one was.
const database_slot* namedHalf(m_socket& s, const node_job& job) {
  if (job.generation == nullptr) decline(s, "no database named before its digests");
  return job.generation != nullptr ? &job.generation->half : nullptr;
}

// A digest line read by read (nullopt: not such a line, refused) and
// compared by difference with the named half: greeted when difference
// finds none, else declined with what it names.
template <typename Read, typename Difference>
bool receiveDigest(m_socket& s, const std::string& line, const node_job& job, Read read, Difference difference) {
  const auto named = read(line);
  if (!named) {
    refuse(s, ERR_IPC_UPLOAD_LEN, line);
    return true;
  }
  const database_slot* half = namedHalf(s, job);
  if (half == nullptr) return true;
  const std::string why = difference(*named, *half);
  if (why.empty())
    greet(s);
  else
    decline(s, why);
  return true;
}

// "SEARCHSEQUENCES <digest>": the node searches only the sequences the
// master's database holds.
bool receiveSearchSequences(m_socket& s, const std::string& line, const node_job& job) {
  return receiveDigest(s, line, job, readSequencesLine, [&job](const std::string& named, const database_slot& half) {
    const std::string own = sequenceDigestText(half);
    if (own == named) return std::string();
    const std::string database = "database " + job.databaseName;
    if (own.empty()) return database + " has no digest of its sequences: prepare it again";
    return database + " holds other sequences than the master's";
  });
}

// "SEARCHPIECE <digest> <piece>": the node searches only the index,
// accessions and taxonomy ids the master's database holds.
bool receiveSearchPiece(m_socket& s, const std::string& line, const node_job& job) {
  return receiveDigest(s, line, job, readPieceLine, [&job](const piece_digest& named, const database_slot& half) {
    // The digests file holds every piece, in the order of kPreparedPieces.
    const auto own = pieceDigests(half);
    if (!own) return "database " + job.databaseName + " has no digests of its pieces: prepare it again";
    const auto place = static_cast<std::size_t>(
        std::find_if(std::begin(kPreparedPieces), std::end(kPreparedPieces),
                     [&](const prepared_piece& p) { return named.piece == p.name; }) -
        std::begin(kPreparedPieces));
    const std::string& mine = (*own)[place].digest;
    if (mine == named.digest) return std::string();
    if (mine == kNoPiece) return "database " + job.databaseName + " has no " + named.piece + " piece";
    const std::string file = std::filesystem::path(pieceFileName(half, kPreparedPieces[place])).filename().string();
    return "its " + named.piece + " piece " + file + " differs from the master's";
  });
}

std::string differsFromMasters(const std::string& name) { return "its " + name + " differs from the master's"; }

// "SEARCHDEFINITION <digest> <name>": the node searches only with the
// master's definitions. Its copy of a file the search reads, or of the
// main configuration whose section the definition is, may be older or
// newer than the one the search began with (the master's file changed
// since): the master is asked for the search's bytes of it.
bool receiveSearchDefinition(m_socket& s, const std::string& line, node_job& job) {
  const auto named = readDefinitionLine(line);
  if (!named) {
    refuse(s, ERR_IPC_UPLOAD_LEN, line);
    return true;
  }
  const database_slot* half = namedHalf(s, job);
  if (half == nullptr) return true;
  const auto& [digest, name] = *named;
  const std::optional<std::string> own = definitionDigest(name, *half);
  if (!own) {
    decline(s, "no definition file " + name);
  } else if (*own == digest) {
    greet(s);
  } else if (digest != kNoDefinition) {
    job.wantedDefinitions.push_back(*named);
    answer(s, kReplySendDefinition);
  } else {
    decline(s, differsFromMasters(name));
  }
  return true;
}

// "DEFINITIONBYTES <size>" and a block of them: the search's bytes of the
// file behind the definition asked for, which the worker reads in place of
// its own copy (left as it is) when they give the digest the master named:
// a file's own digest, or that of the main configuration's section, whose
// rules the worker then takes for the job (takeMastersRules).
bool receiveDefinitionBytes(m_socket& s, const std::string& line, node_job& job) {
  const auto size = lineNumbers(line, 1, 0, static_cast<std::int64_t>(platform::kMaxPinnedFileSize));
  const database_slot* half = job.generation != nullptr ? &job.generation->half : nullptr;
  if (!size || job.wantedDefinitions.empty() || half == nullptr) {
    refuse(s, ERR_IPC_UPLOAD_LEN, line);
    return true;
  }
  const auto [digest, name] = job.wantedDefinitions.front();
  job.wantedDefinitions.pop_front();
  greet(s);
  std::vector<unsigned char> bytes;
  if (!readAnnouncedBlock(s, (*size)[0], bytes)) {
    error_reporter::report(ERR_IPC_DEBUG, kNodeLoopJob, "Error reading large block");
    return false;
  }
  // Bytes that do not give the digest refuse the job: the worker searches
  // nothing with them.
  const std::string file = definitionFile(name);
  platform::pin_bytes(file, std::string(bytes.begin(), bytes.end()));
  if (definitionDigest(name, *half) != digest) {
    decline(s, differsFromMasters(name));
    return true;
  }
  job.mastersConfiguration = job.mastersConfiguration || file != name;
  greet(s);
  return true;
}

// "SEARCHOPTION <name> <value>": kept when the node can take the value.
bool receiveSearchOption(m_socket& s, const std::string& line, node_job& job) {
  const std::string text = line.substr(std::min(line.size(), std::strlen(kCommandSearchOption) + 1));
  std::string problem;
  if (!line.starts_with(std::string(kCommandSearchOption) + " ") ||
      !takeNextSearchOption(job.searchOptions, text, problem)) {
    decline(s, problem.empty() ? "no option" : problem);
    return true;
  }
  job.searchOptions.push_back(text);
  greet(s);
  return true;
}

// "UPLOADDATA <block> <blocks> <size>": the query file of the block.
bool receiveQueryFile(m_socket& s, const std::string& line, node_job& job) {
  auto numbers = lineNumbers(line, 3, 1, kMaxQueryFileSize + 1);
  if (!numbers || (*numbers)[0] > (*numbers)[1] || (*numbers)[1] > kMaxBlocks) {
    refuse(s, ERR_IPC_UPLOAD_LEN, line);
    return true;
  }
  greet(s);
  std::vector<unsigned char> text;
  if (!readAnnouncedBlock(s, (*numbers)[2], text)) {
    error_reporter::report(ERR_IPC_DEBUG, kNodeLoopJob, "Error reading large block");
    return false;
  }
  if (job.folder.empty() && !makeJobFolder(job)) return false;
  if (!job.queryFile.empty()) std::remove(job.queryFile.c_str());
  job.blockIndex = static_cast<int>((*numbers)[0] - 1);
  job.blockCount = static_cast<int>((*numbers)[1]);
  job.queryFile = job.folder + "/F" + std::to_string(job.job) + ".dat.que." + std::to_string(job.blockIndex);
  recordJobFiles(job);
  const int fd = ::open(job.queryFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::size_t length = text.size() - 1;  // without the terminating zero
  const bool written = platform::write_all(fd, text.data(), length);
  return platform::close_file(fd) && written;
}

// One line of the upload state; false ends the loop (the connection failed).
bool uploadLine(m_socket& s, const std::string& line, node_job& job, bool& complete) {
  if (startsWith(line, kCommandUploadStart)) {
    auto numbers = lineNumbers(line, 1 + kUploadSwitches, INT32_MIN, INT32_MAX);
    if (!numbers) {
      refuse(s, ERR_IPC_UPLOAD_LEN, line);
      return true;
    }
    for (int i = 0; i < kUploadSwitches; ++i) job.switches[i] = (*numbers)[static_cast<std::size_t>(i) + 1] == 1;
    // The job's files are named by the job number sent here.
    if ((*numbers)[0] > 0) job.job = static_cast<int>((*numbers)[0]);
    greet(s);
    return true;
  }
  if (startsWith(line, kCommandUploadForm)) {
    auto size = lineNumbers(line, 1, 1, kMaxFormSize);
    if (!size) {
      refuse(s, ERR_IPC_UPLOAD_LEN, line);
      return true;
    }
    greet(s);
    std::vector<unsigned char> form;
    if (!readAnnouncedBlock(s, (*size)[0], form)) {
      error_reporter::report(ERR_IPC_DEBUG, kNodeLoopJob, "Error reading large block");
      return false;
    }
    job.form.assign(form.begin(), form.end());
    return true;
  }
  if (startsWith(line, kCommandUploadData)) return receiveQueryFile(s, line, job);
  if (startsWith(line, kCommandItModQuery)) return receiveName(s, line, job.queryOnlyModNames);
  if (startsWith(line, kCommandInstrumentQuery)) return receiveName(s, line, job.instruments);
  if (startsWith(line, kCommandDbStats)) return receiveResidueFrequencies(s, line, job);
  if (startsWith(line, kCommandEtProteinListSize)) return receiveErrorTolerantEntries(s, line, job);
  if (startsWith(line, kCommandSearchEntries)) return receiveSearchEntries(s, line, job);
  if (startsWith(line, kCommandSearchDatabase)) {
    job.databaseNamed = true;
    return receiveSearchDatabase(s, line, job);
  }
  if (startsWith(line, kCommandSearchSequences)) return receiveSearchSequences(s, line, job);
  if (startsWith(line, kCommandSearchPiece)) return receiveSearchPiece(s, line, job);
  if (startsWith(line, kCommandSearchDefinition)) return receiveSearchDefinition(s, line, job);
  if (startsWith(line, kCommandDefinitionBytes)) return receiveDefinitionBytes(s, line, job);
  if (startsWith(line, kCommandSearchOption)) return receiveSearchOption(s, line, job);
  if (line == kCommandUploadEnd || line == kCommandSearchEnded) {
    greet(s);
    complete = true;
    return true;
  }
  refuse(s, ERR_IPC_NOT_UPLOAD_CMND, line);
  return true;
}

}  // namespace

std::string databaseDifference(const database_identity& named, const residue_table& namedFrequencies,
                               const database_identity& own, const residue_table& ownFrequencies) {
  const std::string database = "database " + named.name;
  const auto number = [](std::int64_t n) { return std::to_string(n); };
  if (own.name != named.name) return "no " + database;
  if (own.fileName != named.fileName) return database + " is the file " + own.fileName + ", not " + named.fileName;
  if (own.sequenceType != named.sequenceType)
    return database + " holds sequences of type " + number(own.sequenceType) + ", not " + number(named.sequenceType);
  if (own.entries != named.entries)
    return database + " holds " + number(own.entries) + " entries, not " + number(named.entries);
  if (own.longestSequence != named.longestSequence)
    return database + " has a longest sequence of " + number(own.longestSequence) + ", not " +
           number(named.longestSequence);
  if (ownFrequencies != namedFrequencies) return database + " has other residue frequencies";
  return std::string();
}

bool clusterNodeLoop(const std::vector<std::string>& numbers, node_job& job) {
  m_socket& s = job.connection;
  if (!readWorkerNumbers(numbers, s, job.processors)) return false;
  s.logLevel = getCommonClusterConfig().ipcLogging;
  s.job = kNodeLoopJob;
  if (!socketWriteString(s, kNodeGreeting, __LINE__, __FILE__)) {
    error_reporter::report(ERR_IPCLOG_SPAWN_TOLVEX_NO_CONNECT, kNodeLoopJob, s.handle);
    return false;
  }
  if (s.logLevel >= 2) error_reporter::report(ERR_IPCLOG_TOLVEX_SPAWNED_OK, kNodeLoopJob, s.handle);
  loop_state state = loop_state::jobNumber;
  char buffer[kNodeLineSize];
  for (bool complete = false; !complete;) {
    if (socketReadString(s, buffer, sizeof buffer, __LINE__, __FILE__) <= 0) return false;
    const std::string line = buffer;
    switch (state) {
      case loop_state::jobNumber:
        if (!startsWith(line, kCommandJobNumber)) {
          error_reporter::report(ERR_IPC_NOT_TOLVEX_CMND, kNodeLoopJob, peerText(buffer).c_str());
          greet(s);
          break;
        }
        state = loop_state::environment;
        if (auto number = lineNumbers(line, 1, 1, INT32_MAX)) {
          job.job = static_cast<int>((*number)[0]);
          greet(s);
        } else {
          refuse(s, ERR_IPC_JOBNUMBER, line);
        }
        break;
      case loop_state::environment:
        if (line == kCommandEnvStart) {
          greet(s);
        } else if (startsWith(line, kCommandEnv)) {
          if (keepEnvironment(line.substr(std::strlen(kCommandEnv)), job))
            greet(s);
          else
            refuse(s, ERR_IPC_NOT_ENV_CMND, line);
        } else if (line == kCommandEnvEnd) {
          state = loop_state::upload;
          greet(s);
        } else {
          refuse(s, ERR_IPC_NOT_ENV_CMND, line);
        }
        break;
      case loop_state::upload:
        if (!uploadLine(s, line, job, complete)) return false;
        break;
    }
  }
  return job.job > 0 && !job.queryFile.empty();
}

namespace {

// What the result requests of one search build, kept between them.
struct node_results {
  hit_list lists[2];  // target, decoy: every context's hits merged
  int capacity = hit_list::kLongestPeptide;
  std::size_t recordSize = 0;
  std::vector<component_results> peptides[2];
  std::vector<unsigned char> peptideBlocks[2];  // made once, when first asked for
  bool peptidesMerged = false;
  std::int64_t entries[2] = {0, 0};
};

constexpr search_thread_context::result_kind kSentKinds[] = {search_thread_context::kTarget,
                                                             search_thread_context::kDecoy};

// What the records carry: codon changes and tag records as the block's plan
// says, as on the master.
cluster_record_extras recordExtras(const node_answer_inputs& in) { return {in.plan->nucleicAcid, in.plan->tagRecords}; }

bool errorTolerantPass(const node_answer_inputs& in) { return in.plan->stage == 1; }

// Where the search threads are: still running, all ended with their shares
// walked whole, or ended with part of the node's entries left unsearched.
enum class walk_state { running, complete, broken };

walk_state walkState(const node_answer_inputs& in) {
  bool running = in.running->load(std::memory_order_acquire) > 0;
  bool broken = in.abort != nullptr && in.abort->load();
  const std::size_t components = static_cast<std::size_t>(std::max(1, in.componentCount));
  // A thread's status word is kept in its first context.
  for (std::size_t i = 0; i < in.contexts.size(); i += components) {
    const std::int32_t status = in.contexts[i]->status.load(std::memory_order_acquire);
    if (status == search_thread_context::kFinishedEarly || status == search_thread_context::kFailed) broken = true;
  }
  if (broken) return walk_state::broken;
  return running ? walk_state::running : walk_state::complete;
}

// Sends a result block; a short write reports 218 (the node's run ends).
bool sendResultBlock(m_socket& s, std::span<const unsigned char> bytes) {
  std::string problem;
  if (static_cast<std::int64_t>(bytes.size()) <= kMaxResultsSize &&
      socketWriteLargeBlock(s, bytes.data(), static_cast<int>(bytes.size()), problem, __LINE__, __FILE__) ==
          static_cast<int>(bytes.size()))
    return true;
  error_reporter::report(ERR_FAIL_READ_EXEC, kNodeLoopJob);
  return false;
}

// "GETSIZEOFRESULTS": the hit lists merged, and the four numbers; in the
// error-tolerant second pass no protein records are sent, and the counts
// and the record size are 0.
void sizeResults(const node_answer_inputs& in, int kinds, node_results& r, char (&reply)[200]) {
  const block_plan& plan = *in.plan;
  const int queries = in.contexts.front()->resultSet(search_thread_context::kTarget)->queryCount();
  std::vector<const hit_list*> lists;
  for (int k = 0; k < (errorTolerantPass(in) ? 0 : kinds); ++k) {
    hit_list& list = r.lists[k];
    list.init(plan.levels, plan.keepProteins, plan.rankLimit, queries + 1);
    for (search_thread_context* context : in.contexts) list.mergeFrom(context->resultSet(kSentKinds[k])->hits());
    lists.push_back(&list);
  }
  r.capacity = resultPeptideCapacity(in.contexts, lists, in.contexts.front()->job());
  r.recordSize = errorTolerantPass(in) ? 0 : r.lists[0].flatHitSize(clusterHitLayout(r.capacity, recordExtras(in)));
  std::snprintf(reply, sizeof reply, "%s %d %d %zu %d", kNodeGreeting, r.lists[0].count(),
                kinds > 1 ? r.lists[1].count() : 0, r.recordSize, r.capacity);
}

// The threads' peptide lists of each kind merged and flattened (their
// blocks' sizes depend on how many matches the lists keep).
void mergePeptideResults(const node_answer_inputs& in, int kinds, const search_thread_context::result_kind* sent,
                         node_results& r) {
  if (r.peptidesMerged) return;
  r.peptidesMerged = true;
  for (int k = 0; k < kinds; ++k) {
    r.peptides[k] = mergeThreadPeptideLists(in.contexts, in.componentCount, sent[k], in.errorTolerantTags);
    r.peptideBlocks[k] = flattenPeptideResults(r.peptides[k], r.capacity, recordExtras(in), r.entries[k]);
  }
}

// "GETRESULTS": every protein record as a block, then the histograms.
bool sendProteinRecords(m_socket& s, const node_answer_inputs& in, int kinds, const node_results& r) {
  const protein_hit_layout layout = clusterHitLayout(r.capacity, recordExtras(in));
  std::vector<unsigned char> record(r.recordSize);
  for (int k = 0; k < kinds; ++k)
    for (int i = 0; i < r.lists[k].count(); ++i) {
      std::fill(record.begin(), record.end(), 0);
      if (r.lists[k].flattenHit(i, layout, record) == 0 || !sendResultBlock(s, record)) return false;
    }
  for (int k = 0; k < kinds; ++k)
    if (!sendResultBlock(s, flattenHistograms(in.contexts, kSentKinds[k]))) return false;
  return true;
}

}  // namespace

void clusterNodeAnswer(const node_answer_inputs& in) {
  m_socket& s = *in.connection;
  // The second pass sends its own matches alone (a two-pass error-tolerant
  // search has no decoy search: the request refuses the two together).
  const search_thread_context::result_kind sent[] = {
      errorTolerantPass(in) ? search_thread_context::kErrorTolerant : search_thread_context::kTarget,
      search_thread_context::kDecoy};
  const int kinds =
      !errorTolerantPass(in) && in.contexts.front()->resultSet(search_thread_context::kDecoy) != nullptr ? 2 : 1;
  node_results r;
  char buffer[kMasterReplySize];
  std::optional<std::string> changed;  // once the walk is complete: why its files changed
  for (;;) {
    if (socketReadString(s, buffer, sizeof buffer, __LINE__, __FILE__) <= 0) return;
    const std::string line = buffer;
    const walk_state walk = walkState(in);
    if (walk == walk_state::complete && !changed) {
      const std::optional<generation_problem> change =
          in.generation != nullptr ? generationChange(*in.generation) : std::nullopt;
      changed = change ? notAsPrepared(in.generation->half.name, *change) : std::string();
    }
    const bool finished = walk == walk_state::complete && changed->empty();
    char reply[200];
    if (line == kCommandGetProgress && walk == walk_state::broken) {
      answer(s, kReplyError);
      continue;
    }
    if (line == kCommandGetProgress && walk == walk_state::complete && !finished) {
      decline(s, *changed);
      continue;
    }
    if (line == kCommandGetProgress) {
      std::int64_t progress = 0, residues = 0, walked = 0, sequences = 0, afterTaxonomy = 0;
      for (std::size_t i = 0; i < in.contexts.size(); ++i) {
        progress += in.contexts[i]->progress.load();
        if (finished && i % static_cast<std::size_t>(in.componentCount) == 0) {
          sequences += in.contexts[i]->sequencesSeen();
          afterTaxonomy += in.contexts[i]->sequencesPassingTaxonomy();
          residues += in.contexts[i]->residuesSeen();
        }
      }
      // The entries every mass component walked: the master holds them to
      // the node's part, so that a component that walked fewer is seen.
      if (finished) {
        const std::vector<std::int64_t> entries = countWalk(in.contexts, in.componentCount).componentEntries;
        walked = *std::min_element(entries.begin(), entries.end());
      }
      if (finished) {
        const int written = std::snprintf(reply, sizeof reply, "%s %lld %.0f %lld", kReplyFinished,
                                          static_cast<long long>(sequences), static_cast<double>(residues),
                                          static_cast<long long>(afterTaxonomy));
        if (in.namesEntries)
          std::snprintf(reply + written, sizeof reply - static_cast<std::size_t>(written), " %d %lld",
                        in.firstEntry, static_cast<long long>(in.firstEntry + walked - 1));
      } else {
        std::snprintf(reply, sizeof reply, "%s %f", kReplyOk,
                      static_cast<double>(progress) / std::max(1, in.componentCount));
      }
      answer(s, reply);
      continue;
    }
    // The results are asked for only once every thread has ended.
    if (!finished) {
      if (line != kCommandGotResults) continue;
      return;
    }
    if (line == kCommandGetSizeOfResults) {
      sizeResults(in, kinds, r, reply);
      answer(s, reply);
    } else if (line == kCommandGetResults) {
      if (!sendProteinRecords(s, in, kinds, r)) return;
    } else if (line == kCommandGetSizeOfPeptideResults) {
      // One size for each kind's block.
      mergePeptideResults(in, kinds, sent, r);
      std::string sizes = kNodeGreeting;
      for (int k = 0; k < kinds; ++k) sizes += ' ' + std::to_string(r.peptideBlocks[k].size());
      answer(s, sizes.c_str());
    } else if (line == kCommandGetPeptideResults) {
      mergePeptideResults(in, kinds, sent, r);
      for (int k = 0; k < kinds; ++k)
        if (!sendResultBlock(s, r.peptideBlocks[k])) return;
    } else if (line == kCommandGetSizeOfProteins) {
      std::int64_t sizes[2] = {1, 1};
      for (int k = 0; k < kinds; ++k)
        sizes[k] = proteinEntriesSize(r.entries[k], proteinEntryAccessionLength(r.peptides[k]));
      std::snprintf(reply, sizeof reply, "%s %lld %lld", kNodeGreeting, static_cast<long long>(sizes[0]),
                    static_cast<long long>(sizes[1]));
      answer(s, reply);
    } else if (line == kCommandGetPeptideProteins) {
      for (int k = 0; k < kinds; ++k) {
        const auto& peptides = r.peptides[k];
        if (!sendResultBlock(s, flattenProteinEntries(peptides, proteinEntryAccessionLength(peptides)))) return;
      }
    } else if (line == kCommandGetBoundedQueries) {
      const std::vector<std::int32_t> bounded = boundedQueries(in.contexts, std::span<const search_thread_context::result_kind>(sent, static_cast<std::size_t>(kinds)));
      std::snprintf(reply, sizeof reply, "%s %zu", kNodeGreeting, bounded.size());
      answer(s, reply);
      if (!bounded.empty() && !sendResultBlock(s, flattenBoundedQueries(bounded))) return;
    } else if (line == kCommandGotResults) {
      return;
    }
  }
}

}  // namespace vendrax
