/*
 * Fills a plain database record from its configuration object, storing yes/no settings as 1 or 0,
 * and empties taxonomy rule records.
 */
#include "common/bridge/engine_config.h"

#include "common/sys/file_utils.h"
#include "quorlib/config/vx_databases.h"

namespace vendrax {

void copyDatabaseOptions(database_config& target, const vx_databaseoptions& source) {
  copyLimited(source.getName().c_str(), target.name, sizeof target.name);
  target.path = source.getPath();
  target.type = source.getType();
  target.zero = 0;
  target.memoryMapped = source.isMemoryMapped() ? 1 : 0;
  target.threads = source.getThreads();
  target.lockInMemory = source.isLockedInMemory() ? 1 : 0;
  target.referenceFile = source.hasReferenceFile() ? 1 : 0;
  target.accessionRule = source.getAccessionRule();
  target.descriptionRule = source.getDescriptionRule();
  target.referenceAccessionRule = source.getReferenceAccessionRule();
  target.taxonomy = source.getTaxonomyRule();
  target.blastFormat = source.isBlastFormat() ? 1 : 0;
}

// Only the first byte of the name is cleared, so the rest of its room may still hold old text;
// read it as a NUL-terminated string.
void parse_rule_plus_config::clear() {
  format = 0;
  rule.clear();
  chopFlags = 0;
  name[0] = '\0';
}

}  // namespace vendrax
