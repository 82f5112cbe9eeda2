/*
 * Makes and reads back the digests that identify a prepared database's pieces. The sequence digest
 * goes into the control-file half itself; those of the other pieces go into a text file of one
 * "name digest" line per entry of kPreparedPieces. recordPieceDigests writes that table in order
 * and pieceDigests accepts only the same names in the same order, so a change to the table makes
 * existing digests files unreadable.
 */
#include "common/jobs/sequence_digest.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <sstream>

#include "common/jobs/control_file.h"
#include "common/jobs/control_file_layout.h"
#include "common/sys/content_digest.h"
#include "platform/files.h"
#include "platform/os_error.h"

namespace vendrax {

namespace {
// The digests file is three short lines; anything longer is not one.
constexpr std::size_t kMaxDigestsFileSize = 1024;

bool isPieceDigest(const std::string& text) { return text == kNoPiece || isHexText(text, kDigestTextLength); }
}  // namespace

bool recordSequenceDigest(database_slot& half) {
  // Clearing first means that a failure leaves no digest of earlier sequences behind;
  // sequenceDigestText takes all zeros as none recorded.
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

std::string pieceFileName(const database_slot& half, const prepared_piece& piece) {
  std::string path;
  getDatabaseFileName(piece.fileKind, path, &half);
  return path;
}

bool recordPieceDigests(const database_slot& half, std::string& problem) {
  std::string digestsFile;
  getPieceDigestsFileName(&half, digestsFile);
  std::string text;
  for (const prepared_piece& piece : kPreparedPieces) {
    const std::string path = pieceFileName(half, piece);
    std::string digest = kNoPiece;
    // Only a piece missing from a folder that is there is "none": one that
    // is there but cannot be read (a link to nothing) fails the record.
    const platform::file_access access =
        path.empty() ? platform::file_access{} : platform::access_of(path);
    // A piece without a file name relies on a default file_access counting as absent, and so gets
    // kNoPiece just as a missing file does.
    if (access.state != platform::file_state::absent) {
      const auto made = access.state == platform::file_state::readable ? fileDigest(path) : std::nullopt;
      if (!made) {
        // For a readable file the failure came from fileDigest, so errno holds the reason;
        // otherwise access_of has already given it.
        const std::string why = access.state == platform::file_state::readable ? platform::os_error_text(errno) : access.why;
        problem = "cannot read its " + std::string(piece.name) + " piece " + path + ": " + why;
        std::remove(digestsFile.c_str());
        return false;
      }
      digest = hexText(*made);
    }
    text += std::string(piece.name) + ' ' + digest + '\n';
  }
  if (!platform::write_file_atomically(digestsFile, text, 0644)) {
    problem = "cannot write " + digestsFile + ": " + platform::os_error_text(errno);
    std::remove(digestsFile.c_str());
    return false;
  }
  return true;
}

std::optional<std::vector<piece_digest>> pieceDigests(const database_slot& half) {
  std::string digestsFile;
  std::string text;
  if (platform::read_whole_file(getPieceDigestsFileName(&half, digestsFile), kMaxDigestsFileSize, text).state !=
      platform::file_state::readable)
    return std::nullopt;
  std::vector<piece_digest> digests;
  std::istringstream lines(text);
  for (const prepared_piece& piece : kPreparedPieces) {
    std::string line;
    if (!std::getline(lines, line)) return std::nullopt;
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos || line.substr(0, blank) != piece.name) return std::nullopt;
    // All after the first blank is the digest, so "taxonomy -" gives kNoPiece, while a second
    // blank or trailing text fails isPieceDigest.
    piece_digest d{piece.name, line.substr(blank + 1)};
    if (!isPieceDigest(d.digest)) return std::nullopt;
    digests.push_back(std::move(d));
  }
  // Anything after the last expected line, even an empty line, makes the whole file invalid.
  if (lines.peek() != std::char_traits<char>::eof()) return std::nullopt;
  return digests;
}

}  // namespace vendrax
