#include "common/cluster/node_settings.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "quorlib/config/datfile_lines.h"
#include "quorlib/config/vx_datfile.h"

namespace vendrax {

namespace {

// The reader's line: its end of line and carriage returns off.
std::string_view lineContent(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

std::string_view trimmedLeft(std::string_view line) {
  const std::size_t start = line.find_first_not_of(" \t");
  return start == std::string_view::npos ? std::string_view() : line.substr(start);
}

// Lines outside the sections (header null), or one section from its header
// line to its end line (or the end of the text); each line with its end.
struct text_piece {
  const char* header = nullptr;
  std::vector<std::string_view> lines;
  bool ended = false;  // a section whose end line is its last
};

std::vector<text_piece> piecesOf(std::string_view text) {
  std::vector<text_piece> pieces;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t next = text.find('\n', at);
    next = next == std::string_view::npos ? text.size() : next + 1;
    const std::string_view line = text.substr(at, next - at);
    at = next;
    const std::string content(lineContent(line));
    if (!pieces.empty() && pieces.back().header && !pieces.back().ended) {
      pieces.back().lines.push_back(line);
      pieces.back().ended = datfile_lines::endsSection(pieces.back().header, content);
      continue;
    }
    const std::string_view start = trimmedLeft(content);
    const bool textOnly = start.empty() || start[0] == '#';
    const char* header = textOnly ? nullptr : datfile_lines::sectionHeaderOf(std::string(start));
    if (header || pieces.empty() || pieces.back().header) pieces.push_back({header, {}, false});
    pieces.back().lines.push_back(line);
  }
  return pieces;
}

bool isOptionsSection(const char* header) { return header && std::strcmp(header, "Options") == 0; }

bool isNodeOwnedSection(const char* header) {
  return header && std::any_of(std::begin(kNodeOwnedSections), std::end(kNodeOwnedSections),
                               [header](const char* name) { return std::strcmp(name, header) == 0; });
}

// The node-owned key an Options line is read as, or null.
const char* nodeOwnedKey(std::string_view line) {
  std::string content(trimmedLeft(lineContent(line)));
  content.erase(content.find_last_not_of(" \t") + 1);
  if (content.empty() || content[0] == '#') return nullptr;
  const char* key = datfile_lines::optionKeyReadFrom(content.c_str());
  if (!key) return nullptr;
  const auto owned = std::find_if(std::begin(kNodeOwnedOptions), std::end(kNodeOwnedOptions),
                                  [key](const char* name) { return std::strcmp(name, key) == 0; });
  return owned == std::end(kNodeOwnedOptions) ? nullptr : *owned;
}

// A line as it goes into the merged text: ending with its end of line.
std::string wholeLine(std::string_view line) {
  std::string text(line);
  if (text.empty() || text.back() != '\n') text += '\n';
  return text;
}

// What the node keeps of its own file: its sections of kNodeOwnedSections
// and its Options lines of kNodeOwnedOptions, each group in its order.
struct node_own {
  std::map<std::string, std::string> sections;
  std::map<std::string, std::string> options;
  std::vector<std::string> optionOrder;
  std::vector<std::string> sectionOrder;
};

// Where, in a section of the node's file that is not its own, the node's
// own lines that a merge once placed inside it begin: a line of one word
// that heads a section of kNodeOwnedSections or Options, before the
// section's end: no line a sound file holds there. A merge that
// followed a section the master's text left open with the node's lines
// wrote them so; 0 for none.
std::size_t strayOwnLinesAt(const text_piece& piece) {
  if (!piece.header || !piece.ended || isNodeOwnedSection(piece.header)) return 0;
  for (std::size_t i = 1; i + 1 < piece.lines.size(); ++i) {
    std::string content(trimmedLeft(lineContent(piece.lines[i])));
    content.erase(content.find_last_not_of(" \t") + 1);
    if (content.empty() || content.find_first_of(" \t") != std::string::npos) continue;
    const char* header = datfile_lines::sectionHeaderOf(content);
    if (header && (isNodeOwnedSection(header) || isOptionsSection(header))) return i;
  }
  return 0;
}

// The pieces of the node's file, its own lines that a merge placed inside
// another section (strayOwnLinesAt) read as the sections they head.
std::vector<text_piece> ownPiecesOf(std::string_view own) {
  std::vector<text_piece> pieces;
  for (const text_piece& piece : piecesOf(own)) {
    const std::size_t at = strayOwnLinesAt(piece);
    if (at == 0) {
      pieces.push_back(piece);
      continue;
    }
    const auto stray = piece.lines.begin() + static_cast<std::ptrdiff_t>(at);
    pieces.push_back({piece.header, {piece.lines.begin(), stray}, false});
    const char* first = stray->data();
    const std::string_view last = piece.lines.back();
    const std::size_t length = static_cast<std::size_t>(last.data() + last.size() - first);
    for (text_piece& inner : piecesOf(std::string_view(first, length))) pieces.push_back(std::move(inner));
  }
  return pieces;
}

node_own ownPartsOf(std::string_view own) {
  node_own parts;
  for (const text_piece& piece : ownPiecesOf(own)) {
    if (isNodeOwnedSection(piece.header)) {
      if (!parts.sections.count(piece.header)) parts.sectionOrder.push_back(piece.header);
      for (std::string_view line : piece.lines) parts.sections[piece.header] += wholeLine(line);
      if (!piece.ended) parts.sections[piece.header] += "end\n";
    }
    if (!isOptionsSection(piece.header)) continue;
    for (std::size_t i = 1; i < piece.lines.size() - (piece.ended ? 1 : 0); ++i) {
      const char* key = nodeOwnedKey(piece.lines[i]);
      if (!key) continue;
      if (!parts.options.count(key)) parts.optionOrder.push_back(key);
      parts.options[key] += wholeLine(piece.lines[i]);
    }
  }
  return parts;
}

// Whether a line of the text would not be read whole.
bool holdsUnreadLine(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return true;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t next = text.find('\n', at);
    if (next == std::string_view::npos) next = text.size();
    if (lineContent(text.substr(at, next - at)).size() >= static_cast<std::size_t>(vx_datfile::kLineSize)) return true;
    at = next + 1;
  }
  return false;
}

// The place a path names on disk: each step that exists resolved as the
// system resolves it (its links followed, a ".." after a link leading to
// the link's target's parent), the steps below the first that does not
// exist appended as written. nullopt when a step cannot be looked at or is
// a link that leads nowhere, so that where it leads cannot be known.
std::optional<std::filesystem::path> onDisk(const std::filesystem::path& full) {
  std::filesystem::path reached = full.root_path();
  std::filesystem::path rest;
  for (const std::filesystem::path& step : full.relative_path()) {
    if (!rest.empty() || step.empty()) {
      rest /= step;
      continue;
    }
    std::error_code error;
    const std::filesystem::path next = reached / step;
    const std::filesystem::file_status status = std::filesystem::symlink_status(next, error);
    if (status.type() == std::filesystem::file_type::not_found) {
      rest = step;
      continue;
    }
    if (error) return std::nullopt;
    reached = std::filesystem::canonical(next, error);
    if (error) return std::nullopt;
  }
  return (reached / rest).lexically_normal();
}

// Whether the path, a relative one read from the program folder one step
// below home, names on disk the place root (home as onDisk resolves it) or
// a place beneath it.
bool liesBeneath(const std::filesystem::path& home, const std::filesystem::path& root, const std::string& path) {
  const std::filesystem::path given(path);
  const std::optional<std::filesystem::path> full = onDisk(given.is_absolute() ? given : home / "cgi" / given);
  if (!full) return false;
  const std::filesystem::path inside = full->lexically_relative(root);
  return !inside.empty() && *inside.begin() != "..";
}

}  // namespace

