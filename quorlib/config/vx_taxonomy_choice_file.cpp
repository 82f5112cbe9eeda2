/*
 * Reads, edits and writes the list of taxonomy choices while keeping the comments around them.
 * read() is the one parser behind both readFile() and readFromBuffer(): it gathers comment text
 * until a title line, then collects the lines and ids of that choice until its end mark. Each
 * choice holds its data twice, as raw lines that save() writes and as typed values that callers
 * query, so the editing methods change both. A read that stops early sets readIncomplete_, which
 * makes save() refuse until a later read clears it.
 */
#include "quorlib/config/vx_taxonomy_choice_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/numbers.h"
#include "quorlib/config/save_config_file.h"
#include "quorlib/config/text_helpers.h"
#include "quorlib/config/vx_filesource.h"

namespace vendrax {

namespace {

constexpr int kLineSize = 1023;  // at most 1022 characters a line
constexpr std::size_t kMaxIdLength = 63;  // an id item of 64 characters or more is refused

std::string joinIds(const std::vector<std::int32_t>& ids) {
  std::string text;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += ",";
    text += std::to_string(ids[i]);
  }
  return text;
}

bool isComment(const char* line) { return *line == '#' || isBlankLine(line); }

}  // namespace

// --- One choice

vx_taxonomy_choice::vx_taxonomy_choice() { setDefaultDelimiter(":"); }

void vx_taxonomy_choice::setDefaults() {
  removeAllProperties();
  setDefaultDelimiter(":");
  title_.clear();
  includes_.clear();
  excludes_.clear();
}

void vx_taxonomy_choice::setTitle(const std::string& title) {
  title_ = title;
  setPropertyValue("Title", title, true);
}

// The line is removed and added again with the whole list, so after ids 1 and 2 there is one line
// "Include: 1,2" and not one line per id.
void vx_taxonomy_choice::addInclude(std::int32_t id) {
  includes_.push_back(id);
  removeProperty("Include");
  addProperty("Include", joinIds(includes_), ": ");
}

void vx_taxonomy_choice::addExclude(std::int32_t id) {
  excludes_.push_back(id);
  removeProperty("Exclude");
  addProperty("Exclude", joinIds(excludes_), ": ");
}

void vx_taxonomy_choice::clearIncludes() {
  includes_.clear();
  removeProperty("Include");
}

void vx_taxonomy_choice::clearExcludes() {
  excludes_.clear();
  removeProperty("Exclude");
}

void vx_taxonomy_choice::rebuildLines() {
  setTitle(title_);
  // Copies are needed because the clear calls empty the very lists that are then added back id by
  // id.
  std::vector<std::int32_t> includes = includes_, excludes = excludes_;
  clearIncludes();
  clearExcludes();
  for (std::int32_t id : includes) addInclude(id);
  for (std::int32_t id : excludes) addExclude(id);
}

// --- The file

vx_taxonomy_choice_file::vx_taxonomy_choice_file() = default;

vx_taxonomy_choice_file::vx_taxonomy_choice_file(const std::string& fileName,
                                                 const vx_connection_settings* settings)
    : fileName_(fileName) {
  if (settings) connectionSettings_ = *settings;
  readFile();
}

// The base is built fresh, so the copy starts with no errors even when the source has some.
vx_taxonomy_choice_file::vx_taxonomy_choice_file(const vx_taxonomy_choice_file& other)
    : vx_errors(),
      choices_(other.choices_),
      fileName_(other.fileName_),
      textBlocks_(other.textBlocks_),
      connectionSettings_(other.connectionSettings_),
      readIncomplete_(other.readIncomplete_) {}

// Errors already held by the target stay as they are, since the base part is not assigned.
vx_taxonomy_choice_file& vx_taxonomy_choice_file::operator=(const vx_taxonomy_choice_file& other) {
  if (this == &other) return *this;
  choices_ = other.choices_;
  fileName_ = other.fileName_;
  textBlocks_ = other.textBlocks_;
  connectionSettings_ = other.connectionSettings_;
  readIncomplete_ = other.readIncomplete_;
  return *this;
}

vx_taxonomy_choice_file::~vx_taxonomy_choice_file() = default;

// Run before each read, so nothing of an earlier read survives, including the flag that blocks
// save(). An empty file name becomes the default one here.
void vx_taxonomy_choice_file::clear() {
  clearAllErrors();
  choices_.clear();
  textBlocks_.clear();
  readIncomplete_ = false;
  if (fileName_.empty()) fileName_ = kDefaultFileName;
}

bool vx_taxonomy_choice_file::readFile() {
  clear();
  platform::c_locale_scope locale;
  vx_filesource source(&errors_, &connectionSettings_);
  if (!source.openFile(fileName_, VX_FETCH_TAXONOMY)) return false;
  return read(source);
}

bool vx_taxonomy_choice_file::readFromBuffer(const std::string& text) {
  clear();
  platform::c_locale_scope locale;
  vx_filesource source(&errors_, &connectionSettings_);
  if (!source.openFromBuffer(text.c_str(), static_cast<long>(text.size()))) return false;
  return read(source);
}

