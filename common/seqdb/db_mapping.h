// The files of a prepared database half as searches and the database's owner
// map them: opening the four files of a control-file half, and the byte
// ranges that hold the half's portion of the entries, which the owner may
// lock in memory.
#pragma once

#include <array>
#include <cstdint>

#include "common/jobs/control_file_layout.h"
#include "common/sys/mmapfile.h"

namespace vendrax {

// Opens the four files of a database half (index, sequences, accessions,
// taxonomy) into files[0..3]. Flags bit 0 clear (a search): the half must be
// memory mapped and mapped by the owner for subCluster; each named file is
// joined as an existing mapping, the sequence file without a view. Bit 0 set
// (the owner): each file's mapping is created, locked in memory when the half
// asks for it outside a cluster, and subCluster's lock state records the
// outcome. Bits 0 and 1 set, when the half asks for locking: the half's
// portion (firstEntry to lastEntry) of a compressed database is locked in
// each file too, and the lock state ends 2 when it is, 3 when it is not.
bool openDatabaseFiles(database_slot* half, mmapfile files[4], int flags, int subCluster = 0);

// A byte range of a file.
struct file_range {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The byte ranges of the opened files of a compressed half (kinds as
// getDatabaseFileName) that hold the entries firstEntry to lastEntry: their
// index records, residues, accession records and, when the half has a
// non-empty taxonomy piece, taxonomy records (else that range is empty).
// False when the entries or the ranges read from their records lie outside
// the files.
bool getDatabasePortion(const database_slot& half, mmapfile files[4], std::array<file_range, 4>& ranges);

}  // namespace vendrax
