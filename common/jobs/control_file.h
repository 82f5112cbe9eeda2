// The control file and the search jobs: finding a database's slot and naming
// its files, state texts, job entries, the job-number counter file and the
// job log. Paths come from the Options section of the common configuration
// (TolvexControlFile, TolvexJobIdFile, GetSeqJobIdFile, SearchLogFile).
//
// Concurrency: a job entry is claimed under a one-byte region lock on the
// job-number counter file; a job number is taken under a four-byte lock on
// the same file (both at offset 0, so they exclude each other). A claim
// writes the entry's job number, process id, process start and start time
// under that lock; the other fields of a claimed entry are written by the
// owning process only. A claim or a number whose lock is not had ends the
// search (message 581). Counting reads without a lock; marking the entry of
// an ended process crashed takes the claim's lock, and is left for a later
// count when the lock is not had (message 267 in the error log). The job log
// is appended under its own 4-byte lock; a line is appended in one write, so
// that without the lock (267) it is still written whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/jobs/control_file_layout.h"
#include "common/sys/mmapfile.h"
#include "common/sys/vx_thread.h"
#include "quorlib/config/vx_datfile.h"

namespace vendrax {


// The control file's 32-bit fields that other processes read and write while
// it is mapped: loaded with acquire, stored with release ordering.
inline std::int32_t loadInt(const std::int32_t& field) {
  return std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(field)).load(std::memory_order_acquire);
}
inline void storeInt(std::int32_t& field, std::int32_t value) {
  std::atomic_ref<std::int32_t>(field).store(value, std::memory_order_release);
}

// Kinds of database file named by getDatabaseFileName.
enum database_file_kind { kIndexFile = 0, kSequenceFile = 1, kAccessionFile = 2, kTaxonomyFile = 3 };

// The last slot whose name equals name; with allowFree, when none does, the
// first slot with an empty name. -1 when there is none.
int findDatabaseSlot(const control_file_layout* controlFile, const char* name, bool allowFree);

// Name of one of a database half's files (see the kinds); empty when the
// half has no such file. Returns out.c_str().
const char* getDatabaseFileName(int kind, std::string& out, const database_slot* half);
// The name of a compressed piece of the half (kinds as above) in the
// folder; empty for a taxonomy piece the half does not have. The half's
// pieces lie in its compressed-files folder (getDatabaseFileName), a
// cluster node's copies in the node's folder of the database.
std::string pieceFileName(int kind, const std::string& folder, const database_slot& half);
const char* getStatsFileName(const database_slot* half, std::string& out);
const char* getNoTaxonomyMatchFileName(const database_slot* half, std::string& out);
const char* getNamesFileName(const database_slot* half, std::string& out);
const char* getErrorsFileName(const database_slot* half, std::string& out);
// The digests of the prepared pieces, beside the statistics file.
const char* getPieceDigestsFileName(const database_slot* half, std::string& out);
// The record of the prepared files (prepared_files.h), beside the statistics.
const char* getPreparedFilesFileName(const database_slot* half, std::string& out);
// True when a file of this name is one the preparation writes (by the
// endings above, and a save's temporary file): no database's own file.
bool isPreparedFileName(std::string_view name);

// Display texts: database state (27 characters), monitor state (37), job
// status (14). An unknown database state gives an empty text.
const char* getDatabaseStateText(int state);
const char* getMonitorStateText(int state);
const char* getJobStatusText(int status);

// Writes a new control file: 128 zeroed halves, each with -1 at 47664,
// readable and writable by the owner and the product's group only. False
// after message 46 or 71 under jobNumber, with errno set to why.
bool createControlFile(const std::string& path, int jobNumber);

// The longest path a path field of a database half holds.
inline constexpr std::size_t kLongestControlPath = sizeof(database_slot::path) - 1;

// Empty when the path fits a path field of a database half; else why it
// cannot be held there, naming its length and the limit. The control file is
// shared with other processes and keeps its layout: a longer path is
// refused, never cut (a cut path names another file).
std::string controlPathRefusal(const std::string& path);
// Puts the path into a path field of a database half when it fits; else
// leaves the field as it was and gives controlPathRefusal's reason.
std::string setControlPath(char (&field)[kLongestControlPath + 1], const std::string& path);

// Copies the active databases of the Databases section whose path is a
// pattern ('*' or '?') into both halves of their slots (a free slot for a new
// name; message 43 when none is left; message 588 for a database whose
// paths the control file cannot hold). The compressed files lie in
// "../<name>" when compressedInDataFolder, else beside the configured path.
void copyDatabaseSettings(const vx_databases& databases, control_file_layout* controlFile,
                          bool compressedInDataFolder, int jobNumber);
