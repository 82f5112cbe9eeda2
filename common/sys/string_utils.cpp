/*
 * Searches, splits and rewrites texts without keeping state, apart from the per-thread position in
 * strTok. The searches give a pointer into the caller's text, or null when nothing is found or the
 * text is null. Their overloads for writable text pass on to the const ones, so each search is
 * written once.
 */
#include "common/sys/string_utils.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vendrax {

namespace {

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

char bracketPartner(char c) {
  switch (c) {
    case '(': return ')';
    case ')': return '(';
    case '[': return ']';
    case ']': return '[';
    case '{': return '}';
    case '}': return '{';
    default: return c;
  }
}

}  // namespace

const char* findNextLine(const char* text) {
  if (!text) return nullptr;
  const char* p = std::strpbrk(text, "\r\n");
  if (!p) return nullptr;
  // Only a different line end is a partner: "a\r\nb" goes on at "b", but "a\n\nb" at the second
  // "\n", so the empty line is kept.
  if (isLineEnd(p[1]) && p[1] != p[0]) ++p;
  ++p;
  return *p ? p : nullptr;
}

char* findNextLine(char* text) {
  // The cast picks the const overload; without it the function would call itself.
  return const_cast<char*>(findNextLine(static_cast<const char*>(text)));
}

char* strTok(char* text, const char* separators) {
  thread_local char* state = nullptr;
  return tokenize(text, separators, &state);
}

char* reverseString(char* text, bool swapBrackets) {
  if (!text) return text;
  char* end = text + std::strlen(text);
  // "f(x)" is ")x(f" after this step, and the bracket swap then makes it "(x)f".
  std::reverse(text, end);
  if (swapBrackets) std::transform(text, end, text, bracketPartner);
  return text;
}

const char* findCharInRange(const char* text, char c, const char* end) {
  if (!text) return nullptr;
  if (!end) return std::strchr(text, c);
  for (const char* p = text; p < end && *p; ++p)
    if (*p == c) return p;
  return nullptr;
}

char* findCharInRange(char* text, char c, const char* end) {
  return const_cast<char*>(findCharInRange(static_cast<const char*>(text), c, end));
}

const char* findCharOfSet(const char* text, bool backUp, const char* set) {
  if (!text || !set) return nullptr;
  const char* p = std::strpbrk(text, set);
  // With the set "," the text "ab  ,c" matches at index 4 and backs up to 2; tabs are not passed
  // over.
  if (p && backUp)
    while (p > text && p[-1] == ' ') --p;
  return p;
}

char* findCharOfSet(char* text, bool backUp, const char* set) {
  return const_cast<char*>(findCharOfSet(static_cast<const char*>(text), backUp, set));
}

const char* findAnyInRange(const char* text, const char* set, const char* end) {
  if (!text || !set) return nullptr;
  // The test for NUL comes first because strchr would also find the terminator of set.
  for (const char* p = text; (!end || p < end) && *p; ++p)
    if (std::strchr(set, *p)) return p;
  return nullptr;
}

char* findAnyInRange(char* text, const char* set, const char* end) {
  return const_cast<char*>(findAnyInRange(static_cast<const char*>(text), set, end));
}

void replaceChar(const char* text, char* out, std::size_t count, char from, char to) {
  if (!out) return;
  std::size_t i = 0;
  for (; text && i < count && text[i]; ++i) out[i] = text[i] == from ? to : text[i];
  out[i] = '\0';
}

void stripAngleBrackets(const char* text, char* out, std::size_t size) {
  if (!out || size == 0) return;
  // Only kept characters count: with size 5, "<abcd>" gives "abc". Sizes 1 and 2 give an empty
  // text.
  std::size_t limit = size >= 2 ? size - 2 : 0;
  std::size_t kept = 0;
  for (const char* p = text; p && *p && kept < limit; ++p)
    if (*p != '<' && *p != '>') out[kept++] = *p;
  out[kept] = '\0';
}

std::string urlEncode(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, since isalnum and the digit index need values that are not negative. A space, 0x20,
  // becomes "%20".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// The words are views into text, whose characters must outlive them.
std::vector<std::string_view> splitWords(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> words;
  splitWordsInto(text, separators, words);
  return words;
}

void splitWordsInto(std::string_view text, std::string_view separators, std::vector<std::string_view>& words) {
  words.clear();
  for (std::size_t from = 0; from < text.size();) {
    // min turns "not found" into the text's end. In "a,,b" the second separator is found at from
    // itself, so no word is added there.
    const std::size_t to = std::min(text.find_first_of(separators, from), text.size());
    if (to > from) words.push_back(text.substr(from, to - from));
    from = to + 1;
  }
}

}  // namespace vendrax
