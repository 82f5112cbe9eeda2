// Binary layout of the control file, shared with the monitor program.
//
// The file holds 64 database slots of two halves each; a half is 47,728
// bytes, so the file is 6,109,184 bytes. Every integer is 32-bit (the task id
// 64-bit) little-endian; texts are NUL-terminated within their room. The
// structures below are the file's bytes exactly: every field sits at its
// fixed offset (checked below), and the gaps the monitor may use are kept as
// reserved bytes that this program never writes.
//
// The statistics fields of a half copy the database's statistics file, in the
// order its reader gives them: compression time, FASTA file time, entries,
// longest sequence, sequences too long, accession room, taxonomy count. The
// program that prepares the database fills them (a BLAST-format database has
// no statistics file: only its entries and longest sequence are known, the
// rest stay 0); node administration passes them on to the nodes, and the
// compression time names the database version a node holds.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace vendrax {

static_assert(std::endian::native == std::endian::little,
              "the control file is little-endian and is used in place");

inline constexpr int kDatabaseSlots = 64;
inline constexpr int kHalvesPerSlot = 2;
inline constexpr int kJobEntries = 100;
inline constexpr int kSubClusters = 50;

// Database state (per sub-cluster) in which a half takes searches.
inline constexpr std::int32_t kDatabaseInUse = 24;
// Monitor state (per sub-cluster, slot 0 half 0) of a monitor that is up.
inline constexpr std::int32_t kMonitorStartedUp = 18;

// Job status values this program writes.
inline constexpr std::int32_t kJobSearching = 1;
inline constexpr std::int32_t kJobDone = 2;
inline constexpr std::int32_t kJobCrashed = 8;

// Process times of a finished job in milliseconds: user, kernel, elapsed.
struct job_cpu_times {
  std::int32_t user;
  std::int32_t kernel;
  std::int32_t elapsed;
};

// One search's entry (448 bytes).
//
// processStart is this program's own use of the four bytes before the task
// id, which the monitor leaves alone: the low 32 bits of the search
// process's start time in clock ticks since boot, written with the process
// id when the entry is claimed. A process id alone may name another program
// once the search has ended; with its start time it names the search only.
// 0 means unknown (an entry written by a program that does not fill it).
struct job_entry {
  std::int32_t jobNumber;        //   0: 0 = entry free
  std::int32_t processId;        //   4
  char userName[30];             //   8
  char userEmail[100];           //  38
  char title[100];               // 138
  char fileName[100];            // 238: intermediate (results) file name
  char reserved338[2];           // 338
  std::int32_t startTime;        // 340: seconds since 1970
  std::int32_t endTime;          // 344: 0 while the search runs
  std::int32_t status;           // 348
  std::int32_t priority;         // 352: -20..20
  char address[20];              // 356: REMOTE_ADDR of the client
  char type[4];                  // 376: 3 characters; "GET" is no search
  std::int32_t enzymeFlag;       // 380
  std::int32_t duration1;        // 384
  std::int32_t duration2;        // 388
  std::int32_t percentComplete;  // 392
  std::int32_t jobControl;       // 396: 1 kill, 2 pause requested
  job_cpu_times cpuTimes;        // 400
  std::uint8_t logFlag;          // 412: write this job to the job log
  char reserved413[3];           // 413
  std::int32_t subCluster;       // 416
  std::uint32_t processStart;    // 420: see below
  std::int64_t taskId;           // 424: the search's unique task
  std::int32_t killAcknowledged; // 432: set by the search once it acts on a kill; zero at creation
  std::int32_t reserved436;      // 436: zero at creation
  std::int32_t userId;           // 440
  char reserved444[4];           // 444
};

// One half of a database slot (47,728 bytes): a database's files and state,
// and the job entries of the searches on it.
struct database_slot {
  char name[512];                              //     0: Databases section name
  char path[256];                              //   512: path as configured
  char fileName[256];                          //   768: current file, name part
  char fullPath[256];                          //  1024: current file, full path
  char referencePath[256];                     //  1280: full text entries file
  char compressedFolder[256];                  //  1536
  std::int32_t replacing[kSubClusters];        //  1792: 1 = takes no new searches
  std::int32_t databaseState[kSubClusters];    //  1992
  char reserved2192[8];                        //  2192
  std::int32_t threads;                        //  2200: Databases column 8
  char reserved2204[4];                        //  2204
  std::int32_t filesMapped[kSubClusters];      //  2208
  char reserved2408[4];                        //  2408
  std::int32_t memoryMapped;                   //  2412: Databases column 6
  char reserved2416[8];                        //  2416
  job_entry jobs[kJobEntries];                 //  2424
  std::uint8_t lockInMemory;                   // 47224: Databases column 9
  char reserved47225[3];                       // 47225
  std::int32_t lockState[kSubClusters];        // 47228: 0 none 1 wanted 2 locked 3 failed
  std::int32_t fullTextInReference;            // 47428: Databases column 10
  std::int32_t compressedTime;                 // 47432: statistics: files compressed, seconds since 1970
  std::int32_t sequenceType;                   // 47436: 0 amino acid, 1 nucleic acid
  std::int32_t accessionRule;                  // 47440: Databases column 11
  std::int32_t descriptionRule;                // 47444: column 12
  std::int32_t referenceAccessionRule;         // 47448: column 13
  std::int32_t taxonomyColumn;                 // 47452: column 14
  std::int32_t copyProgress;                   // 47456: percent of the copy to the cluster nodes
  std::uint8_t blastFormat;                    // 47460: column 7 is 0
  char reserved47461[3];                       // 47461
  std::int32_t monitorState[kSubClusters];     // 47464: read in slot 0, half 0
  std::int32_t newFileMarker;                  // 47664: -1 in a new file
  std::int32_t fastaTime;                      // 47668: statistics: FASTA file time, seconds since 1970
  char reserved47672[4];                       // 47672
  std::int32_t taxonomyCount;                  // 47676: statistics: sequences for the taxonomy
  std::int32_t longestSequence;                // 47680: statistics: residues
  std::int32_t entryCount;                     // 47684: statistics: sequences
  std::int32_t skippedTooLong;                 // 47688: statistics: sequences left out as too long
  std::int32_t accessionRoom;                  // 47692: statistics: longest accession + 1
  std::int32_t slotIndex;                      // 47696
  std::int32_t firstEntry;                     // 47700
  std::int32_t lastEntry;                      // 47704: -1 when the database changed
  // The prepared release: the modification time of the sequence file it was
  // prepared from (seconds since 1970); a cluster master names it to its
  // nodes beside the database's name.
  std::int32_t releaseNumber;                  // 47708
  // The digest of the prepared sequence file (its first 16 bytes of
  // SHA-256), made once when the database is prepared: a cluster master
  // sends it with each search, and a node whose own differs holds other
  // sequences. All zero when no digest was made.
  std::uint8_t sequenceDigest[16];             // 47712
};

