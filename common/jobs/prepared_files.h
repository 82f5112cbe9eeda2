// What tolvex-dbprep prepared of a database: the counts it wrote into the
// database's control-file half (entries, longest entry, entries left out as
// too long, release) and every file a search reads from it (the pieces, the
// FASTA file whose titles the results carry, the reference file, the
// statistics) with each file's device, inode, size and modification time as
// they were once the preparation ended. The record lies beside the
// database's statistics (getPreparedFilesFileName).
//
// A search takes the record when it begins and holds every file it reads to
// it, at its start and after each block and stage: a piece put in place
// from another database (the same size, other entries), or a database
// prepared anew while the search runs (the next stage or block would open
// the new pieces by their names, the results writer read titles from the
// new FASTA file), is found by what the system gives for nothing (stat), so
// that no search says it succeeded over files of two generations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vendrax {

struct database_slot;

// A file as stat gives it; what the preparation and the searches compare.
struct file_identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  bool operator==(const file_identity&) const = default;
};

// One file a search of the database reads: its role ("index", "sequences",
// "accessions", "taxonomy", "fasta", "reference", "statistics", "digests"), its path,
// and its identity; none when the database has no such file.
struct prepared_file {
  std::string role;
  std::string path;
  std::optional<file_identity> identity;
  bool operator==(const prepared_file&) const = default;
};
using prepared_files = std::vector<prepared_file>;

// The file at path as it is now; none when it cannot be found (stat fails).
std::optional<file_identity> identityOf(const std::string& path);

// The files a search of the half reads, by the half's names, as they are
// now (a file the database names and lacks has no identity).
prepared_files filesOf(const database_slot& half);

// The files the preparation of the half writes (its pieces, unless it is
// of BLAST format, its statistics, errors, digests and record), by the
// half's names: what one database alone may own.
std::vector<std::string> writtenFilesOf(const database_slot& half);

// The counts tolvex-dbprep writes into a half as it prepares the database;
// the walks and their checks read them from the half.
struct prepared_counts {
  std::int64_t entries = 0;
  std::int64_t longestEntry = 0;
  std::int64_t leftOutAsTooLong = 0;
  std::int64_t release = 0;
  bool operator==(const prepared_counts&) const = default;
};
prepared_counts countsOf(const database_slot& half);
// The counts in words, for a message.
std::string describe(const prepared_counts& counts);

// The database a preparation was made for: its name and the settings of
// its Databases line that shape the prepared files (kind, format, reference
// file and rule numbers), as the half holds them. Two databases on one
// FASTA file name the same files; a search reads them only when the record
// is of its own database.
struct prepared_owner {
  std::string database;
  std::string settings;
  bool operator==(const prepared_owner&) const = default;
};
prepared_owner ownerOf(const database_slot& half);
// The owner in words, for a message.
std::string describe(const prepared_owner& owner);

// One preparation of a database: its owner, its counts and its files.
struct prepared_record {
  prepared_owner owner;
  prepared_counts counts;
  prepared_files files;
  bool operator==(const prepared_record&) const = default;
};

// Writes the record of the half's owner, counts and files as they are now,
// atomically. False, with why in problem, when the record cannot be written
// (an older record is then removed, so that none stays that names other
// files).
bool recordPreparedFiles(const database_slot& half, std::string& problem);

// The half's record, or why there is none: the file cannot be read (with
// the system's reason: missing, not a plain file, no permission, a read
// that failed), or it is not a record tolvex-dbprep writes. Memory that
// runs out while it is read ends the run as out of memory.
struct record_reading {
  std::optional<prepared_record> record;
  std::string why;
};
record_reading readPreparedRecord(const database_slot& half);

// A file that is no longer the one recorded, and how it differs.
struct file_change {
  std::string path;
  std::string what;
  // False when the file could not be examined: what says why, and nothing
  // is known of a new preparation.
  bool replaced = true;
};

// The first file of the record that is not, now, the file recorded (gone,
// or with another inode, size or modification time); none when all are.
// A file that cannot be examined (stat fails for another reason than its
// absence) is a change too, and says so: replaced is then not known.
std::optional<file_change> changeSince(const prepared_files& recorded);

// True when the record names the files the half names, role by role.
bool namesFilesOf(const prepared_files& recorded, const database_slot& half);

}  // namespace vendrax