bool vx_taxonomy_choice_file::read(vx_filesource& source) {
  const char* file = fileName_.c_str();
  char buffer[kLineSize];
  int length = 0, start = 0;
  std::string block;  // comments before the next choice
  vx_taxonomy_choice choice;
  bool inChoice = false;
  std::string lastLine;  // the last line of the open choice
  // Ends the read before the end of the input: a save would lose the rest.
  auto stop = [this](int number, const char* what) {
    errors_.addError(number, fileName_.c_str(), what);
    readIncomplete_ = true;
    return false;
  };

  while (source.getLine(buffer, kLineSize, length, start)) {
    std::string raw(buffer, length);
    std::string text(buffer + start, buffer + length);
    const char* line = text.c_str();
    // A cut line stops the read, since storing it and saving later would lose its tail.
    if (source.lineWasCut()) return stop(CFG_TAXFILE_UNPARSABLE_LINE, line);
    // The server can answer with an error page in place of the file; its text must not be parsed
    // as choices.
    if (isServiceDownPage(text)) {
      errors_.addError(CFG_HTTP_SERVICE_NOT_RUNNING);
      readIncomplete_ = true;
      return false;
    }
    if (!inChoice) {
      if (isComment(line)) {
        // Uses the raw line, so leading blanks of a comment come back when the file is saved.
        block += raw + "\n";
        continue;
      }
      // Pushed even when empty: block i has to stay the text before choice i, which is how save()
      // pairs the two lists.
      textBlocks_.push_back(block);
      block.clear();
      if (compareNoCaseN(line, "Title:", 6) != 0) return stop(CFG_TAXFILE_TITLE_EXPECTED, line);
      // The same object serves for every choice, so lines and ids of the one before must go first.
      choice.setDefaults();
      choice.addPropertyLine(line);
      // Set directly, because setTitle() would rewrite the line that was just stored as read.
      choice.title_ = text.substr(6);
      trimRight(choice.title_);
      inChoice = true;
      lastLine = text;
      continue;
    }
    lastLine = text;
    // Either mark closes the choice and is not stored as a line; save() writes "*" for both. The
    // test for "end" is case-sensitive and looks at the first three characters only.
    if (*line == '*' || std::strncmp(line, "end", 3) == 0) {
      choices_.push_back(choice);
      inChoice = false;
      continue;
    }
    // Stored before it is checked, so comments inside a choice and lists with a bad item are still
    // written back as they stood.
    choice.addPropertyLine(line);
    if (isComment(line)) continue;
    bool include = compareNoCaseN(line, "Include:", 8) == 0;
    if (!include && compareNoCaseN(line, "Exclude:", 8) != 0) return stop(CFG_TAXFILE_MISSING_END, line);
    // Items separated by commas, each a number after its leading blanks and
    // tabs; an empty item ends the list.
    trimRight(text);
    // Ids are appended, so several Include lines in one choice add up to one list.
    std::vector<std::int32_t>& list = include ? choice.includes_ : choice.excludes_;
    const char* p = text.c_str() + 8;
    for (;;) {
      p = skipChars(p, " \t");
      std::size_t n = std::strcspn(p, ",");
      // With "1,,3" the list ends after 1, and no error is recorded.
      if (n == 0) break;
      // Read whole: "10x" is no id.
      const std::optional<std::int64_t> id = platform::parse_whole(std::string_view(p, n));
      // A bad item ends this line only: ids before it are kept, reading goes on with the next
      // line, and the recorded error makes the final result false.
      if (n > kMaxIdLength || !id || *id < INT32_MIN || *id > INT32_MAX) {
        errors_.addError(CFG_TAXFILE_UNPARSABLE_LINE, file, choice.title_.c_str());
        break;
      }
      list.push_back(static_cast<std::int32_t>(*id));
      if (p[n] != ',') break;
      p += n + 1;
    }
  }
  // The input ended inside a choice. It was never added to choices_, so saving now would drop it.
  if (inChoice) return stop(CFG_TAXFILE_MISSING_END, lastLine.c_str());
  // Text after the last choice gives one block more than there are choices.
  if (!block.empty()) textBlocks_.push_back(block);
  return isOk();
}

bool vx_taxonomy_choice_file::save() {
  clearAllErrors();
  if (fileName_.empty()) fileName_ = kDefaultFileName;
  return saveConfigFile(fileName_, !readIncomplete_, errors_, [&](std::FILE* file) {
    // Either list can be the longer one. Two choices with closing comments have three blocks, so
    // the third pass writes text only; a choice added by addEntry() may have no block and is
    // written without one.
    std::size_t count = std::max(textBlocks_.size(), choices_.size());
    for (std::size_t i = 0; i < count; ++i) {
      if (i < textBlocks_.size()) std::fputs(textBlocks_[i].c_str(), file);
      if (i >= choices_.size()) continue;
      const vx_taxonomy_choice& choice = choices_[i];
      for (int j = 0; j < choice.countProperties(); ++j)
        std::fprintf(file, "%s%s%s\n", choice.getPropertyName(j).c_str(),
                     choice.getPropertyDelimiter(j).c_str(), choice.getPropertyValue(j).c_str());
      std::fputs("*\n", file);
    }
  });
}

vx_taxonomy_choice* vx_taxonomy_choice_file::getEntryByName(const std::string& title) {
  for (vx_taxonomy_choice& choice : choices_)
    if (compareNoCase(choice.getTitle().c_str(), title.c_str()) == 0) return &choice;
  return nullptr;
}

void vx_taxonomy_choice_file::addEntry(const vx_taxonomy_choice& choice) {
  choices_.push_back(choice);
}

}  // namespace vendrax
