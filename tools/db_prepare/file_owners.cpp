/*
 * Keeps two databases from writing to one file: claim looks up every path a half would write in a
 * map shared by all claims, and enters them only when no other database has one.
 */
#include "tools/db_prepare/file_owners.h"

#include <cstring>
#include <filesystem>
#include <vector>

#include "common/jobs/control_file_layout.h"
#include "common/jobs/prepared_files.h"

namespace vendrax {

namespace {
// The path as the system resolves it, as far as it is there.
std::string resolved(const std::string& path) {
  std::error_code error;
  const std::filesystem::path full = std::filesystem::weakly_canonical(path, error);
  return error ? std::filesystem::absolute(path, error).lexically_normal().string() : full.string();
}
}  // namespace

std::optional<prepared_file_owners::clash> prepared_file_owners::claim(const database_slot& half) {
  const std::string database(half.name, strnlen(half.name, sizeof half.name));
  const std::string source(half.fullPath, strnlen(half.fullPath, sizeof half.fullPath));
  std::vector<std::string> files;
  for (const std::string& file : writtenFilesOf(half)) {
    std::string key = resolved(file);
    // The same database name is no clash, so a database may claim a path again.
    if (const auto found = owners_.find(key); found != owners_.end() && found->second.database != database)
      return clash{file, found->second.database, found->second.source, resolved(found->second.source) == resolved(source)};
    files.push_back(std::move(key));
  }
  // Reached only after every lookup passed; emplace leaves a path already owned with its first
  // source.
  for (std::string& key : files) owners_.emplace(std::move(key), owner{database, source});
  return std::nullopt;
}

}  // namespace vendrax
