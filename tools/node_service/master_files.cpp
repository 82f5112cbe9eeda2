#include "tools/node_service/master_files.h"

#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "common/cluster/definition_files.h"
#include "common/cluster/node_admin.h"
#include "common/cluster/node_settings.h"
#include "common/jobs/control_file.h"
#include "common/sys/file_utils.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "quorlib/config/vx_datfile.h"

namespace vendrax {

namespace {

// A master names the files from the program folder, one step below the home.
constexpr std::string_view kFromProgramFolder = "../";
constexpr std::string_view kTaxonomyFolder = "taxonomy/";
constexpr std::string_view kSequenceFolder = "sequence/";
// The most bytes of a file the node service takes.
constexpr std::int64_t kMaxFileLength = std::int64_t{1} << 40;

bool startsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// The name relative to the home folder of a file the master names from its
// program folder; empty for one elsewhere.
std::string_view fromHome(std::string_view programRelative) {
  return startsWith(programRelative, kFromProgramFolder) ? programRelative.substr(kFromProgramFolder.size())
                                                          : std::string_view();
}

bool isDefinitionFile(std::string_view name) {
  return std::any_of(std::begin(kNodeDefinitionFiles), std::end(kNodeDefinitionFiles),
                     [name](std::string_view file) { return fromHome(file) == name; });
}

vx_datfile nodeConfiguration(const std::string& home) {
  return vx_datfile(home + "/" + std::string(fromHome(kMainConfiguration)), 0, nullptr);
}

// A taxonomy file the node's configuration lists, straight in "taxonomy/".
bool isListedTaxonomyFile(const std::string& home, std::string_view name) {
  if (name.find('/', kTaxonomyFolder.size()) != std::string_view::npos) return false;
  vx_datfile config = nodeConfiguration(home);
  const std::vector<std::string> listed = nodeDefinitionFiles(config);
  return std::any_of(listed.begin(), listed.end(), [name](const std::string& file) { return fromHome(file) == name; });
}

// A piece ("<file>.s00") of a database of the node's configuration, in the
// folder of the database's name in "sequence/", the file's name (without
// its extension) as the database's path names it, wildcards and all.
bool isDatabasePiece(const std::string& home, std::string_view name) {
  const std::string_view rest = name.substr(kSequenceFolder.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || rest.find('/', slash + 1) != std::string_view::npos) return false;
  const std::string database(rest.substr(0, slash));
  const std::string leaf(rest.substr(slash + 1));
  const std::size_t n = leaf.size();
  if (n <= 4 || leaf[n - 4] != '.' || leaf.compare(n - 2, 2, "00") != 0 || !isPreparedFileName(leaf) ||
      leaf.find(platform::kTemporaryFileMark) != std::string::npos)
    return false;
  vx_datfile config = nodeConfiguration(home);
  const vx_databases& databases = *config.getDatabases();
  for (int i = 0; i < databases.countDatabases(); ++i) {
    const vx_databaseoptions& db = *databases.getDatabase(i);
    if (db.getName() != database) continue;
    const std::string stem = platform::stem_of(db.getPath());
    return !stem.empty() && ::fnmatch(stem.c_str(), leaf.substr(0, n - 4).c_str(), FNM_PERIOD) == 0;
  }
  return false;
}

// The whole of what the descriptor holds, at most the most a master sends
// of a configuration; nullopt when it cannot be read.
std::optional<std::string> readWhole(int fd) {
  std::string bytes(kMaxMasterConfigurationBytes + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxMasterConfigurationBytes) return std::nullopt;
  bytes.resize(got);
  return bytes;
}

bool writeWhole(int fd, const std::string& bytes) {
  if (::ftruncate(fd, 0) != 0) return false;
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool masterMayWrite(const std::string& home, const std::string& homeRelative) {
  const std::string_view name = homeRelative;
  if (isDefinitionFile(name)) return true;
  const std::size_t slash = name.rfind('/');
  const std::string_view leaf = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (leaf.empty() || leaf.find(platform::kTemporaryFileMark) != std::string_view::npos) return false;
  if (startsWith(name, kTaxonomyFolder)) return isListedTaxonomyFile(home, name);
  return startsWith(name, kSequenceFolder) && isDatabasePiece(home, name);
}

std::int64_t mostBytesFromMaster(const std::string& homeRelative) {
  if (homeRelative == fromHome(kMainConfiguration)) return static_cast<std::int64_t>(kMaxMasterConfigurationBytes);
  if (startsWith(homeRelative, kSequenceFolder)) return kMaxFileLength;
  return static_cast<std::int64_t>(kMaxProductFileSize);
}

std::string keepNodeSettings(const std::string& home, const std::string& homeRelative, int fd) {
  if (homeRelative != fromHome(kMainConfiguration)) return std::string();
  const std::string ownPath = home + "/" + std::string(fromHome(kMainConfiguration));
  const std::optional<dated_bytes> own = readDatedFile(ownPath, kMaxMasterConfigurationBytes);
  if (!own && platform::file_exists(ownPath)) return "its own cannot be read";
  const std::optional<std::string> sent = readWhole(fd);
  if (!sent) return "it cannot be read";
  const std::optional<std::string> merged =
      withNodeSettings(*sent, own ? std::optional<std::string_view>(own->bytes) : std::nullopt);
  if (!merged) return "a line not read whole";
  if (*merged != *sent && !writeWhole(fd, *merged)) return "it cannot be written";
  // Read as every program reads it: the very file written, by its descriptor.
  vx_datfile config("/proc/self/fd/" + std::to_string(fd), 0, nullptr);
  if (const std::optional<std::string> key = writtenPathOutside(config, home))
    return *key + " outside its home";
  return std::string();
}

}  // namespace vendrax
