/*
 * Builds codon lookup tables from built-in standard letters and gencode dump rows, and decodes,
 * packs, reverses and translates nucleic-acid sequences. load builds code 1 first and then reads
 * the dumps; each accepted row goes through buildForms, which marks its code present. Lookups hand
 * out a code's 64 letters, and translateFrame runs unpackSequence, reverseComplement for frames 4
 * to 6, and translateCodon over them. After reset no code is present until load runs.
 */
#include "common/seqdb/genetic_code.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/bridge/engine_config.h"
#include "common/messages/error_numbers.h"
#include "common/messages/error_reporter.h"
#include "common/sys/file_utils.h"
#include "common/sys/text_line_reader.h"
#include "platform/os_error.h"
#include "quorlib/config/vx_taxonomyrules.h"

namespace vendrax {

namespace {

constexpr const char* kTaxonomyFolder = "../taxonomy/";
constexpr const char* kDefaultGencodeFile = "gencode.dmp";
constexpr const char* kFieldSeparator = "\t|\t";
constexpr int kTooLongQuoteLength = 49;

// Index 0..3 (T, C, A, G) of an upper-case base letter, -1 for another.
int baseIndex(char letter) {
  switch (letter) {
    case 'T': return 0;
    case 'C': return 1;
    case 'A': return 2;
    case 'G': return 3;
    default: return -1;
  }
}

// The 4-bit code of a letter: T and U 1, C 2, A 3, G 4, anything else 5.
unsigned char baseCodeOf(char letter) {
  switch (letter) {
    case 'T': case 't': case 'U': case 'u': return kBaseT;
    case 'C': case 'c': return kBaseC;
    case 'A': case 'a': return kBaseA;
    case 'G': case 'g': return kBaseG;
    default: return kBaseOther;
  }
}

// Complement of a 4-bit code 1..4 (T<->A, C<->G).
int complementCode(int code) { return code <= 2 ? code + 2 : code - 2; }

}  // namespace

// The letter tables keep their old bytes; clearing present is what stops getCodons from handing
// them out.
void genetic_code_table::reset() {
  loaded = false;
  std::memset(present, 0, sizeof present);
  missingFile.clear();
  missingReason.clear();
  for (auto& reported : reported_) reported = false;
}

const char* genetic_code_table::getCodons(int id) const {
  if (id < 0 || id >= kMaxCodes || !present[id]) return nullptr;
  return codons[id];
}

const char* genetic_code_table::codonsForEntry(int id, int jobNumber) const {
  if (const char* letters = getCodons(id)) return letters;
  // A recorded missing file takes precedence over the once-per-code report, since the code might
  // be defined in that file.
  if (!missingFile.empty()) {
    const std::string reason = missingReason + " - genetic code " + std::to_string(id) + " is needed";
    error_reporter::report(ERR_OPEN_FILE, jobNumber, missingFile.c_str(), "r", reason.c_str());
  } else if (id < 0 || id >= kMaxCodes || !reported_[id].exchange(true)) {
    error_reporter::report(ERR_MISSING_GENCODE_ID, jobNumber, id);
  }
  return kStandardCode;
}

void genetic_code_table::buildForms(int id) {
  const char* letters = codons[id];
  // Indexes holding a code of 0 or above 4 are not written by the loops below, so they keep this
  // 'X'.
  std::memset(forward[id], 'X', kPackedIndexCount);
  std::memset(reverse[id], 'X', kPackedIndexCount);
  for (int a = 1; a <= 4; ++a) {
    for (int b = 1; b <= 4; ++b) {
      for (int c = 1; c <= 4; ++c) {
        // For ATG the codes are 3, 1, 4, giving index 3 + 16 + 1024 = 1043. forward takes letter
        // 32 + 0 + 3 = 35, M in the standard code; reverse takes the letter of TAC, 0 + 8 + 1 = 9,
        // which is Y.
        int index = a | b << 4 | c << 8;
        forward[id][index] = letters[16 * (a - 1) + 4 * (b - 1) + (c - 1)];
        reverse[id][index] =
            letters[16 * (complementCode(a) - 1) + 4 * (complementCode(b) - 1) + (complementCode(c) - 1)];
      }
    }
  }
  for (int first = 0; first < 4; ++first)
    for (int second = 0; second < 4; ++second)
      for (int third = 0; third < 4; ++third)
        codons2bit[id][first | second << 2 | third << 4] = letters[16 * first + 4 * second + third];
  present[id] = true;
}

void genetic_code_table::readGencodeFile(const char* path) {
  std::FILE* file = openFile(path, "r", false);
  if (!file) {
    // errno is read at once, before another call can change it.
    const std::string reason = platform::os_error_text(errno);
    if (missingFile.empty()) {
      missingFile = path;
      missingReason = reason;
    }
    const std::string text = std::string("Can't open ") + path + " for \"r\". Error " + reason +
                             " - only the standard genetic code is available";
    error_reporter::report(ERR_IN_CONFIGURATION_FILE_QUIET, -1, text.c_str());
    return;
  }
  std::string line;
  while (readTextLine(file, line)) {
    char* end = nullptr;
    long id = std::strtol(line.c_str(), &end, 10);
    // Lines without a leading number are skipped, and the bounds keep id a valid row of the
    // tables.
    if (end == line.c_str() || id < 1 || id >= kMaxCodes) continue;
    // The letters are the fourth field: after the third separator.
    std::size_t at = 0;
    bool found = true;
    for (int i = 0; i < 3 && found; ++i) {
      at = line.find(kFieldSeparator, at);
      if (at == std::string::npos) found = false;
      else at += std::strlen(kFieldSeparator);
    }
    if (!found) continue;
    char* row = codons[id];
    // A later row with the same id replaces the earlier one, even the built-in code 1. Letters
    // missing from a short row stay 'X'.
    std::memset(row, 'X', kCodonCount);
    // The field ends at its tab or at the line's end; '*' is stored as the stop letter used by the
    // tables.
    for (int i = 0; i < kCodonCount && at + i < line.size() && line[at + i] != '\t'; ++i)
      row[i] = line[at + i] == '*' ? kStop : line[at + i];
    buildForms(static_cast<int>(id));
  }
  std::fclose(file);
}

void genetic_code_table::load(const taxonomy_rule_config* rule) {
  std::memcpy(codons[1], kStandardCode, kCodonCount);
  buildForms(1);
  int files = rule ? rule->gencodeFileCount : 0;
  if (files == 0) {
    readGencodeFile((std::string(kTaxonomyFolder) + kDefaultGencodeFile).c_str());
  } else {
    // Files are read in the rule's order, so the last one that defines an id decides its letters.
    for (int i = 0; i < files; ++i)
      if (rule->gencodeFiles[i])
        readGencodeFile((kTaxonomyFolder + rule->gencodeFiles[i]->getFileName()).c_str());
  }
  loaded = true;
}

char translateCodon(const char* letters, const char* codons) {
  int first = baseIndex(letters[0]);
  int second = baseIndex(letters[1]);
  int third = baseIndex(letters[2]);
  if (first < 0 || second < 0 || third < 0) return 'X';
  return codons[16 * first + 4 * second + third];
}

int unpackSequence(const unsigned char* source, char* out, int kind, int length) {
  static constexpr char kPackedLetters[] = "?TCAGN";
  static constexpr char kBlastLetters[] = "ACGT";
  int count = 0;
  if (kind == kSequencePacked4Bit) {
    for (; count < length; ++count) {
      unsigned char byte = source[count / 2];
      int code = count % 2 == 0 ? byte & 0x0F : byte >> 4;
      // A zero code ends the sequence even before length is reached, which drops the empty high
      // half of an odd last byte.
      if (code == kBaseEnd) break;
      out[count] = code <= kBaseOther ? kPackedLetters[code] : 'N';
    }
  } else if (kind == kSequenceBlast2Bit) {
    // This form has no end code, so length alone bounds the loop. Base 5 comes from byte 1,
    // shifted right by 4.
    for (; count < length; ++count)
      out[count] = kBlastLetters[(source[count / 4] >> (6 - 2 * (count % 4))) & 3];
  } else {
    const char* text = reinterpret_cast<const char*>(source);
    for (; count < length && text[count] != '\0'; ++count) out[count] = text[count];
  }
  out[count] = '\0';
  return count;
}

int packSequence(const char* letters, unsigned char* out, int length) {
  int bytes = (length + 1) / 2;
  for (int i = 0; i < bytes; ++i) {
    unsigned char low = baseCodeOf(letters[2 * i]);
    // ATG packs to 0x13, 0x04 and the closing 0: A is 3 in the low half, T is 1 in the high half,
    // and G stands alone.
    unsigned char high = 2 * i + 1 < length ? baseCodeOf(letters[2 * i + 1]) : static_cast<unsigned char>(kBaseEnd);
    out[i] = static_cast<unsigned char>(low | high << 4);
  }
  out[bytes] = 0;
  return bytes;
}

void reverseComplement(const char* letters, char* out, int length) {
  for (int i = 0; i < length; ++i) {
    char c;
    // N and lower-case letters also become '?', which translateCodon later turns into 'X'.
    switch (letters[length - 1 - i]) {
      case 'A': c = 'T'; break;
      case 'T': case 'U': c = 'A'; break;
      case 'C': c = 'G'; break;
      case 'G': c = 'C'; break;
      default: c = '?'; break;
    }
    out[i] = c;
  }
  out[length] = '\0';
}

int translateFrame(const unsigned char* sequence, int frame, int kind, int length,
                   const char* codons, char* out, int room, bool& tooLong) {
  tooLong = false;
  // Returning here leaves out unwritten, without a NUL, so callers must rely on the count.
  if (frame < 1 || frame > 6 || !sequence || length <= 0 || !codons || room <= 0) return 0;
  std::string letters(static_cast<std::size_t>(length) + 1, '\0');
  int count = unpackSequence(sequence, letters.data(), kind, length);
  if (count == 0) return 0;
  // Decoding may stop before length, so the frame is laid over the decoded bases only.
  letters.resize(count);
  std::string strand = letters;
  int offset = frame - 1;
  if (frame > 3) {
    // The extra byte takes the NUL that reverseComplement writes; the resize below removes it.
    strand.assign(count + 1, '\0');
    reverseComplement(letters.data(), strand.data(), count);
    strand.resize(count);
    offset = frame - 4;
  }
  int produced = 0;
  // An incomplete codon at the end is dropped: 8 bases in frame 3 give codons at 2 and 5.
  for (int at = offset; at + 3 <= count; at += 3) {
    // The last place is reserved for the NUL, so the test precedes the write.
    if (produced == room - 1) {
      error_reporter::report(ERR_SEQ_TOO_LONG, -1,
                             letters.substr(0, kTooLongQuoteLength).c_str());
      tooLong = true;
      break;
    }
    out[produced++] = translateCodon(strand.data() + at, codons);
  }
  out[produced] = '\0';
  return produced;
}

int translateWholeFrame(const unsigned char* sequence, int frame, int kind, int length, const char* codons,
                        std::string& out) {
  // Nine bases give room 5 for at most 3 letters and a NUL. A negative length counts as 0.
  const int room = std::max(length, 0) / 3 + 2;
  out.resize(static_cast<std::size_t>(room));
  bool tooLong = false;
  const int letters = std::max(translateFrame(sequence, frame, kind, length, codons, out.data(), room, tooLong), 0);
  out.resize(static_cast<std::size_t>(letters));
  return letters;
}

}  // namespace vendrax
