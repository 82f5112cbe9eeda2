/*
 * Converts the number in a results file name between digits and letters through a table with one
 * row per character position. convertResultFileName finds the part and hands it to convertPart,
 * which picks the direction by mode; encrypt is the same call with mode 0. A part that cannot be
 * converted comes back as an empty optional, and only convertResultFileName turns that into a
 * message. checkScrambleTable tests the table for what unscrambling needs: no letter twice in a
 * row.
 */
#include "common/seqdb/scramble.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"

namespace vendrax {

const char* const kScrambleTable[10] = {
    "qwhzkdmtrb", "jxpvnalcuy", "mgsoewrkti", "zbyhqucnxa", "tkdrjmpzwe",
    "nuaxgslyvo", "hcqiwbezdj", "pemvtxgoak", "ydbcnhjrsu", "gaxkueqwpz",
};

namespace {

// One character for each row of the table: a longer part would index past its last row.
constexpr std::size_t kMaxPart = 10;

bool convertPart(const std::string& part, int mode, std::string& converted) {
  bool allDigits = !part.empty();
  for (char c : part) allDigits = allDigits && std::isdigit(static_cast<unsigned char>(c));
  std::optional<std::string> result;
  switch (mode) {
    case 0: result = scrambleDigits(part); break;
    case 1: result = unscrambleDigits(part); break;
    // An empty part is not counted as all digits, but unscrambles to itself.
    case 2: result = allDigits && part.size() <= kMaxPart ? std::optional<std::string>(part) : unscrambleDigits(part); break;
    default: break;
  }
  if (!result) return false;
  converted = *result;
  return true;
}

}  // namespace

std::optional<std::string> scrambleDigits(const std::string& part) {
  if (part.size() > kMaxPart) return std::nullopt;
  std::string out = part;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (std::isdigit(static_cast<unsigned char>(out[i]))) out[i] = kScrambleTable[i][out[i] - '0'];
  return out;
}

std::optional<std::string> unscrambleDigits(const std::string& part) {
  if (part.size() > kMaxPart) return std::nullopt;
  std::string out = part;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // strchr also matches the terminating NUL, so a NUL character is refused first; it would
    // otherwise give index 10 and the character ':'.
    const char* found = out[i] ? std::strchr(kScrambleTable[i], out[i]) : nullptr;
    if (!found) return std::nullopt;
    out[i] = static_cast<char>('0' + (found - kScrambleTable[i]));
  }
  return out;
}

bool convertResultFileName(const char* source, std::string& out, int mode) {
  const std::string name = source ? source : "";
  const std::size_t f = name.rfind('F');
  const std::size_t dot = f == std::string::npos ? f : name.rfind('.');
  std::string converted;
  // In "out/F12.dat" f is 4 and dot is 7, so the part is the two characters from 5, "12".
  if (f == std::string::npos || dot == std::string::npos || dot < f ||
      !convertPart(name.substr(f + 1, dot - f - 1), mode, converted)) {
    error_reporter::report(ERR_FAILED_TO_ENCRYPT, -1);
    return false;
  }
  out = name.substr(0, f + 1) + converted + name.substr(dot);
  return true;
}

bool encrypt(const char* source, std::string& out) { return convertResultFileName(source, out, 0); }

int checkScrambleTable() {
  int duplicates = 0;
  for (int row = 0; row < 10; ++row) {
    const char* letters = kScrambleTable[row];
    for (int a = 0; a < 10; ++a)
      for (int b = a + 1; b < 10; ++b)
        if (letters[a] == letters[b]) {
          std::printf("Duplication in line %d, chars %d and %d\n", row, a, b);
          ++duplicates;
        }
  }
  return duplicates;
}

}  // namespace vendrax
