/*
 * Thin wrappers over C string functions for comparing, trimming, skipping and splitting text in
 * the caller's own buffer.
 */
#include "quorlib/config/text_helpers.h"

#include <cstring>
#include <strings.h>

namespace vendrax {

// Null counts as an empty text, so null and "" are equal.
int compareNoCase(const char* a, const char* b) { return ::strcasecmp(a ? a : "", b ? b : ""); }

int compareNoCaseN(const char* text, const char* prefix, std::size_t n) {
  // The length test comes first: "En" cannot match "End" with n = 3. The result tells match or no
  // match, not order.
  if (!text || !prefix || std::strlen(text) < n) return -1;
  return ::strncasecmp(text, prefix, n) == 0 ? 0 : -1;
}

bool isBlankLine(const char* text) {
  if (!text) return true;
  for (const char* p = text; *p && *p != '\r' && *p != '\n'; ++p)
    if (*p != ' ' && *p != '\t' && *p != 26) return false;
  return true;
}

static bool isTrailing(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void trimRight(char* text) {
  if (!text) return;
  std::size_t n = std::strlen(text);
  while (n > 0 && isTrailing(text[n - 1])) text[--n] = '\0';
}

void trimRight(std::string& text) {
  while (!text.empty() && isTrailing(text.back())) text.pop_back();
}

const char* skipChars(const char* text, const char* set) {
  if (!text) return nullptr;
  return text + std::strspn(text, set);
}

char* skipChars(char* text, const char* set) {
  if (!text) return nullptr;
  return text + std::strspn(text, set);
}

// The first call passes the text, later ones null with the same state; the separator ending each
// token is overwritten with a terminator.
char* tokenize(char* text, const char* separators, char** state) {
  return ::strtok_r(text, separators, state);
}

}  // namespace vendrax
