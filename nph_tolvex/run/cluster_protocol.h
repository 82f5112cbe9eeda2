// What both ends of the cluster search protocol share: the command words,
// the environment variables a master passes on, and the bounded reading of
// lines, numbers and blocks from a peer.
//
// The master connects to the node service, authenticates, sends the start
// line (common/cluster/cluster_worker.h) and gets the worker's greeting.
// Then, each line answered with the greeting (or "Error"):
//   "JOBNUMBER <job>", "ENVSTART", "ENV <name> <value>" per variable set,
//   "ENVEND", "UPLOADSTART <job> <eight switches, 1 or 0>",
//   "ITMODQUERY <length>" and the name as a block, per query-only
//   modification name; "INSTRUMENTQUERY <length>" and the name likewise;
//   "DBSTATS <entries>" and "DBSTATS_LETTER <letter> <cumulative value>"
//   per residue frequency entry; in an error-tolerant second pass
//   "ETPROTEINLISTSIZE <count>" and the entries as int32 values in
//   ascending order in a block (none when the count is 0);
//   "SEARCHDATABASE <entries> <longest sequence> <sequence type> <name
//   length> <name><file name>": the database searched; a node whose own
//   database differs (database_identity, and the residue frequencies
//   against its own) answers "Error" and the difference;
//   "SEARCHSEQUENCES <digest>": the digest of the database's prepared
//   sequences (sequence_digest.h); a node whose own differs, or that has
//   none, answers "Error" and why;
//   "SEARCHPIECE <digest> <piece>" per prepared piece beside the
//   sequences (the index, the accessions, the taxonomy ids:
//   sequence_digest.h; "-" for a piece the database lacks); a node whose
//   own differs, or that has no digests, answers "Error" and names it;
//   "SEARCHDEFINITION <digest> <name>" per definition the search reads
//   (definition_files.h); a node whose own copy gives another digest, or
//   that knows no such definition, answers "Error" and names it. All
//   follow "SEARCHDATABASE", whose database they speak of;
//   "SEARCHOPTION <name> <value>" per option that changes results
//   (cluster_options.h); a node that cannot take the value answers "Error"
//   and why;
//   "SEARCHENTRIES <first> <last>": the entries of the database the node
//   searches, as the master divided them;
//   "UPLOADFORM <size>" and the form as a block,
//   "UPLOADDATA <block from 1> <blocks> <size>" and the query file and its
//   terminating zero as a block, "UPLOADEND": the node searches.
// Any other answer than the greeting during the upload is a refusal: the
// node cannot search its part, and the master gives it to the others.
// While the node searches, once a second "GETPROGRESS": "OK <progress>" or,
// when every search thread has ended, "OK_FINISH <sequences> <residues>
// <sequences after the taxonomy> <first> <last>": the totals and the
// entries the threads walked. Then the results (cluster_results.h):
//   "GETSIZEOFRESULTS": the greeting and "<target proteins> <decoy proteins>
//   <protein record size> <peptide length capacity>";
//   "GETRESULTS": each protein record as a block, target then decoy, then the
//   target histograms and, in a decoy search, the decoy ones (left out in
//   the error-tolerant second pass, whose size answer carries 0 for both
//   counts and the record size);
//   "GETSIZEOFPEPRES " (with its blank): the greeting and the size of a
//   peptide results block; "GETPEPRES ": the block, and in a decoy search
//   the decoy one;
//   "GETSIZEOFPROTEINS": the greeting and the sizes of the main and decoy
//   protein entry blocks; "GETPEPRESPROTEINS": the main block, and in a
//   decoy search the decoy one;
//   "GETBOUNDEDQUERIES": the greeting and the number of queries whose
//   scoring the work bound cut in some entry, then, when above 0, their
//   query list indexes as int32 values in ascending order in a block;
//   "GOT_SEARCH_RESULTS": both ends close.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/cluster/definition_files.h"
#include "common/cluster/m_socket.h"
#include "common/jobs/sequence_digest.h"

