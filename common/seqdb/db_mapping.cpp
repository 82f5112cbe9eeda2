#include "common/seqdb/db_mapping.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/bridge/common_config.h"
#include "common/jobs/control_file.h"
#include "common/seqdb/seq_db_files.h"
#include "quorlib/config/vx_clusterparams.h"

namespace vendrax {

namespace {

// Entry's index record; false when it lies outside the index piece.
bool readIndexRecord(mmapfile& index, std::int64_t entry, index_record& record) {
  const std::byte* bytes = index.mapView(kIndexRecordSize * static_cast<std::uint64_t>(entry), kIndexRecordSize);
  if (!bytes) return false;
  record = index_record::fromBytes(bytes);
  return true;
}

std::uint64_t sizeOf(const mmapfile& file) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(file.getFileSize(), 0));
}

// The range from start to the end of the tail bytes at tailOffset; false
// when it is empty or ends past the file.
bool rangeWithin(const mmapfile& file, std::uint64_t start, std::uint64_t tailOffset, std::uint64_t tail,
                 file_range& range) {
  const std::uint64_t size = sizeOf(file);
  if (tailOffset > size || tail > size - tailOffset || start >= tailOffset + tail) return false;
  range = {start, tailOffset + tail - start};
  return true;
}

// Locks the half's portion in each file; false when a range cannot be found
// or locked.
bool lockDatabasePortion(const database_slot& half, mmapfile files[4]) {
  std::array<file_range, 4> ranges;
  if (!getDatabasePortion(half, files, ranges)) return false;
  bool locked = true;
  for (int kind = kIndexFile; kind <= kTaxonomyFile; ++kind) {
    const file_range& r = ranges[kind];
    if (r.length) locked = files[kind].lockView(r.offset, static_cast<std::size_t>(r.length)) && locked;
  }
  return locked;
}

}  // namespace

bool getDatabasePortion(const database_slot& half, mmapfile files[4], std::array<file_range, 4>& ranges) {
  ranges = {};
  const std::int64_t first = half.firstEntry;
  const std::int64_t last = half.lastEntry;
  index_record head, tail, next;
  if (first < 0 || last < first || !readIndexRecord(files[kIndexFile], first, head) ||
      !readIndexRecord(files[kIndexFile], last, tail))
    return false;
  ranges[kIndexFile] = {kIndexRecordSize * static_cast<std::uint64_t>(first),
                        kIndexRecordSize * static_cast<std::uint64_t>(last - first + 1)};
  if (!rangeWithin(files[kSequenceFile], head.sequenceOffset, tail.sequenceOffset,
                   sequencePieceBytes(half.sequenceType, tail.length), ranges[kSequenceFile]))
    return false;
  // The last entry's accession records end where the next entry's begin, or
  // at the end of the piece.
  std::uint64_t accessionEnd = sizeOf(files[kAccessionFile]);
  if (sizeOf(files[kIndexFile]) >= kIndexRecordSize * static_cast<std::uint64_t>(last + 2)) {
    if (!readIndexRecord(files[kIndexFile], last + 1, next)) return false;
    accessionEnd = next.accessionOffset;
  }
  if (!rangeWithin(files[kAccessionFile], head.accessionOffset, accessionEnd, 0, ranges[kAccessionFile]))
    return false;
  mmapfile& taxonomy = files[kTaxonomyFile];
  if (half.taxonomyColumn <= 0 || !taxonomy.isOpen() || taxonomy.getFileSize() <= 0) return true;
  // A taxonomy record: a 32-bit count n, then n 32-bit ids.
  const std::byte* count = taxonomy.mapView(tail.taxonomyOffset, 4);
  if (!count) return false;
  std::uint32_t n = 0;
  std::memcpy(&n, count, 4);
  return rangeWithin(taxonomy, head.taxonomyOffset, tail.taxonomyOffset, 4 + 4ull * n, ranges[kTaxonomyFile]);
}

bool openDatabaseFiles(database_slot* half, mmapfile files[4], int flags, int subCluster) {
  if (!half || subCluster < 0 || subCluster >= kSubClusters) return false;
  const std::uint32_t extra = static_cast<std::uint32_t>(std::max(half->longestSequence, 0));
  std::string name;
  bool ok = true;
  if (!(flags & 1)) {
    if (!half->memoryMapped || !loadInt(half->filesMapped[subCluster])) return false;
    for (int kind = kIndexFile; kind <= kTaxonomyFile; ++kind) {
      if (!*getDatabaseFileName(kind, name, half)) continue;
      int code = 0;
      const std::uint32_t view = kind == kSequenceFile ? mmapfile::kNoView : 0;
      ok = files[kind].open(name, true, &code, view, extra, true) && ok;
    }
    return ok;
  }
  const bool lockWanted = half->lockInMemory != 0;
  const bool lockHere = lockWanted && !getCommonClusterParams().isEnabled();
  // The 48-byte index records that delimit a portion exist only in compressed
  // databases.
  const bool lockPortion = (flags & 2) && lockWanted && !half->blastFormat;
  std::int32_t& lockState = half->lockState[subCluster];
  storeInt(lockState, lockWanted ? 1 : 0);
  for (int kind = kIndexFile; kind <= kTaxonomyFile; ++kind) {
    if (!*getDatabaseFileName(kind, name, half)) continue;
    int code = 0;
    const std::uint32_t open = mmapfile::kCreate | (lockHere ? mmapfile::kLock : 0);
    ok = files[kind].open(name, true, &code, open, extra, true) && ok;
    // A file left whole and unlocked in a cluster still gets its portion
    // locked below, which then decides the state.
    if (files[kind].getLockState() == mmapfile::kNotLocked && (lockHere || !lockPortion))
      storeInt(lockState, lockHere ? 3 : 0);
  }
  if (lockPortion && !lockDatabasePortion(*half, files)) storeInt(lockState, 3);
  if (loadInt(lockState) == 1) storeInt(lockState, 2);
  return ok;
}

}  // namespace vendrax