// Writes one database's settings into a half of its slot, as
// copyDatabaseSettings does for each half (the database preparation uses it
// for every database). Empty when written; else why the database's paths
// cannot be held (controlPathRefusal), and the half is left as it was.
std::string copyDatabaseToHalf(const vx_databaseoptions& db, database_slot& half, int slot,
                               bool compressedInDataFolder);
inline void copyDatabaseSettings(vx_datfile& datfile, control_file_layout* controlFile,
                                 bool compressedInDataFolder, int jobNumber) {
  copyDatabaseSettings(*datfile.getDatabases(), controlFile, compressedInDataFolder, jobNumber);
}

// Searches running in the control file (start time set, no end time, type
// other than "GET"); 0 when the control file cannot be opened. An entry
// whose search process has ended without ending its entry (killed, crashed)
// is not counted: its process id names no process any more, or a process
// that started at another time than the one stored in the entry. Such an
// entry is marked crashed (status 8, end time now) when the control file
// may be written.
int countActiveJobs();
// The same, limited to one client address; *maxPercent becomes the largest
// completion among them (starting from its value on entry).
int countActiveJobsMatching(const char* address, int* maxPercent);
// The same, limited to one sub-cluster.
int countActiveJobsWithKey(int subCluster);

// What a search passes for the half of a database when it takes the half
// that takes searches (every search but the monitor program's tests).
inline constexpr int kAnyHalf = -1;

// Claims a job entry in the half of the named database that takes searches
// and fills it. controlFile keeps the control file mapped for the search's
// life. Returns the half and sets *entry, or null after a reported message
// (327, 27, 51, 285 for a control file smaller than this version's, 581
// when the counter file's lock is held by another process past the wait,
// 589 for a results file whose path is longer than an entry holds ...),
// each of which ends the search. monitorHalf, given only for the monitor program's test
// searches, is the half to take instead: message 27 when it holds no
// database prepared for searching. A control file that cannot be mapped for
// lack of memory or address space throws out_of_memory (common/sys/memory.h),
// so that the run ends as when any allocation fails; one that cannot be
// opened for another reason than its absence is message 12 with the system's
// text.
database_slot* createJobEntry(const char* database, int jobNumber, int subCluster, const char* userName,
                              const char* userEmail, const char* title, const char* type, int enzymeFlag,
                              int userId, const char* fileName, mmapfile& controlFile, job_entry** entry,
                              int monitorHalf = kAnyHalf);

// Whether this account may take a job entry: the control file opened as
// createJobEntry opens it, as a search starts and before it writes anything
// into the installation. One that cannot be opened (no permission, or a
// mapping registry of another account) is message 12 with the system's text
// and false; one that is not there is left to createJobEntry, which names
// the search's sub-cluster (message 327).
bool controlFileUsable(int jobNumber);

// The half of the named database that a search of the sub-cluster takes,
// as createJobEntry chooses it, with controlFile keeping the control file
// mapped; null (nothing reported) when the control file cannot be mapped or
// holds no such half.
const database_slot* findSearchHalf(const char* database, int subCluster, mmapfile& controlFile);

// Ends this process's running entry of jobNumber as done (status 2) with the
// two durations, the process times (also copied to *cpuTimes when given) and
// the log flag. Message 52 when there is none.
void markJobDone(database_slot* half, int jobNumber, int duration1, int duration2, bool logFlag,
                 cpu_times* cpuTimes);
// Ends the first entry of jobNumber as crashed (status 8) and writes its
// job-log line. Message 52 and false when there is none.
bool markJobFailed(database_slot* half, int jobNumber, bool logFlag);

// Names used by the search engine for the two.
inline void markJobStarted(database_slot* half, int jobNumber, int duration1, int duration2, bool logFlag,
                           cpu_times* cpuTimes) {
  markJobDone(half, jobNumber, duration1, duration2, logFlag, cpuTimes);
}
inline bool markJobFinished(database_slot* half, int jobNumber, bool logFlag) {
  return markJobFailed(half, jobNumber, logFlag);
}

// The next job number from TolvexJobIdFile, or from GetSeqJobIdFile for the
// sequence-retrieval programs (which wrap after 999 to 1). -1 after a message
// that ends the search when no number can be had: the file cannot be opened
// (12), its lock is held by another process past the wait (581) or its
// count cannot be read or the new count not be written (531). A number is handed out only under
// the lock and once the file keeps it.
int getNextJobNumber(bool forSequenceRetrieval = false);

// Appends the entry's line to the job log when its log flag is set.
void writeJobLogLine(const database_slot* half, const job_entry* entry);

}  // namespace vendrax