namespace vendrax {

struct database_slot;

inline constexpr const char* kCommandJobNumber = "JOBNUMBER";
inline constexpr const char* kCommandEnvStart = "ENVSTART";
inline constexpr const char* kCommandEnv = "ENV ";
inline constexpr const char* kCommandEnvEnd = "ENVEND";
inline constexpr const char* kCommandUploadStart = "UPLOADSTART";
inline constexpr const char* kCommandItModQuery = "ITMODQUERY";
inline constexpr const char* kCommandInstrumentQuery = "INSTRUMENTQUERY";
inline constexpr const char* kCommandDbStats = "DBSTATS";
inline constexpr const char* kCommandDbStatsLetter = "DBSTATS_LETTER";
inline constexpr const char* kCommandEtProteinListSize = "ETPROTEINLISTSIZE";
inline constexpr const char* kCommandSearchDatabase = "SEARCHDATABASE";
inline constexpr const char* kCommandSearchSequences = "SEARCHSEQUENCES";
inline constexpr const char* kCommandSearchPiece = "SEARCHPIECE";
inline constexpr const char* kCommandSearchDefinition = "SEARCHDEFINITION";
inline constexpr const char* kCommandSearchOption = "SEARCHOPTION";
inline constexpr const char* kCommandDefinitionBytes = "DEFINITIONBYTES";
inline constexpr const char* kCommandSearchEntries = "SEARCHENTRIES";
inline constexpr const char* kCommandUploadForm = "UPLOADFORM";
inline constexpr const char* kCommandUploadData = "UPLOADDATA";
inline constexpr const char* kCommandUploadEnd = "UPLOADEND";
inline constexpr const char* kCommandSearchEnded = "SEARCH_ENDED";
inline constexpr const char* kCommandGetProgress = "GETPROGRESS";
inline constexpr const char* kCommandGetSizeOfResults = "GETSIZEOFRESULTS";
inline constexpr const char* kCommandGetResults = "GETRESULTS";
inline constexpr const char* kCommandGetSizeOfPeptideResults = "GETSIZEOFPEPRES ";
inline constexpr const char* kCommandGetPeptideResults = "GETPEPRES ";
inline constexpr const char* kCommandGetSizeOfProteins = "GETSIZEOFPROTEINS";
inline constexpr const char* kCommandGetPeptideProteins = "GETPEPRESPROTEINS";
inline constexpr const char* kCommandGetBoundedQueries = "GETBOUNDEDQUERIES";
inline constexpr const char* kCommandGotResults = "GOT_SEARCH_RESULTS";
inline constexpr const char* kReplyOk = "OK ";
inline constexpr const char* kReplyFinished = "OK_FINISH ";
inline constexpr const char* kReplyError = "Error";
// A node's answer to a "SEARCHDEFINITION" line whose file it holds
// otherwise: the master sends the search's bytes of it
// ("DEFINITIONBYTES <size>" and a block of them).
inline constexpr const char* kReplySendDefinition = "SENDDEFINITION";

// The node's longest command line and the master's longest reply.
inline constexpr int kNodeLineSize = 1025;
inline constexpr int kMasterReplySize = 101;
// A node's refusal ("Error", a blank and why) is at most kRefusalLength
// characters: a longer reason is cut and ends with kCutMark, so that a cut
// reason is never read as whole. The master reads every reply up to that
// length, into kMasterLineSize bytes: the refusal, its NUL, and a byte that
// only a longer line fills (the master then marks the reason cut itself).
inline constexpr int kRefusalLength = 1024;
inline constexpr const char* kCutMark = " [cut]";
inline constexpr int kMasterLineSize = kRefusalLength + 2;
// The environment variables a master passes on, in the order it sends them;
// a node sets only these, and only whole names.
inline constexpr const char* kPassedVariables[] = {"CONTENT_LENGTH", "REQUEST_METHOD", "CONTENT_TYPE",
                                                   "SERVER_PROTOCOL", "SERVER_SOFTWARE"};
inline constexpr int kEnvironmentLineRoom = 1024;
inline constexpr int kSentValueLength = 99;
// The eight switches of "UPLOADSTART", by their place on the line: the
// master sends them from its request and block plan, a node reads them.
enum upload_switch : int {
  kSwitchSeveralCharges = 0,     // a query line gave several charge states
  kSwitchAutoSelectCharge = 1,   // the best charge of a spectrum's queries is chosen
  kSwitchIntensityGroups = 2,    // PMF queries are grouped by intensity
  kSwitchProteinSummary = 3,     // every peptide is recorded, whatever its length
  kSwitchMixtures = 4,           // PMF mixtures are searched
  kSwitchDecoy = 5,              // a decoy search
  kSwitchErrorTolerantPass = 6,  // the error-tolerant second pass
  kSwitchCentroid = 7,           // the peaks are centroided
  kUploadSwitches = 8,
};
// The largest form, query file and results block a peer may announce.
inline constexpr std::int64_t kMaxFormSize = std::int64_t{64} << 20;
inline constexpr std::int64_t kMaxQueryFileSize = std::int64_t{1} << 30;
inline constexpr std::int64_t kMaxResultsSize = std::int64_t{1} << 30;
inline constexpr int kMaxBlocks = 1 << 20;
// The room of a query-only modification or instrument name, the most
// environment lines a node keeps, the most residue frequency entries and
// error-tolerant entries.
inline constexpr int kNameRoom = 256;
inline constexpr std::size_t kMaxEnvironmentLines = 20;
inline constexpr int kMaxResidueEntries = 256;
inline constexpr std::int64_t kMaxErrorTolerantEntries = std::int64_t{1} << 26;

// The numbers after a line's first word (separated by blanks), each a whole
// decimal number within [minimum, maximum]; nullopt when there are not
// exactly count of them.
std::optional<std::vector<std::int64_t>> lineNumbers(std::string_view line, std::size_t count, std::int64_t minimum,
                                                     std::int64_t maximum);
// The first count numbers after a line's first word, each followed by one
// blank, as lineNumbers reads them; rest: the text after them (may be
// empty, may hold blanks). Nullopt when fewer come.
std::optional<std::vector<std::int64_t>> leadingNumbers(std::string_view line, std::size_t count,
                                                        std::int64_t minimum, std::int64_t maximum,
                                                        std::string_view& rest);

// The database a master names to its nodes: a node searches the part it is
// sent only of a database that agrees in all of these (and in its residue
// frequencies, which the upload carries already).
struct database_identity {
  std::string name;      // the Databases section's name
  std::string fileName;  // the current file's name (its release)
  std::int64_t entries = 0;
  std::int64_t longestSequence = 0;
  std::int64_t sequenceType = 0;  // 0 amino acid, 1 nucleic acid
  bool operator==(const database_identity&) const = default;
};
database_identity identityOf(const database_slot& half);
// "SEARCHDATABASE ..." for the database, and the database such a line names
// (nullopt when it is not one, or a number or name is beyond its room).
std::string databaseLine(const database_identity& database);
std::optional<database_identity> readDatabaseLine(std::string_view line);

// "SEARCHSEQUENCES ...", a "SEARCHPIECE ..." line per piece and a
// "SEARCHDEFINITION ..." line per definition: what a database holds and
// what a search of it reads on this computer.
std::vector<std::string> digestLines(const std::string& sequenceDigest, const std::vector<piece_digest>& pieces,
                                     const std::vector<definition_digest>& definitions);
// The digest of a "SEARCHSEQUENCES" line: 32 lower-case hex characters
// (nullopt when the line holds anything else).
std::optional<std::string> readSequencesLine(std::string_view line);
// The digest and the piece of a "SEARCHPIECE" line (nullopt when it is not
// one: a digest of 64 lower-case hex characters or "-", and a piece's
// name).
std::optional<piece_digest> readPieceLine(std::string_view line);
// The digest and the name of a "SEARCHDEFINITION" line (nullopt when it is
// not one: a digest of 64 lower-case hex characters or the digest of a
// file that cannot be read, and a name).
std::optional<std::pair<std::string, std::string>> readDefinitionLine(std::string_view line);

// Reads a block of the announced size in pieces, growing the buffer only as
// the bytes arrive, so that a size a peer announces never makes this side
// reserve memory the peer did not send. False (the buffer then holds what
// came) when the block was cut short.
bool readAnnouncedBlock(m_socket& s, std::int64_t size, std::vector<unsigned char>& out);

// Whether the reply begins with the node greeting.
bool isGreeting(std::string_view reply);

// The node's refusal of a line: "Error", a blank and why, cut to
// kRefusalLength with kCutMark at its end when longer.
std::string refusalLine(std::string_view why);

}  // namespace vendrax