struct control_file_layout {
  database_slot halves[kDatabaseSlots][kHalvesPerSlot];
};

inline constexpr std::size_t kHalfSize = 47728;
inline constexpr std::size_t kJobEntrySize = 448;
inline constexpr std::size_t kControlFileSize = 6109184;

static_assert(sizeof(job_cpu_times) == 12);
static_assert(sizeof(job_entry) == kJobEntrySize);
static_assert(offsetof(job_entry, processId) == 4);
static_assert(offsetof(job_entry, userName) == 8);
static_assert(offsetof(job_entry, userEmail) == 38);
static_assert(offsetof(job_entry, title) == 138);
static_assert(offsetof(job_entry, fileName) == 238);
static_assert(offsetof(job_entry, startTime) == 340);
static_assert(offsetof(job_entry, endTime) == 344);
static_assert(offsetof(job_entry, status) == 348);
static_assert(offsetof(job_entry, priority) == 352);
static_assert(offsetof(job_entry, address) == 356);
static_assert(offsetof(job_entry, type) == 376);
static_assert(offsetof(job_entry, enzymeFlag) == 380);
static_assert(offsetof(job_entry, duration1) == 384);
static_assert(offsetof(job_entry, duration2) == 388);
static_assert(offsetof(job_entry, percentComplete) == 392);
static_assert(offsetof(job_entry, jobControl) == 396);
static_assert(offsetof(job_entry, cpuTimes) == 400);
static_assert(offsetof(job_entry, logFlag) == 412);
static_assert(offsetof(job_entry, subCluster) == 416);
static_assert(offsetof(job_entry, processStart) == 420);
static_assert(offsetof(job_entry, taskId) == 424);
static_assert(offsetof(job_entry, killAcknowledged) == 432);
static_assert(offsetof(job_entry, reserved436) == 436);
static_assert(offsetof(job_entry, userId) == 440);

static_assert(sizeof(database_slot) == kHalfSize);
static_assert(offsetof(database_slot, path) == 512);
static_assert(offsetof(database_slot, fileName) == 768);
static_assert(offsetof(database_slot, fullPath) == 1024);
static_assert(offsetof(database_slot, referencePath) == 1280);
static_assert(offsetof(database_slot, compressedFolder) == 1536);
static_assert(offsetof(database_slot, replacing) == 1792);
static_assert(offsetof(database_slot, databaseState) == 1992);
static_assert(offsetof(database_slot, threads) == 2200);
static_assert(offsetof(database_slot, filesMapped) == 2208);
static_assert(offsetof(database_slot, memoryMapped) == 2412);
static_assert(offsetof(database_slot, jobs) == 2424);
static_assert(offsetof(database_slot, lockInMemory) == 47224);
static_assert(offsetof(database_slot, lockState) == 47228);
static_assert(offsetof(database_slot, fullTextInReference) == 47428);
static_assert(offsetof(database_slot, compressedTime) == 47432);
static_assert(offsetof(database_slot, sequenceType) == 47436);
static_assert(offsetof(database_slot, accessionRule) == 47440);
static_assert(offsetof(database_slot, descriptionRule) == 47444);
static_assert(offsetof(database_slot, referenceAccessionRule) == 47448);
static_assert(offsetof(database_slot, taxonomyColumn) == 47452);
static_assert(offsetof(database_slot, copyProgress) == 47456);
static_assert(offsetof(database_slot, blastFormat) == 47460);
static_assert(offsetof(database_slot, monitorState) == 47464);
static_assert(offsetof(database_slot, newFileMarker) == 47664);
static_assert(offsetof(database_slot, fastaTime) == 47668);
static_assert(offsetof(database_slot, taxonomyCount) == 47676);
static_assert(offsetof(database_slot, longestSequence) == 47680);
static_assert(offsetof(database_slot, entryCount) == 47684);
static_assert(offsetof(database_slot, skippedTooLong) == 47688);
static_assert(offsetof(database_slot, accessionRoom) == 47692);
static_assert(offsetof(database_slot, slotIndex) == 47696);
static_assert(offsetof(database_slot, firstEntry) == 47700);
static_assert(offsetof(database_slot, lastEntry) == 47704);
static_assert(offsetof(database_slot, releaseNumber) == 47708);
static_assert(offsetof(database_slot, sequenceDigest) == 47712);
static_assert(sizeof(control_file_layout) == kControlFileSize);
static_assert(alignof(control_file_layout) <= 8, "halves are placed at multiples of 8 in the mapping");

}  // namespace vendrax
