/*
 * Turns the text lines of the cluster search protocol into values and back, and reads blocks whose
 * size a peer announced. The writers of the database and digest lines have matching readers here,
 * so a change to a line's format has to be made on both sides. A reader gives nullopt at the first
 * part that does not fit and hands out no partial result. Numbers pass through parsePeerNumber
 * with the caller's bounds. Nothing is remembered between calls, and the order of the lines is
 * left to the callers.
 */
#include "nph_tolvex/run/cluster_protocol.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "common/cluster/node_admin.h"
#include "common/jobs/control_file_layout.h"
#include "common/sys/content_digest.h"

namespace vendrax {

namespace {
// A whole number of socket chunks, so that the pieces follow the sender's
// chunks.
constexpr std::int64_t kPieceSize = std::int64_t{128} * kSocketChunkSize;

// The longest name and file name a database half holds.
constexpr std::size_t kNameLength = sizeof(database_slot::name) - 1;
constexpr std::size_t kFileNameLength = sizeof(database_slot::fileName) - 1;

// strnlen stops at the field's end, so a field filled to its last byte without a NUL is still read
// within its bounds.
std::string fieldText(const char* field, std::size_t room) { return std::string(field, strnlen(field, room)); }

// The sequences' digest kept in the control file, as hexText writes it.
constexpr std::size_t kSequenceDigestLength = 2 * sizeof(database_slot::sequenceDigest);

// The text after the line's first word and one blank, when the word is
// the command.
std::optional<std::string_view> argumentsOf(std::string_view line, const char* command) {
  // The character after the word must be a blank, so a longer word that merely begins with the
  // command is turned down. A line that ends with that blank gives an empty text, not nullopt; the
  // readers below refuse it themselves.
  const std::string_view word = command;
  if (!line.starts_with(word) || line.size() <= word.size() || line[word.size()] != ' ') return std::nullopt;
  return line.substr(word.size() + 1);
}
}  // namespace

// The first word is skipped without being compared, so the caller must already know which command
// it has. Runs of blanks and trailing blanks are accepted here, unlike in leadingNumbers. A line
// without a blank holds no numbers and fits a count of 0.
std::optional<std::vector<std::int64_t>> lineNumbers(std::string_view line, std::size_t count, std::int64_t minimum,
                                                     std::int64_t maximum) {
  std::vector<std::int64_t> numbers;
  std::size_t at = line.find(' ');
  // Goes on until one number more than count is read: that extra one makes the size test below
  // fail, and the rest of an overlong line is not parsed.
  while (at != std::string_view::npos && numbers.size() <= count) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos) break;
    const std::size_t next = line.find(' ', at);
    auto number = parsePeerNumber(line.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at),
                                  minimum, maximum);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
    at = next;
  }
  if (numbers.size() != count) return std::nullopt;
  return numbers;
}

// Steps over exactly one blank before each number, because blanks further on may belong to the
// text in rest. That text is a view into line and lives as long as the line's characters do; it is
// set on success alone.
std::optional<std::vector<std::int64_t>> leadingNumbers(std::string_view line, std::size_t count,
                                                        std::int64_t minimum, std::int64_t maximum,
                                                        std::string_view& rest) {
  std::vector<std::int64_t> numbers;
  std::size_t at = line.find(' ');
  while (numbers.size() < count) {
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t next = line.find(' ', at + 1);
    auto number = parsePeerNumber(line.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1),
                                  minimum, maximum);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
    at = next;
  }
  rest = at == std::string_view::npos ? std::string_view() : line.substr(at + 1);
  return numbers;
}

database_identity identityOf(const database_slot& half) {
  database_identity d;
  d.name = fieldText(half.name, sizeof half.name);
  d.fileName = fieldText(half.fileName, sizeof half.fileName);
  d.entries = half.entryCount;
  d.longestSequence = half.longestSequence;
  d.sequenceType = half.sequenceType;
  return d;
}

// Name and file name follow each other without a separator, as either may hold blanks; the length
// before them tells where to split. Name "abc" and file "abc_1.fasta" end the line with "3
// abcabc_1.fasta".
std::string databaseLine(const database_identity& d) {
  return std::string(kCommandSearchDatabase) + " " + std::to_string(d.entries) + " " +
         std::to_string(d.longestSequence) + " " + std::to_string(d.sequenceType) + " " +
         std::to_string(d.name.size()) + " " + d.name + d.fileName;
}

