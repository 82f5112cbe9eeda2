// Small helpers over NUL-terminated byte strings and std::string. Single-byte
// characters; case folding as in the "C" locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/messages/html_escape.h"  // htmlEscape
#include "quorlib/config/text_helpers.h"  // compareNoCase, isBlankLine, skipChars, trimRight
#include "quorlib/config/url_text.h"      // unescapeUrl

namespace vendrax {

// Start of the next line: after the first CR or LF, skipping its partner of a
// CR LF or LF CR pair. Null for a null text, a text without a line end, or
// when the next line is empty because the text ends there.
const char* findNextLine(const char* text);
char* findNextLine(char* text);

// 0 when both texts have at least count characters and their first count
// characters are equal ignoring case; -1 otherwise.
inline int compareNoCase(const char* text, const char* other, std::size_t count) {
  return compareNoCaseN(text, other, count);
}
// Case-insensitive comparison (negative, 0, positive).
inline int strCaseCmp(const char* text, const char* other) { return compareNoCase(text, other); }
// strtok over a state kept per thread: one tokenizing loop at a time per
// thread, threads do not disturb each other.
char* strTok(char* text, const char* separators);
// Removes trailing blanks, tabs, CR and LF in place.
inline void trimTrailingWhitespace(char* text) { trimRight(text); }

// Reverses the text in place and returns it. With swapBrackets each of
// ( ) [ ] { } is then replaced by its partner, so a reversed expression stays
// balanced: "f(x)" becomes "(x)f".
char* reverseString(char* text, bool swapBrackets);

// First occurrence of c before end (end null: up to the text's end); null
// when none.
const char* findCharInRange(const char* text, char c, const char* end);
char* findCharInRange(char* text, char c, const char* end);
// First character of text that belongs to set; null when none. With backUp
// the pointer then moves back over blanks that stand right before it.
const char* findCharOfSet(const char* text, bool backUp, const char* set);
char* findCharOfSet(char* text, bool backUp, const char* set);
// First character of set in text before end (end null: up to the text's
// end); null when none.
const char* findAnyInRange(const char* text, const char* set, const char* end);
char* findAnyInRange(char* text, const char* set, const char* end);

// Copies at most count characters of text into out, each from turned into
// to, and terminates the copy (out holds count + 1 bytes).
void replaceChar(const char* text, char* out, std::size_t count, char from, char to);
// Copies text into out without its '<' and '>' characters, keeping at most
// size - 2 characters, and terminates it.
void stripAngleBrackets(const char* text, char* out, std::size_t size);

// Each '%' followed by two hexadecimal digits becomes that byte; any other
// '%' is kept; '+' is not changed.
inline std::string urlDecode(const std::string& text) { return unescapeUrl(text); }
// Every character that is not a letter, a digit or '_' becomes "%xx" (lower
// case hexadecimal).
std::string urlEncode(const std::string& text);

// The words of a text split at any of the separators; runs of separators
// give no empty words.
std::vector<std::string_view> splitWords(std::string_view text, std::string_view separators);
// The same into words (emptied first), which keeps its room from call to
// call.
void splitWordsInto(std::string_view text, std::string_view separators, std::vector<std::string_view>& words);

}  // namespace vendrax
