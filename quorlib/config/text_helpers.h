// Text helpers shared by every section reader and writer.
#pragma once

#include <cstddef>
#include <string>

namespace vendrax {

// Case-insensitive comparison; 0 when equal.
int compareNoCase(const char* a, const char* b);
// 0 when the first n characters of text equal those of prefix ignoring case,
// else -1; a text shorter than n does not match.
int compareNoCaseN(const char* text, const char* prefix, std::size_t n);
// True when the text holds only blanks, tabs and the end-of-file mark (26)
// up to its end, a CR or a LF. A null text counts as blank.
bool isBlankLine(const char* text);
// Removes trailing blanks, tabs, CR and LF in place.
void trimRight(char* text);
void trimRight(std::string& text);
// The first character of text that is not in set (null for a null text).
const char* skipChars(const char* text, const char* set);
char* skipChars(char* text, const char* set);
// Token splitting over a caller-held state (strtok_r).
char* tokenize(char* text, const char* separators, char** state);

}  // namespace vendrax