std::optional<database_identity> readDatabaseLine(std::string_view line) {
  std::string_view rest;
  // One range serves all four numbers, so a sequence type other than 0 or 1 passes here.
  auto numbers = leadingNumbers(line, 4, 0, INT32_MAX, rest);
  if (!numbers || line.substr(0, line.find(' ')) != kCommandSearchDatabase) return std::nullopt;
  const auto nameLength = static_cast<std::size_t>((*numbers)[3]);
  // The name length is held against the rest before the subtraction, which is unsigned and would
  // wrap round. An empty file name is accepted, an empty name is not.
  if (nameLength == 0 || nameLength > kNameLength || nameLength > rest.size() ||
      rest.size() - nameLength > kFileNameLength)
    return std::nullopt;
  database_identity d;
  d.entries = (*numbers)[0];
  d.longestSequence = (*numbers)[1];
  d.sequenceType = (*numbers)[2];
  d.name = rest.substr(0, nameLength);
  d.fileName = rest.substr(nameLength);
  return d;
}

// The digest stands before the name so that the readers can split at the first blank, and a
// definition's name may hold blanks.
std::vector<std::string> digestLines(const std::string& sequenceDigest, const std::vector<piece_digest>& pieces,
                                     const std::vector<definition_digest>& definitions) {
  std::vector<std::string> lines = {std::string(kCommandSearchSequences) + " " + sequenceDigest};
  for (const piece_digest& p : pieces) lines.push_back(std::string(kCommandSearchPiece) + " " + p.digest + " " + p.piece);
  for (const definition_digest& d : definitions)
    lines.push_back(std::string(kCommandSearchDefinition) + " " + d.digest + " " + d.name);
  return lines;
}

std::optional<std::string> readSequencesLine(std::string_view line) {
  const auto digest = argumentsOf(line, kCommandSearchSequences);
  if (!digest || !isHexText(*digest, kSequenceDigestLength)) return std::nullopt;
  return std::string(*digest);
}

std::optional<piece_digest> readPieceLine(std::string_view line) {
  const auto arguments = argumentsOf(line, kCommandSearchPiece);
  if (!arguments) return std::nullopt;
  const std::size_t blank = arguments->find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view digest = arguments->substr(0, blank), piece = arguments->substr(blank + 1);
  if (digest != kNoPiece && !isHexText(digest, kDigestTextLength)) return std::nullopt;
  // The piece must equal a prepared piece's name as a whole, so a trailing blank or further word
  // is refused too.
  const bool known = std::any_of(std::begin(kPreparedPieces), std::end(kPreparedPieces),
                                 [piece](const prepared_piece& p) { return piece == p.name; });
  if (!known) return std::nullopt;
  return piece_digest{std::string(piece), std::string(digest)};
}

std::optional<std::pair<std::string, std::string>> readDefinitionLine(std::string_view line) {
  const auto arguments = argumentsOf(line, kCommandSearchDefinition);
  if (!arguments) return std::nullopt;
  const std::size_t blank = arguments->find(' ');
  // Refuses a missing or empty name. Whether the name is a known definition is not looked up here,
  // unlike a piece's.
  if (blank == std::string_view::npos || blank + 1 == arguments->size()) return std::nullopt;
  const std::string_view digest = arguments->substr(0, blank);
  if (digest != kNoDefinition && !isHexText(digest, kDigestTextLength)) return std::nullopt;
  return std::pair{std::string(digest), std::string(arguments->substr(blank + 1))};
}

// Sets no upper limit on size: the caller holds it against the protocol's limits first. A size of
// 0 or less gives an empty buffer and true without touching the socket.
bool readAnnouncedBlock(m_socket& s, std::int64_t size, std::vector<unsigned char>& out) {
  out.clear();
  while (static_cast<std::int64_t>(out.size()) < size) {
    const std::int64_t piece = std::min(kPieceSize, size - static_cast<std::int64_t>(out.size()));
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(piece));
    const int got = socketReadLargeBlock(s, out.data() + at, static_cast<int>(piece), __LINE__, __FILE__);
    if (got != piece) {
      // A failed read may give a negative count; taking it as 0 keeps the bytes of the earlier
      // pieces.
      out.resize(at + static_cast<std::size_t>(std::max(got, 0)));
      return false;
    }
  }
  return true;
}

std::string refusalLine(std::string_view why) {
  std::string line = std::string(kReplyError) + " " + std::string(why);
  // "Error" and its blank take 6 characters, so a reason of 1018 fits whole. One of 1019 makes
  // 1025: the line is cut to 1018 and the 6 characters of the mark bring it to 1024.
  if (line.size() > static_cast<std::size_t>(kRefusalLength)) {
    line.resize(static_cast<std::size_t>(kRefusalLength) - std::strlen(kCutMark));
    line += kCutMark;
  }
  return line;
}

// Text after the greeting is ignored, as the replies about sizes carry their numbers there.
bool isGreeting(std::string_view reply) {
  return reply.size() >= static_cast<std::size_t>(kNodeGreetingLength) &&
         reply.substr(0, kNodeGreetingLength) == std::string_view(kNodeGreeting, kNodeGreetingLength);
}

}  // namespace vendrax
