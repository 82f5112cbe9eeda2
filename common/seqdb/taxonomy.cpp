#include "common/seqdb/taxonomy.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cerrno>
#include <cstring>
#include <optional>

#include "common/bridge/engine_config.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/messages/message_format.h"
#include "common/sys/file_utils.h"
#include "common/sys/text_line_reader.h"
#include "quorlib/config/line_values.h"
#include "quorlib/config/text_helpers.h"
#include "quorlib/config/vx_taxonomyrules.h"

namespace vendrax {

namespace {

namespace lv = line_values;

constexpr const char* kLeadingMarks = " \t>-_|.";
constexpr const char* kIdSeparators = " \t,";
constexpr const char* kFieldSeparator = "\t|\t";
// Fields of a nodes.dmp line, counted from 0.
constexpr int kStandardCodeField = 6;
constexpr int kMitochondrialCodeField = 8;

// The text of field n of a dump line (after its n-th separator); null when
// the line has fewer fields.
const char* fieldAfter(const std::string& line, int n) {
  std::size_t at = 0;
  for (int i = 0; i < n; ++i) {
    at = line.find(kFieldSeparator, at);
    if (at == std::string::npos) return nullptr;
    at += std::strlen(kFieldSeparator);
  }
  return line.c_str() + at;
}

// Closes a C file when the reader leaves.
struct file_closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

// Reports the message and returns its text.
std::string reportWithText(int number, int job, int line, ...) {
  va_list args, copy;
  va_start(args, line);
  va_copy(copy, args);
  std::string text = formatMessage(error_reporter::getMessageText(number), copy);
  va_end(copy);
  error_reporter::vreport(number, job, line, __FILE__, args);
  va_end(args);
  return text;
}

// Appends the non-zero numbers of text to the list; false when the list was
// full before a further number.
bool addIds(const char* text, std::int32_t* list, std::int32_t& count) {
  std::string copy = text;
  char* state = nullptr;
  for (char* word = tokenize(copy.data(), kIdSeparators, &state); word;
       word = tokenize(nullptr, kIdSeparators, &state)) {
    std::optional<int> id = lv::leadingInt(word);
    if (!id || *id == 0) continue;
    if (count >= taxonomy_choice_entry::kMaxIds) return false;
    list[count++] = *id;
  }
  return true;
}

}  // namespace

// --- The choice file

int loadTaxonomyFile(taxonomy_choice& choice, bool skipLeadingMarks, const char* path) {
  std::memset(&choice, 0, sizeof choice);
  errno = 0;
  file_handle file(openFile(path, "r", false));
  if (!file) return errno != 0 ? errno : ENOENT;
  // Whether the record of entry n has been made by its title line.
  std::vector<bool> made(taxonomy_choice::kMaxEntries, false);
  std::string line;
  while (readTextLine(file.get(), line)) {
    const char* text = line.c_str();
    if (*text == '#' || isBlankLine(text)) continue;
    const int n = choice.count;
    // An entry ends with "*", or with "end" as the configuration library
    // accepts it; otherwise the next title would overwrite the entry.
    if (*text == '*' || std::strncmp(text, "end", 3) == 0) {
      if (n < taxonomy_choice::kMaxEntries) ++choice.count;
      continue;
    }
    bool isTitle = compareNoCaseN(text, "TITLE:", 6) == 0;
    bool isInclude = compareNoCaseN(text, "Include:", 8) == 0;
    bool isExclude = compareNoCaseN(text, "Exclude:", 8) == 0;
    if (!isTitle && !isInclude && !isExclude) continue;
    // No room for a further entry, or ids before the entry's title.
    if (n >= taxonomy_choice::kMaxEntries || (!isTitle && !made[n])) {
      error_reporter::report(ERR_INVALID_NODE_FILE, -1, text, path);
      continue;
    }
    taxonomy_choice_entry& entry = choice.entries[n];
    if (isTitle) {
      std::memset(&entry, 0, sizeof entry);
      made[n] = true;
      const char* title = text + 6;
      if (skipLeadingMarks) title = skipChars(title, kLeadingMarks);
      std::size_t length = std::strlen(title);
      if (length >= taxonomy_choice_entry::kTitleRoom) {
        error_reporter::report(ERR_INVALID_NODE_FILE, -1, text, path);
        length = taxonomy_choice_entry::kTitleRoom - 1;
      }
      std::memcpy(entry.title, title, length);
      continue;
    }
    bool fitted = isInclude ? addIds(text + 8, entry.include, entry.includeCount)
                            : addIds(text + 8, entry.exclude, entry.excludeCount);
    if (!fitted)
      error_reporter::report(ERR_TOO_MANY_TAX_IDS, -1, entry.title,
                             taxonomy_choice_entry::kMaxIds);
  }
  return 0;
}

std::unique_ptr<taxonomy_choice> loadTaxonomyFile() {
  auto choice = std::make_unique<taxonomy_choice>();
  loadTaxonomyFile(*choice, true);
  return choice;
}

// --- The tree

void taxonomy_tree::grow(std::int32_t id) {
  std::int64_t size = size_;
  while (size < id) size = (size + 10) * 3 / 2;
  size_ = static_cast<std::int32_t>(std::min<std::int64_t>(size, INT32_MAX));
  nodes_.resize(static_cast<std::size_t>(size_) + 1, taxonomy_node{0, 1});
}

const taxonomy_node* taxonomy_tree::load(int jobNumber, const std::vector<std::string>& nodesFiles,
                                         bool standardTranslation, std::string& errorTexts,
                                         const std::string& folder) {
  nodes_.assign(1, taxonomy_node{0, 1});
  size_ = 0;
  loaded_ = false;
  bool failed = false;
  for (const std::string& name : nodesFiles) {
    const std::string path = folder + name;
    file_handle file(openFile(path.c_str(), "r", false));
    if (!file) {
      errorTexts += reportWithText(ERR_MISSING_NODE_FILE, jobNumber, __LINE__, path.c_str()) + "\n";
      failed = true;
      continue;
    }
    std::string line;
    while (readTextLine(file.get(), line)) {
      if (!std::isdigit(static_cast<unsigned char>(line[0]))) continue;
      // "id\t|\tparent" starts the line.
      const char* end = nullptr;
      std::optional<std::int64_t> id = lv::leadingInteger(line.c_str(), 10, &end);
      const char* rest = skipChars(end, " \t\r\n\f\v");
      std::optional<int> parent = *rest == '|' ? lv::leadingInt(rest + 1) : std::nullopt;
      if (!parent || *id > INT32_MAX) {
        errorTexts +=
            reportWithText(ERR_INVALID_NODE_FILE, jobNumber, __LINE__, line.c_str(), path.c_str()) +
            "\n";
        failed = true;
        continue;
      }
      const auto row = static_cast<std::int32_t>(*id);
      if (row > size_) grow(row);
      taxonomy_node& node = nodes_[row];
      if (node.parent != 0 && node.parent != *parent)
        error_reporter::report(ERR_TAX_CONFLICT_PARENTS, jobNumber, row,
                               path.c_str());
      node.parent = *parent;
      // After the sixth separator: genetic code, its inherited flag,
      // mitochondrial genetic code, its inherited flag.
      const char* field =
          fieldAfter(line, standardTranslation ? kStandardCodeField : kMitochondrialCodeField);
      int code = field ? lv::leadingInt(field).value_or(0) : 0;
      node.geneticCode = code > 0 ? code : 1;
    }
  }
  if (failed) {
    nodes_.clear();
    size_ = 0;
    return nullptr;
  }
  loaded_ = true;
  return nodes_.data();
}

const taxonomy_node* taxonomy_tree::load(int jobNumber, const taxonomy_rule_config* rule,
                                         std::string& errorTexts, const std::string& folder) {
  std::vector<std::string> names;
  if (rule)
    for (int i = 0; i < rule->nodesFileCount; ++i)
      names.push_back(rule->nodesFiles[i]->getFileName());
  return load(jobNumber, names, !rule || rule->standardTranslation, errorTexts, folder);
}

// --- The filter

bool taxonomyPasses(std::int32_t id, const taxonomy_choice_entry* choice,
                    const taxonomy_node* table, std::int32_t size) {
  if (id <= 1 || !choice || !table || id > size) return true;
  auto holds = [](const std::int32_t* list, std::int32_t count, std::int32_t value) {
    return std::find(list, list + count, value) != list + count;
  };
  bool included = false;
  // A cycle is found by going back to a marked node; the mark moves on after
  // 1, 2, 4, ... steps, so a walk into a cycle ends after a few rounds of it.
  std::int32_t node = id, mark = id;
  for (std::int64_t power = 1, steps = 0;;) {
    if (holds(choice->exclude, choice->excludeCount, node)) return false;
    if (holds(choice->include, choice->includeCount, node)) included = true;
    if (node == 1) break;
    node = table[node].parent;
    if (node <= 0 || node > size || node == mark) break;
    if (++steps == power) {
      mark = node;
      power *= 2;
      steps = 0;
    }
  }
  return included;
}

}  // namespace vendrax
