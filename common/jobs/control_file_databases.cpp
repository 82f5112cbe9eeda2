// The databases' halves of the control file: each database's settings and
// paths as the Databases section gives them, a path never cut.
#include <string>

#include "common/jobs/control_file.h"
#include "common/jobs/control_file_text.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "quorlib/config/vx_databases.h"

namespace vendrax {

// Counts bytes, not characters. The limit leaves room for the terminating NUL: a 256-byte field
// takes a path of 255 bytes, and one of 256 is refused.
std::string controlPathRefusal(const std::string& path) {
  if (path.size() <= kLongestControlPath) return {};
  return "the path " + path + " is " + std::to_string(path.size()) +
         " bytes long, and the control file holds paths of at most " + std::to_string(kLongestControlPath) + " bytes";
}

// Taking the field by reference to an array of exactly this size makes a field of another size,
// such as the 512-byte name, a compile error.
std::string setControlPath(char (&field)[kLongestControlPath + 1], const std::string& path) {
  std::string refusal = controlPathRefusal(path);
  if (refusal.empty()) setText(field, path.c_str());
  return refusal;
}

std::string copyDatabaseToHalf(const vx_databaseoptions& db, database_slot& half, int slot,
                               bool compressedInDataFolder) {
  const std::string& path = db.getPath();
  const std::size_t sep = path.find_last_of("/\\");
  // A path without a folder names a file of the current folder; its pieces
  // lie beside it, never at the root.
  const std::string folder = compressedInDataFolder ? "../" + db.getName()
                                                    : (sep == std::string::npos ? std::string(".") : path.substr(0, sep));
  // Both texts are checked before the first write, so a refusal never leaves a half partly
  // changed. The folder can fail where the path fits: a 253-byte name gives "../" plus the name,
  // 256 bytes.
  for (const std::string* held : {&path, &folder})
    if (std::string refusal = controlPathRefusal(*held); !refusal.empty()) return refusal;
  // Must run before the name is overwritten below. Another name resets the entry range to 0 and
  // -1; the same name keeps the range it has.
  if (textOf(half.name) != db.getName()) {
    half.firstEntry = 0;
    half.lastEntry = -1;
  }
  setText(half.path, path.c_str());
  setText(half.name, db.getName().c_str());
  half.memoryMapped = db.isMemoryMapped() ? 1 : 0;
  half.sequenceType = db.getType();
  half.threads = db.getThreads();
  half.lockInMemory = db.isLockedInMemory() ? 1 : 0;
  half.fullTextInReference = db.hasReferenceFile() ? 1 : 0;
  half.accessionRule = db.getAccessionRule();
  half.descriptionRule = db.getDescriptionRule();
  half.referenceAccessionRule = db.getReferenceAccessionRule();
  half.taxonomyColumn = db.getTaxonomyRule();
  half.blastFormat = db.isBlastFormat() ? 1 : 0;
  half.slotIndex = slot;
  setText(half.compressedFolder, folder.c_str());
  return {};
}

// A null controlFile makes this a no-op.
void copyDatabaseSettings(const vx_databases& databases, control_file_layout* controlFile,
                          bool compressedInDataFolder, int jobNumber) {
  for (int i = 0; controlFile && i < databases.countDatabases(); ++i) {
    const vx_databaseoptions& db = *databases.getDatabase(i);
    if (!db.isActive()) continue;
    const int slot = findDatabaseSlot(controlFile, db.getName().c_str(), true);
    if (slot < 0) {
      error_reporter::report(ERR_UNIQUE_ID_TOO_HIGH, jobNumber, db.getName().c_str());
      continue;
    }
    // A path without a wildcard leaves the slot untouched, so a free slot found for a new name
    // stays free for the next database.
    if (db.getPath().find_first_of("*?") == std::string::npos) continue;
    for (database_slot& half : controlFile->halves[slot]) {
      const std::string refusal = copyDatabaseToHalf(db, half, slot, compressedInDataFolder);
      if (!refusal.empty()) {
        error_reporter::report(ERR_DATABASE_PATH_NOT_HELD, jobNumber, db.getName().c_str(), refusal.c_str());
        // The refusal depends only on the database and the folder flag, so the second half would
        // be refused alike; stopping here reports it once, with neither half changed.
        break;
      }
    }
  }
}

}  // namespace vendrax
