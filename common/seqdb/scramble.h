// Result-number scrambling. Results files are named 'F', a number and an
// extension; with scrambled links the number in a link is replaced by
// letters of a fixed substitution table, so that results cannot be reached
// by counting. The web result pages use the same table to turn it back.
#pragma once

#include <optional>
#include <string>

namespace vendrax {

// Row i holds the letter for each digit 0 to 9 at position i of the number.
// Lower-case letters only, so a scrambled part never holds 'F' or '.'.
extern const char* const kScrambleTable[10];

// Each decimal digit at position i becomes the letter of row i; other
// characters stay. None for a part longer than 10 characters.
std::optional<std::string> scrambleDigits(const std::string& part);
// Each character at position i becomes the digit whose letter in row i it
// is. None when a character is in no row, or the part is longer than 10.
std::optional<std::string> unscrambleDigits(const std::string& part);

// Copies the name and converts the part between its last 'F' and the last
// '.' after it: mode 0 scrambles, 1 unscrambles, 2 keeps an all-digit part
// and unscrambles any other. A name without such a part, a part that cannot
// be converted or an unknown mode: message 86 and false.
bool convertResultFileName(const char* source, std::string& out, int mode);
// The scrambled form that a results link carries (mode 0).
bool encrypt(const char* source, std::string& out);

// Prints "Duplication in line %d, chars %d and %d\n" for every pair of
// equal letters within one row; returns how many there were.
int checkScrambleTable();

}  // namespace vendrax