std::optional<std::string> withNodeSettings(std::string_view master, std::optional<std::string_view> own) {
  if (holdsUnreadLine(master)) return std::nullopt;
  const node_own kept = own ? ownPartsOf(*own) : node_own();
  std::set<std::string> placed;
  std::string merged;
  // The node's Options lines of the keys not placed yet.
  const auto restOfOwnOptions = [&]() {
    std::string lines;
    for (const std::string& key : kept.optionOrder)
      if (placed.insert(key).second) lines += kept.options.at(key);
    return lines;
  };
  bool optionsSeen = false;
  // Whether the master's text ends inside a section of its own, which its
  // reader reads to the end of the text.
  bool leftOpen = false;
  for (const text_piece& piece : piecesOf(master)) {
    leftOpen = piece.header && !piece.ended && !isNodeOwnedSection(piece.header);
    if (isNodeOwnedSection(piece.header)) {
      if (placed.insert(piece.header).second && kept.sections.count(piece.header))
        merged += kept.sections.at(piece.header);
      continue;
    }
    if (!isOptionsSection(piece.header)) {
      for (std::string_view line : piece.lines) merged += line;
      continue;
    }
    const std::size_t inner = piece.lines.size() - (piece.ended ? 1 : 0);
    merged += wholeLine(piece.lines[0]);
    for (std::size_t i = 1; i < inner; ++i) {
      const char* key = nodeOwnedKey(piece.lines[i]);
      if (!key)
        merged += wholeLine(piece.lines[i]);
      else if (placed.insert(key).second && kept.options.count(key))
        merged += kept.options.at(key);
    }
    if (!optionsSeen) merged += restOfOwnOptions();
    optionsSeen = true;
    if (piece.ended) merged += piece.lines.back();
  }
  if (!merged.empty() && merged.back() != '\n') merged += '\n';
  std::string rest;
  for (const std::string& header : kept.sectionOrder)
    if (placed.insert(header).second) rest += kept.sections.at(header);
  const std::string options = restOfOwnOptions();
  if (!options.empty()) rest += "Options\n" + options + "end\n";
  // What follows is read as the node's own only once that section ends.
  if (leftOpen && !rest.empty()) merged += "end\n";
  return merged + rest;
}

std::optional<std::string> writtenPathOutside(vx_datfile& config, const std::string& home) {
  std::error_code ignored;
  const std::filesystem::path given = std::filesystem::absolute(home, ignored);
  const std::optional<std::filesystem::path> root = onDisk(given);
  const vx_databases& databases = *config.getDatabases();
  for (int i = 0; i < databases.countDatabases(); ++i) {
    const vx_databaseoptions& db = *databases.getDatabase(i);
    if (!root || !liesBeneath(given, *root, db.getPath())) return "Databases " + db.getName();
  }
  return std::nullopt;
}

}  // namespace vendrax
