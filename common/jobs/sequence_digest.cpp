#include "common/jobs/sequence_digest.h"

#include <algorithm>
#include <cstring>

#include "common/jobs/control_file.h"
#include "common/jobs/control_file_layout.h"
#include "common/sys/content_digest.h"

namespace vendrax {

bool recordSequenceDigest(database_slot& half) {
  std::fill(std::begin(half.sequenceDigest), std::end(half.sequenceDigest), 0);
  std::string path;
  const auto digest = fileDigest(getDatabaseFileName(kSequenceFile, path, &half));
  if (path.empty() || !digest) return false;
  std::memcpy(half.sequenceDigest, digest->data(), sizeof half.sequenceDigest);
  return true;
}

std::string sequenceDigestText(const database_slot& half) {
  const auto& digest = half.sequenceDigest;
  if (std::all_of(std::begin(digest), std::end(digest), [](std::uint8_t b) { return b == 0; })) return std::string();
  return hexText(digest);
}

}  // namespace vendrax
